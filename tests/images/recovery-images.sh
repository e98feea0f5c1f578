#!/usr/bin/env bash
# recovery-images.sh OUTDIR: the recovery partition scenarios' disks, made by the real tools.
#   recovery-mbr-ntfs.img    MBR, one NTFS partition (type 0x07) at LBA 2048 labelled QV_RECOVERY
#   recovery-mbr-other.img   the same volume relabelled QV_RECOVERY1 (must not be taken)
set -euo pipefail
out=$1
mkdir -p "$out"
work=$(mktemp -d "$out/.recovery.XXXXXX")
trap 'rm -rf "$work"' EXIT
Ntfs() { # name label [relabel]
  local disk=$work/$1.img part=$work/$1.part
  truncate -s 16M "$disk"
  printf 'label: dos\nlabel-id: 0x51D5C000\nstart=2048, type=7\n' | sfdisk -q "$disk" >/dev/null
  truncate -s 15M "$part"
  mkntfs -F -Q -q -L "$2" -c 4096 -p 2048 -H 0 -S 0 "$part" >/dev/null 2>&1
  if [ $# -ge 3 ]; then ntfslabel -f "$part" "$3"; fi
  dd if="$part" of="$disk" bs=1M seek=1 conv=notrunc,sparse status=none
  mv "$disk" "$out/$1.img"
}
Ntfs recovery-mbr-ntfs QV_RECOVERY
Ntfs recovery-mbr-other QV_RECOVERY QV_RECOVERY1
touch "$out/recovery-images.stamp"

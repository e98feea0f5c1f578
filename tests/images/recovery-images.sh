#!/usr/bin/env bash
# recovery-images.sh OUTDIR: the recovery partition scenarios' disks, made by the real tools. Each is
# 16 MiB, sparse, with an MBR and one NTFS partition from 1 MiB on.
#   recovery-mbr-ntfs.img    type 0x07, 4096-byte clusters, labelled QV_RECOVERY
#   recovery-mbr-other.img   the same volume relabelled QV_RECOVERY1 (must not be taken)
#   recovery-mbr-c512.img    type 0x07, 512-byte clusters (an MFT record spans 2 clusters)
#   recovery-mbr-c1024.img   type 0x83, 1024-byte clusters (an MFT record is 1 cluster)
#   recovery-mbr-c65536.img  type 0x07, 65536-byte clusters (the record size as a power of two)
#   recovery-mbr-4k.img      type 0x07, 4096-byte sectors for a drive with 4096-byte blocks: the
#                            partition starts at block 256
set -euo pipefail
out=$1
mkdir -p "$out"
work=$(mktemp -d "$out/.recovery.XXXXXX")
trap 'rm -rf "$work"' EXIT
Ntfs() { # name type cluster sector label [relabel]
  local disk=$work/$1.img part=$work/$1.part sector=$4
  local start=$((1048576 / sector)) blocks=$((15 * 1048576 / sector))
  truncate -s 16M "$disk"
  # sfdisk reads a file as 512-byte sectors; the table holds the drive's own block numbers, so they
  # are given as such for a drive of larger blocks.
  printf 'label: dos\nlabel-id: 0x51D5C000\nstart=%d, size=%d, type=%s\n' "$start" "$blocks" "$2" |
    sfdisk -q "$disk" >/dev/null
  truncate -s 15M "$part"
  mkntfs -F -Q -q -L "$5" -c "$3" -s "$sector" -p "$start" -H 0 -S 0 "$part" >/dev/null 2>&1
  if [ $# -ge 6 ]; then ntfslabel -f "$part" "$6"; fi
  local label
  label=$(ntfslabel -f "$part" 2>/dev/null)
  if [ "$label" != "${6:-$5}" ]; then
    echo "recovery-images.sh: $1 reads label '$label'" >&2
    exit 1
  fi
  dd if="$part" of="$disk" bs=1M seek=1 conv=notrunc,sparse status=none
  mv "$disk" "$out/$1.img"
}
Ntfs recovery-mbr-ntfs 7 4096 512 QV_RECOVERY
Ntfs recovery-mbr-other 7 4096 512 QV_RECOVERY QV_RECOVERY1
Ntfs recovery-mbr-c512 7 512 512 QV_RECOVERY
Ntfs recovery-mbr-c1024 83 1024 512 QV_RECOVERY
Ntfs recovery-mbr-c65536 7 65536 512 QV_RECOVERY
Ntfs recovery-mbr-4k 7 4096 4096 QV_RECOVERY
touch "$out/recovery-images.stamp"

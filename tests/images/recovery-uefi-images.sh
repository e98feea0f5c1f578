#!/usr/bin/env bash
# recovery-uefi-images.sh OUTDIR LOADER: the UEFI recovery scenario's disks, made and checked by the
# real tools (sgdisk, sfdisk, mkfs.fat, mtools, fsck.fat). LOADER (the test OS loader) stands in for
# both boot managers:
#   recovery-gpt-both.img  GPT, one FAT partition holding \EFI\QV\SystemRecovery\bootmgfw.efi and
#                          \EFI\Microsoft\Boot\bootmgfw.efi
#   recovery-gpt-two.img   GPT, two FAT partitions: 1 holds only the Windows loader, 2 holds both
#   recovery-mbr-fat.img   MBR, one FAT partition (type 0xEF) holding both loaders
# Every GUID, volume id and time stamp is fixed, so the device paths the scenario expects never move.
set -euo pipefail
if [ $# -ne 2 ]; then
  echo "usage: $0 OUTDIR LOADER" >&2
  exit 2
fi
out=$1
[ -f "$2" ] || { echo "recovery-uefi-images: $2 is missing (build the firmware tree first)" >&2; exit 1; }
export MTOOLS_SKIP_CHECK=1
export SOURCE_DATE_EPOCH=1704067200
mkdir -p "$out"
work=$(mktemp -d "$out/.recovery-uefi.XXXXXX")
trap 'rm -rf "$work"' EXIT
# mcopy -m keeps the source's time: a copy of fixed age keeps the images the same bytes every build.
cp "$2" "$work/loader.efi"
touch -d "@$SOURCE_DATE_EPOCH" "$work/loader.efi"

readonly TYPE_ESP=C12A7328-F81F-11D2-BA4B-00A0C93EC93B
readonly QV_LOADER=/EFI/QV/SystemRecovery/bootmgfw.efi
readonly WINDOWS_LOADER=/EFI/Microsoft/Boot/bootmgfw.efi
readonly START=2048 # sectors: every partition starts at 1 MiB, 16 MiB apart

# A 15 MiB FAT16 volume placed at sector START of DISK, holding the loaders named after the volume id.
Fat() { # disk start volume-id loader-path...
  local disk=$1 start=$2 id=$3 part=$work/part.img
  shift 3
  rm -f "$part"
  truncate -s 15M "$part"
  mkfs.fat --invariant -F 16 -i "$id" -n RECOVERY -h "$start" "$part" >/dev/null
  local path dir name
  for path in "$@"; do
    dir=
    for name in $(dirname "$path" | tr / ' '); do
      dir=$dir/$name
      mdir -b -i "$part" "::$dir" >/dev/null 2>&1 || mmd -i "$part" "::$dir"
    done
    mcopy -m -i "$part" "$work/loader.efi" "::$path"
  done
  # What the scenario relies on, judged by the tools: a clean volume with exactly these files.
  fsck.fat -n "$part" >/dev/null
  for path in "$@"; do
    mdir -b -i "$part" "::$path" >/dev/null
  done
  dd if="$part" of="$disk" bs=512 seek="$start" conv=notrunc,sparse status=none
}

Gpt() { # name disk-guid partitions
  local disk=$work/$1.img guid=$2 count=$3 args=() n
  truncate -s $((count * 16 + 2))M "$disk"
  for ((n = 1; n <= count; n++)); do
    args+=(-n "$n:$((START + (n - 1) * 32768)):+15M" -t "$n:$TYPE_ESP" -c "$n:Recovery $n"
      -u "$n:${guid%?}$n")
  done
  sgdisk -o -U "$guid" "${args[@]}" "$disk" >/dev/null
}

Verify() { # name
  sgdisk -v "$work/$1.img" | grep -q "No problems found" ||
    { echo "recovery-uefi-images: sgdisk finds problems in $1.img" >&2; exit 1; }
}

Gpt recovery-gpt-both 51D5F000-0000-4000-8000-000000000000 1
Fat "$work/recovery-gpt-both.img" "$START" 51D5F001 "$QV_LOADER" "$WINDOWS_LOADER"
Verify recovery-gpt-both

Gpt recovery-gpt-two 51D5F100-0000-4000-8000-000000000000 2
Fat "$work/recovery-gpt-two.img" "$START" 51D5F101 "$WINDOWS_LOADER"
Fat "$work/recovery-gpt-two.img" $((START + 32768)) 51D5F102 "$QV_LOADER" "$WINDOWS_LOADER"
Verify recovery-gpt-two

truncate -s 18M "$work/recovery-mbr-fat.img"
printf 'label: dos\nlabel-id: 0x51D5F200\nstart=%s, size=15M, type=ef\n' "$START" |
  sfdisk -q "$work/recovery-mbr-fat.img" >/dev/null
Fat "$work/recovery-mbr-fat.img" "$START" 51D5F201 "$QV_LOADER" "$WINDOWS_LOADER"

mv "$work"/recovery-*.img "$out/"
touch "$out/recovery-uefi-images.stamp"

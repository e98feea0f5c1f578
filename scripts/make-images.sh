#!/usr/bin/env bash
# make-images.sh OUTDIR FWDIR: the default laptop's disk images, made with the real partitioning and
# formatting tools so our readers are judged against what those tools write.
#   ssd.img   GPT, Windows layout: EFI system (FAT32, the test OS loader as
#             \EFI\Microsoft\Boot\bootmgfw.efi and \EFI\BOOT\BOOTX64.EFI), Microsoft reserved, basic data
#             (NTFS), Recovery (NTFS)
#   usb.img   MBR stick with one FAT16 partition holding \EFI\BOOT\BOOTX64.EFI
#   nvme.img  GPT with one unformatted basic data partition
#   encrypted.img  MBR disk: a FAT16 boot partition holding the test OS loader as \EFI\BOOT\BOOTX64.EFI,
#             and a partition whose first sector carries an encrypted volume's "-FVE-FS-" header
# Every GUID, volume id and timestamp is fixed, so the images (and the device paths tests print for
# them) are the same bytes on every build. The ESP's loaders are FWDIR/apps/QvTestLoader.efi, the
# stick's FWDIR/apps/SampleApp.efi.
set -euo pipefail

if [ $# -ne 2 ]; then
  echo "usage: $0 OUTDIR FWDIR" >&2
  exit 2
fi
out=$1
app=$2/apps/SampleApp.efi
os_loader=$2/apps/QvTestLoader.efi
for file in "$app" "$os_loader"; do
  [ -f "$file" ] || { echo "make-images: $file is missing (build the firmware tree first)" >&2; exit 1; }
done
for tool in truncate sgdisk sfdisk mkfs.fat mmd mcopy mkntfs dd; do
  command -v "$tool" >/dev/null || { echo "make-images: $tool not found (run scripts/deps.sh)" >&2; exit 1; }
done

# mtools refuses images whose geometry it cannot check; these dates land in every directory entry.
export MTOOLS_SKIP_CHECK=1
export SOURCE_DATE_EPOCH=1704067200 # 2024-01-01 00:00 UTC

mkdir -p "$out"
work=$(mktemp -d "$out/.work.XXXXXX")
trap 'rm -rf "$work"' EXIT

# mcopy -m stamps files with the source's time, so the loader goes in through a copy of fixed age.
cp "$app" "$work/loader.efi"
cp "$os_loader" "$work/os-loader.efi"
touch -d "@$SOURCE_DATE_EPOCH" "$work/loader.efi" "$work/os-loader.efi"

Mib() { echo $(($1 * 2048)); } # 512-byte sectors in N MiB

# Places a partition file at sector START of DISK, keeping both sparse.
PlacePartition() {
  dd if="$2" of="$1" bs=512 seek="$3" conv=notrunc,sparse status=none
}

# A FAT volume of SIZE_MIB in file FILE: FAT type, volume id, label, hidden sectors (its start on the
# disk), then the directories and files to put in it ("dir:/EFI" or "file:SOURCE:/PATH").
MakeFat() {
  local file=$1 size=$2 fat=$3 id=$4 label=$5 start=$6
  shift 6
  truncate -s "${size}M" "$file"
  # FAT32 needs at least 65525 clusters: one sector each keeps a small ESP FAT32, as Windows does.
  local clusters=()
  [ "$fat" = 32 ] && clusters=(-s 1)
  # --invariant first: it would otherwise replace the volume id given with -i.
  mkfs.fat --invariant -F "$fat" "${clusters[@]}" -i "$id" -n "$label" -h "$start" "$file" >/dev/null
  local entry
  for entry in "$@"; do
    case $entry in
      dir:*) mmd -i "$file" "::${entry#dir:}" ;;
      file:*)
        local rest=${entry#file:}
        mcopy -m -i "$file" "${rest%%:*}" "::${rest#*:}"
        ;;
    esac
  done
}

MakeNtfs() {
  local file=$1 size=$2 label=$3 start=$4
  truncate -s "${size}M" "$file"
  # -T fixes the times, and with them the serial number mkntfs derives.
  # It warns that a file is no block device; only a failure's messages are worth showing.
  local said
  if ! said=$(mkntfs -Q -F -T -q -s 512 -p "$start" -H 255 -S 63 -L "$label" "$file" 2>&1); then
    echo "$said" >&2
    return 1
  fi
}

readonly TYPE_ESP=C12A7328-F81F-11D2-BA4B-00A0C93EC93B
readonly TYPE_MSR=E3C9E316-0B5C-4DB8-817D-F92DF00215AE
readonly TYPE_DATA=EBD0A0A2-B9E5-4433-87C0-68B6B72699C7
readonly TYPE_RECOVERY=DE94BBA4-06D1-4D40-A16A-BFD50179D6AC

MakeSsd() {
  local disk=$work/ssd.img
  local esp=$(Mib 1) msr=$(Mib 65) data=$(Mib 81) recovery=$(Mib 111)
  truncate -s 128M "$disk"
  sgdisk -o -U 51D5D000-0000-4000-8000-000000000000 \
    -n 1:"$esp":+64M -t 1:$TYPE_ESP -c 1:"EFI system partition" -u 1:51D5D000-0000-4000-8000-000000000001 \
    -n 2:"$msr":+16M -t 2:$TYPE_MSR -c 2:"Microsoft reserved partition" -u 2:51D5D000-0000-4000-8000-000000000002 \
    -n 3:"$data":+30M -t 3:$TYPE_DATA -c 3:"Basic data partition" -u 3:51D5D000-0000-4000-8000-000000000003 \
    -n 4:"$recovery":+16M -t 4:$TYPE_RECOVERY -c 4:"Recovery" -u 4:51D5D000-0000-4000-8000-000000000004 \
    -A 4:set:0 -A 4:set:63 \
    "$disk" >/dev/null
  MakeFat "$work/esp.part" 64 32 51D5E5F1 SYSTEM "$esp" \
    dir:/EFI dir:/EFI/Microsoft dir:/EFI/Microsoft/Boot dir:/EFI/BOOT \
    "file:$work/os-loader.efi:/EFI/Microsoft/Boot/bootmgfw.efi" "file:$work/os-loader.efi:/EFI/BOOT/BOOTX64.EFI"
  PlacePartition "$disk" "$work/esp.part" "$esp"
  MakeNtfs "$work/data.part" 30 Windows "$data"
  PlacePartition "$disk" "$work/data.part" "$data"
  MakeNtfs "$work/recovery.part" 16 Recovery "$recovery"
  PlacePartition "$disk" "$work/recovery.part" "$recovery"
}

MakeUsb() {
  local disk=$work/usb.img start=$(Mib 1)
  truncate -s 32M "$disk"
  printf 'label: dos\nlabel-id: 0x51D5B000\nstart=%s, type=e, bootable\n' "$start" | sfdisk -q "$disk" >/dev/null
  MakeFat "$work/usb.part" 31 16 51D5B001 QVUSB "$start" \
    dir:/EFI dir:/EFI/BOOT "file:$work/loader.efi:/EFI/BOOT/BOOTX64.EFI"
  PlacePartition "$disk" "$work/usb.part" "$start"
}

MakeNvme() {
  local disk=$work/nvme.img
  truncate -s 16M "$disk"
  sgdisk -o -U 51D5E000-0000-4000-8000-000000000000 \
    -n 1:"$(Mib 1)":0 -t 1:$TYPE_DATA -c 1:"Basic data partition" -u 1:51D5E000-0000-4000-8000-000000000001 \
    "$disk" >/dev/null
}

# Only the header fields an encrypted-volume test reads: the signature at 3, zeros at 14-20, 22-23
# and 32-35; the rest of the partition stays empty.
MakeEncrypted() {
  local disk=$work/encrypted.img boot=$(Mib 1) volume=$(Mib 17)
  truncate -s 32M "$disk"
  printf 'label: dos\nlabel-id: 0x51D5C000\nstart=%s, size=%s, type=6, bootable\nstart=%s, type=7\n' \
    "$boot" "$(Mib 15)" "$volume" | sfdisk -q "$disk" >/dev/null
  MakeFat "$work/encrypted-boot.part" 15 16 51D5C001 QVBOOT "$boot" \
    dir:/EFI dir:/EFI/BOOT "file:$work/os-loader.efi:/EFI/BOOT/BOOTX64.EFI"
  PlacePartition "$disk" "$work/encrypted-boot.part" "$boot"
  printf '\xeb\x58\x90-FVE-FS-' | dd of="$disk" bs=1 seek=$((volume * 512)) conv=notrunc status=none
}

MakeSsd
MakeUsb
MakeNvme
MakeEncrypted
for image in ssd usb nvme encrypted; do
  mv -f "$work/$image.img" "$out/$image.img"
done
touch "$out/images.stamp"

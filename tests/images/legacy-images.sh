#!/usr/bin/env bash
# legacy-images.sh OUTDIR: the legacy scenarios' discs, made by xorriso.
#   legacy-boot.iso   an El Torito disc whose default entry is bootable (a no-emulation image)
#   legacy-plain.iso  the same files without a boot record
set -euo pipefail
out=$1
mkdir -p "$out"
work=$(mktemp -d "$out/.legacy.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/tree"
head -c 2048 /dev/zero | tr '\0' '\364' >"$work/tree/boot.img"
echo qv >"$work/tree/readme.txt"
xorriso -as mkisofs -quiet -o "$work/legacy-boot.iso" -b boot.img -no-emul-boot -boot-load-size 4 "$work/tree" 2>/dev/null
xorriso -as mkisofs -quiet -o "$work/legacy-plain.iso" "$work/tree" 2>/dev/null
mv "$work/legacy-boot.iso" "$work/legacy-plain.iso" "$out/"
touch "$out/legacy-images.stamp"

#!/bin/sh
# Seeds for boot_sectors_fuzz from discs xorriso builds: sector 17 of each ISO followed by the
# sector its boot record names (the boot catalog), or by sector 18 when it has none.
set -eu
out=$1
command -v xorriso >/dev/null || exit 0
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$out" "$work/tree"
head -c 2048 /dev/zero | tr '\0' '\364' >"$work/tree/boot.img"
echo qv >"$work/tree/readme.txt"
xorriso -as mkisofs -quiet -o "$work/boot.iso" -b boot.img -no-emul-boot -boot-load-size 4 "$work/tree" 2>/dev/null
xorriso -as mkisofs -quiet -o "$work/plain.iso" "$work/tree" 2>/dev/null
for iso in boot plain; do
  catalog=$(od -An -tu4 -j $((17 * 2048 + 71)) -N4 "$work/$iso.iso" | tr -d ' ')
  case $(dd if="$work/$iso.iso" bs=1 skip=$((17 * 2048 + 7)) count=23 2>/dev/null) in
  "EL TORITO SPECIFICATION") ;;
  *) catalog=18 ;;
  esac
  { dd if="$work/$iso.iso" bs=2048 skip=17 count=1 2>/dev/null
    dd if="$work/$iso.iso" bs=2048 skip="$catalog" count=1 2>/dev/null; } >"$out/$iso"
done

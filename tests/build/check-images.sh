#!/usr/bin/env bash
# Every driver of the firmware tree is a PE32+ AMD64 boot-service driver, every
# application a PE32+ application, and every driver also exists as a host module exporting only its entry.
set -euo pipefail
fw=$1 host=$2 src=$3
readobj=$(command -v llvm-readobj-14 || command -v llvm-readobj)
fail=0
check() { # file subsystem
  local h; h=$("$readobj" --file-headers "$1")
  grep -q 'Magic: 0x20B' <<<"$h" || { echo "$1: not PE32+"; fail=1; }
  grep -q 'IMAGE_FILE_MACHINE_AMD64' <<<"$h" || { echo "$1: not AMD64"; fail=1; }
  grep -q "Subsystem: .*($2)" <<<"$h" || { echo "$1: subsystem is not $2"; fail=1; }
}
drivers=$(find "$src/drivers" -mindepth 1 -maxdepth 1 -type d -printf '%f\n')
for d in $drivers; do
  [ -f "$fw/drivers/$d.efi" ] || { echo "missing $fw/drivers/$d.efi"; fail=1; continue; }
  check "$fw/drivers/$d.efi" 0xB
  so="$host/drivers/$d.so"
  [ -f "$so" ] || { echo "missing $so"; fail=1; continue; }
  # UBSan's function-type checks add weak type-info symbols (_ZTI*, _ZTS*); nothing else may be exported.
  exported=$(nm -D --defined-only "$so" | awk '{print $3}' | grep -v '^_ZT[IS]' | sort | tr '\n' ' ')
  [ "$exported" = "_ModuleEntryPoint " ] || { echo "$so exports: $exported"; fail=1; }
  if readelf -sW "$so" | grep -q UNIQUE; then echo "$so has STB_GNU_UNIQUE symbols (would never unload)"; fail=1; fi
done
# The test OS loader is what every launch scenario boots: its absence must not pass unseen.
[ -f "$fw/apps/QvTestLoader.efi" ] || { echo "missing $fw/apps/QvTestLoader.efi"; fail=1; }
for a in "$fw"/apps/*.efi; do
  check "$a" 0xA
done
[ $fail -eq 0 ] && echo "images: $(echo $drivers | wc -w) drivers and $(ls "$fw"/apps/*.efi | wc -l) applications checked"
exit $fail

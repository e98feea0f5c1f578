#!/usr/bin/env bash
# qvsim ovmf without --run: the run directory it prepares, judged by the tools that own the formats.
#   ovmf-prepare.sh QVSIM SCENARIO USB_IMAGE WORKDIR
# The GPT must pass sgdisk's check, the ESP must hold the run's own images and the stand-in's
# record, the VARS copy must be a fresh one, and every drive of the command line must have a boot
# index. A scenario that cannot be read must fail with status 2 and leave no run.
set -euo pipefail
qvsim=$1 scenario=$2 usb=$3 work=$4
fail=0
Fail() { echo "ovmf-prepare: FAIL: $*" >&2; fail=1; }

rm -rf "$work"
mkdir -p "$work"
"$qvsim" ovmf "$scenario" --out "$work/run" --disk "usb:$usb" --nic >"$work/out.txt" 2>&1 ||
  { cat "$work/out.txt" >&2; Fail "qvsim ovmf exited $?"; exit 1; }
run=$work/run

check=$(sgdisk -v "$run/disk.img" 2>&1 || true)
grep -q "No problems found" <<<"$check" && ! grep -q -E "ERROR|CRC|Caution: invalid" <<<"$check" ||
  Fail "sgdisk: $check"
offset=$((2048 * 512))
listing=$(MTOOLS_SKIP_CHECK=1 mdir -b -/ -i "$run/disk.img@@$offset" ::/ 2>&1 || true)
for file in ::/EFI/BOOT/BOOTX64.EFI ::/qv/run.txt ::/qv/drivers/QvLoadRecorder.efi ::/qv/drivers/QvPcdShim.efi \
  ::/qv/drivers/QvTriggersInstaller.efi ::/qv/drivers/QvPlatformServices.cfg ::/qv/drivers/QvCoreBootOrder.efi; do
  grep -q -i -x -F "$file" <<<"$listing" || Fail "the ESP has no $file"
done
# The recorder first, the shim second, the installer after every other driver.
drivers=$(awk '$1 == "driver" { print $2 }' "$run/esp/qv/run.txt" | tr '\n' ' ')
[[ $drivers == "QvLoadRecorder.efi QvPcdShim.efi "*" QvTriggersInstaller.efi " ]] || Fail "driver order: $drivers"
cmp -s "$run/vars.fd" /usr/share/OVMF/OVMF_VARS_4M.fd || Fail "vars.fd is not a fresh OVMF_VARS_4M.fd copy"
for device in ide-hd usb-storage virtio-net-pci; do
  grep -q "^$device,.*bootindex=" "$run/qemu.args" ||
    Fail "no $device with a boot index in qemu.args"
done

set +e
"$qvsim" ovmf "$work/missing.toml" --out "$work/bad" >"$work/bad.txt" 2>&1
status=$?
set -e
[ $status -eq 2 ] || Fail "a missing scenario exited $status, expected 2"
[ ! -e "$work/bad/qemu.sh" ] || Fail "a missing scenario left a prepared run"
[ $fail -eq 0 ] && echo "ovmf-prepare: PASS"
exit $fail

#!/usr/bin/env bash
# ovmf.sh: our drivers and applications on real UEFI firmware, OVMF under QEMU (TCG).
#
#   ovmf.sh prepare DIR --fw FWDIR [options]   make the run directory DIR
#   ovmf.sh run DIR [--timeout SECONDS]        boot it under timeout (default 120 s)
#   ovmf.sh judge DIR [--console TEXT]...      judge its logs by their marker lines; the TEXTs must be
#                                              whole console lines of the run, in this order (qv-event lines)
#   ovmf.sh test DIR --fw FWDIR [options]      prepare, run and judge (what ctest calls); takes the
#                                              options of all three
#   ovmf.sh screen DIR FILE.ppm                save the screen of a run prepared with --screen PORT
#
# prepare options:
#   --fw FWDIR            the firmware tree (its drivers/, apps/ and qemu/ hold the .efi images)
#   --scenario FILE       a qvsim scenario: its drivers, applications, [services] (as the stand-in's
#                         configuration file) and first-boot expectations (needs --tool)
#   --tool FILE           the host tree's qvovmf-scenario
#   --driver NAME[=ST]    load FWDIR/drivers/NAME.efi through a Driver#### option; its entry point must
#                         return ST (hex, default 0x0). "all" takes every driver of the tree.
#   --app NAME[=ST]       start FWDIR/apps/NAME.efi from the result application; it must return ST.
#                         "all" takes every application of the tree.
#   --expect LINE         a manifest line ("protocol GUID present", "variable global BootOrder present")
#   --disk KIND:IMAGE     another drive: usb (xHCI stick), nvme, sata (AHCI port 2 on), cdrom (port 1)
#   --nic                 a virtio network card with a boot index (network boot options appear)
#   --screen PORT         a standard VGA screen and an HMP monitor on 127.0.0.1:PORT
#   --memory MIB          guest memory (default 512)
#
# The run: the ESP (a FAT32 partition on a GPT disk on the built-in AHCI port 0, boot index 0) holds
# the result application as \EFI\BOOT\BOOTX64.EFI, the first-boot application, the manifest \qv\run.txt
# and the images under \qv. Boot 1 writes the Driver#### options and resets; boot 2 loads them, and the
# result application checks, prints its markers and powers off. The driver options are the load
# recorder, the PCD shim, the stand-in and the drivers under test, and with a scenario the triggers
# installer last. `qvsim ovmf SCENARIO --out DIR [--run]` calls this script the same way. Every run has a fresh copy of the
# firmware's variable store, and its disks are opened with snapshot=on, so nothing a run writes stays.
# A run is judged by the marker lines on the isa-debugcon port (debugcon.log), never by QEMU's status.
set -euo pipefail

readonly OVMF_CODE=/usr/share/OVMF/OVMF_CODE_4M.fd
readonly OVMF_VARS=/usr/share/OVMF/OVMF_VARS_4M.fd
readonly QEMU=qemu-system-x86_64
here=$(dirname "$(realpath "$0")")
readonly here
# Fixed identities, so the device paths a run prints are the same on every build.
readonly DISK_GUID=51D5F000-0000-4000-8000-000000000000
readonly ESP_GUID=51D5F000-0000-4000-8000-000000000001
readonly ESP_VOLUME_ID=51D5F0E5

Fail() {
  echo "ovmf: FAIL: $*" >&2
  exit 1
}

Usage() {
  sed -n '2,/^set -euo/p' "$0" | sed -e '/^set -euo/d' -e 's/^# \{0,1\}//' >&2
  exit 2
}

# Everything a run needs from the machine; a missing piece fails the run with its name.
CheckTools() {
  local tool
  for tool in "$QEMU" mkfs.fat mcopy mmd sgdisk truncate dd timeout; do
    command -v "$tool" >/dev/null || Fail "$tool is not installed (run scripts/deps.sh: qemu-system-x86, dosfstools, mtools, gdisk)"
  done
  local file
  for file in "$OVMF_CODE" "$OVMF_VARS"; do
    [ -f "$file" ] || Fail "$file is missing (run scripts/deps.sh: ovmf)"
  done
}

# ---- prepare

fw="" scenario="" tool="" screen_port="" memory=512 nic=0
drivers=() apps=() expects=() disks=()

ParsePrepareOptions() {
  while [ $# -gt 0 ]; do
    case $1 in
      --fw) fw=$2; shift 2 ;;
      --scenario) scenario=$2; shift 2 ;;
      --tool) tool=$2; shift 2 ;;
      --driver) drivers+=("$2"); shift 2 ;;
      --app) apps+=("$2"); shift 2 ;;
      --expect) expects+=("$2"); shift 2 ;;
      --disk) disks+=("$2"); shift 2 ;;
      --nic) nic=1; shift ;;
      --screen) screen_port=$2; shift 2 ;;
      --memory) memory=$2; shift 2 ;;
      --timeout | --console) shift 2 ;; # for run and judge (test passes everything to each)
      *) echo "ovmf: unknown option $1" >&2; Usage ;;
    esac
  done
  [ -n "$fw" ] || { echo "ovmf: --fw is required" >&2; Usage; }
  [ -d "$fw/qemu" ] || Fail "$fw/qemu is missing (build the firmware tree)"
}

# "NAME[=STATUS]" as a manifest line of KIND; "all" as every image of the tree's DIR, each expected to
# return 0 unless a "NAME=STATUS" beside it says otherwise (the manifest keeps an image's first line).
ImageLines() {
  local kind=$1 dir=$2
  shift 2
  local entry name status file base other
  for entry in "$@"; do
    name=${entry%%=*}
    status=0x0
    [ "$entry" != "$name" ] && status=${entry#*=}
    if [ "$name" = all ]; then
      for file in "$fw/$dir"/*.efi; do
        base=$(basename "$file" .efi)
        # The test OS loader switches the machine off, as the OS it stands for would: never "all".
        [ "$base" = QvTestLoader ] && continue
        status=0x0
        for other in "$@"; do
          [ "${other%%=*}" = "$base" ] && [ "$other" != "$base" ] && status=${other#*=}
        done
        echo "$kind $base.efi $status"
      done
      continue
    fi
    [ -f "$fw/$dir/$name.efi" ] || Fail "$fw/$dir/$name.efi is missing"
    echo "$kind $name.efi $status"
  done
}

# The manifest: the load recorder first (it must see every later start), the PCD shim (before any
# driver that reads a PCD), then the stand-in and the scenario's images, then the images named on
# the command line, each once; with a scenario the triggers installer last, in the platform boot
# manager's place; and the expectations.
WriteManifest() {
  local dir=$1
  {
    echo "# written by tests/qemu/ovmf.sh"
    echo "driver QvLoadRecorder.efi 0x0"
    echo "driver QvPcdShim.efi 0x0"
    [ -f "$dir/scenario-manifest.txt" ] && cat "$dir/scenario-manifest.txt"
    ImageLines driver drivers "${drivers[@]+"${drivers[@]}"}"
    [ -f "$dir/QvPlatformServices.cfg" ] && echo "driver QvTriggersInstaller.efi 0x0"
    ImageLines app apps "${apps[@]+"${apps[@]}"}"
    local line
    for line in "${expects[@]+"${expects[@]}"}"; do
      echo "$line"
    done
  } | awk '$1 != "driver" && $1 != "app" { print; next } !seen[$1 " " $2]++' >"$dir/esp/qv/run.txt"
}

# Every image the manifest names, from the tree's drivers/ and apps/ (the run's own from qemu/).
StageImages() {
  local dir=$1 kind name
  cp "$fw/qemu/QvOvmfResult.efi" "$dir/esp/EFI/BOOT/BOOTX64.EFI"
  cp "$fw/qemu/QvOvmfFirstBoot.efi" "$dir/esp/qv/"
  local own
  for own in QvLoadRecorder QvPcdShim QvTriggersInstaller; do
    cp "$fw/qemu/$own.efi" "$dir/esp/qv/drivers/"
  done
  while read -r kind name _; do
    case $kind in
      driver) [ -f "$dir/esp/qv/drivers/$name" ] || cp "$fw/drivers/$name" "$dir/esp/qv/drivers/" ;;
      app) cp "$fw/apps/$name" "$dir/esp/qv/apps/" ;;
    esac
  done <"$dir/esp/qv/run.txt"
  [ -f "$dir/QvPlatformServices.cfg" ] && cp "$dir/QvPlatformServices.cfg" "$dir/esp/qv/drivers/"
  cp "$here/device-path-texts.txt" "$dir/esp/qv/dp-texts.txt"
}

# A 64 MiB FAT32 ESP at 1 MiB of a GPT disk, with the staged tree copied in.
MakeDisk() {
  local dir=$1
  local part=$dir/esp.part disk=$dir/disk.img
  rm -f "$part" "$disk"
  truncate -s 64M "$part"
  mkfs.fat --invariant -F 32 -s 1 -i "$ESP_VOLUME_ID" -n QVRUN "$part" >/dev/null
  MTOOLS_SKIP_CHECK=1 mcopy -s -i "$part" "$dir/esp/EFI" "$dir/esp/qv" ::/
  truncate -s 72M "$disk"
  sgdisk -o -U "$DISK_GUID" -n 1:2048:+64M -t 1:EF00 -c 1:"EFI system partition" -u 1:"$ESP_GUID" "$disk" >/dev/null
  dd if="$part" of="$disk" bs=512 seek=2048 conv=notrunc,sparse status=none
  rm -f "$part"
}

# The command line, one argument a line in qemu.args, and qemu.sh that runs it from DIR.
WriteCommandLine() {
  local dir=$1
  local args=(
    -machine q35,accel=tcg -m "$memory" -nodefaults -no-user-config
    -serial file:serial.log -parallel none
    -chardev file,id=debugcon,path=debugcon.log -device isa-debugcon,iobase=0x4f0,chardev=debugcon
    -drive if=pflash,format=raw,unit=0,readonly=on,file="$OVMF_CODE"
    -drive if=pflash,format=raw,unit=1,file=vars.fd
    -drive if=none,id=esp,format=raw,snapshot=on,file=disk.img -device ide-hd,bus=ide.0,drive=esp,bootindex=0
  )
  if [ -n "$screen_port" ]; then
    args+=(-vga std -display none -monitor "tcp:127.0.0.1:$screen_port,server,nowait")
  else
    args+=(-vga none -display none -monitor none)
  fi
  local index=1 entry kind image sata_port=2 nvme_addr=3 xhci=0
  for entry in "${disks[@]+"${disks[@]}"}"; do
    kind=${entry%%:*}
    image=$(realpath "${entry#*:}")
    [ -f "$image" ] || Fail "disk image $image is missing"
    args+=(-drive "if=none,id=disk$index,format=raw,snapshot=on,file=$image")
    case $kind in
      usb)
        [ $xhci -eq 1 ] || args+=(-device qemu-xhci,id=xhci,addr=0x4)
        xhci=1
        args+=(-device "usb-storage,bus=xhci.0,drive=disk$index,bootindex=$index")
        ;;
      nvme)
        args+=(-device "nvme,drive=disk$index,serial=QVNVME$index,addr=$(printf '0x%x' $nvme_addr),bootindex=$index")
        nvme_addr=$((nvme_addr == 3 ? 5 : nvme_addr + 1))
        ;;
      sata)
        args+=(-device "ide-hd,bus=ide.$sata_port,drive=disk$index,bootindex=$index")
        sata_port=$((sata_port + 1))
        ;;
      cdrom) args+=(-device "ide-cd,bus=ide.1,drive=disk$index,bootindex=$index") ;;
      *) Fail "unknown disk kind $kind (usb, nvme, sata, cdrom)" ;;
    esac
    index=$((index + 1))
  done
  if [ $nic -eq 1 ]; then
    # OVMF drives virtio-net itself; no option ROM, so no iPXE in the way.
    args+=(-netdev user,id=net0,restrict=on
      -device "virtio-net-pci,netdev=net0,mac=52:54:00:12:34:56,addr=0x2,romfile=,bootindex=$index")
  else
    args+=(-nic none)
  fi
  printf '%s\n' "$QEMU" "${args[@]}" >"$dir/qemu.args"
  {
    echo '#!/usr/bin/env bash'
    echo '# The run'"'"'s QEMU command line (ovmf.sh prepare wrote it); run from anywhere.'
    echo 'cd "$(dirname "$0")" && exec \'
    local arg
    for arg in "$QEMU" "${args[@]}"; do
      printf '  %q \\\n' "$arg"
    done
    echo '  "$@"'
  } >"$dir/qemu.sh"
  chmod +x "$dir/qemu.sh"
}

Prepare() {
  local dir=$1
  shift
  ParsePrepareOptions "$@"
  CheckTools
  rm -rf "$dir"
  mkdir -p "$dir/esp/EFI/BOOT" "$dir/esp/qv/drivers" "$dir/esp/qv/apps"
  dir=$(realpath "$dir")
  if [ -n "$scenario" ]; then
    [ -x "$tool" ] || Fail "--scenario needs --tool (the host tree's qvovmf-scenario)"
    "$tool" "$scenario" "$dir" || Fail "$scenario cannot run on OVMF"
  fi
  WriteManifest "$dir"
  StageImages "$dir"
  MakeDisk "$dir"
  cp "$OVMF_VARS" "$dir/vars.fd"
  WriteCommandLine "$dir"
}

# ---- run

Run() {
  local dir=$1
  shift
  local seconds=120
  while [ $# -gt 0 ]; do
    case $1 in
      --timeout) seconds=$2; shift 2 ;;
      *) shift ;;
    esac
  done
  CheckTools
  [ -x "$dir/qemu.sh" ] || Fail "$dir is not a prepared run (ovmf.sh prepare)"
  rm -f "$dir/serial.log" "$dir/debugcon.log"
  local start end
  start=$(date +%s.%N)
  # QEMU's own status says nothing about the run: a powered-off guest and a killed one look alike.
  timeout --kill-after=10 "$seconds" "$dir/qemu.sh" </dev/null >"$dir/qemu.out" 2>&1 || true
  end=$(date +%s.%N)
  awk -v s="$start" -v e="$end" 'BEGIN { printf "%.1f\n", e - s }' >"$dir/seconds.txt"
}

# ---- judge

# The serial log without the terminal's escape sequences and carriage returns.
PlainSerial() {
  sed -e 's/\x1b\[[0-9;?]*[A-Za-z]//g' -e 's/\r//g' "$1/serial.log" 2>/dev/null || true
}

Judge() {
  local dir=$1
  shift
  local console_expects=()
  while [ $# -gt 0 ]; do
    case $1 in
      --console) console_expects+=("$2"); shift 2 ;;
      --timeout | --fw | --scenario | --tool | --driver | --app | --expect | --disk | --screen | --memory) shift 2 ;;
      --nic) shift ;;
      *) shift ;;
    esac
  done
  local log=$dir/debugcon.log fail=0
  [ -f "$log" ] || Fail "$dir has no debugcon.log (the run did not start)"
  grep -a '^qv-ovmf: ' "$log" | grep -a -E ' FAIL |^qv-ovmf: dp-mismatch|^qv-ovmf: manifest ' >&2 && fail=1
  if ! grep -a -q '^qv-ovmf: done$' "$log"; then
    echo "ovmf: FAIL: the run did not finish in $(cat "$dir/seconds.txt" 2>/dev/null || echo '?') s (timeout, hang or reset loop); last markers:" >&2
    grep -a '^qv-ovmf: ' "$log" | tail -n 5 >&2 || true
    echo "ovmf: last serial lines:" >&2
    PlainSerial "$dir" | grep -v '^\s*$' | tail -n 15 >&2 || true
    fail=1
  fi
  local summary
  summary=$(grep -a '^qv-ovmf: summary ' "$log" | tail -n 1 || true)
  [ -n "$summary" ] && ! grep -q ', 0 failed$' <<<"$summary" && fail=1
  local text
  # The load recorder copies every console line to the debug port, those written before the
  # firmware connects its consoles included. The lines must come in the order given.
  local text after=0 at
  for text in "${console_expects[@]+"${console_expects[@]}"}"; do
    at=$(awk -v want="$text" -v after="$after" 'NR > after && $0 == want { print NR; exit }' "$log")
    if [ -z "$at" ]; then
      echo "ovmf: FAIL: no console line '$text' after line $after of the log" >&2
      fail=1
      continue
    fi
    after=$at
  done
  echo "ovmf: ${summary#qv-ovmf: }; $(grep -a '^qv-ovmf: dp-summary' "$log" | sed 's/^qv-ovmf: //' || true);" \
    "$(cat "$dir/seconds.txt" 2>/dev/null || echo '?') s"
  return $fail
}

# ---- screen

Screen() {
  local dir=$1 file=$2
  local port
  port=$(grep -o 'tcp:127.0.0.1:[0-9]*' "$dir/qemu.args" | cut -d: -f3)
  [ -n "$port" ] || Fail "$dir was not prepared with --screen PORT"
  exec 3<>"/dev/tcp/127.0.0.1/$port" || Fail "no monitor on port $port (is the run going?)"
  echo "screendump $(realpath -m "$file")" >&3
  sleep 1
  exec 3>&-
}

[ $# -ge 2 ] || Usage
command=$1 dir=$2
shift 2
case $command in
  prepare) Prepare "$dir" "$@" ;;
  run) Run "$dir" "$@" ;;
  judge) Judge "$dir" "$@" ;;
  test)
    Prepare "$dir" "$@"
    Run "$dir" "$@"
    Judge "$dir" "$@"
    ;;
  screen) Screen "$dir" "$@" ;;
  *) Usage ;;
esac

#!/usr/bin/env bash
# Instructions of a fast boot against the full boot before it, counted by Callgrind: from the first
# driver's entry to the first launch, image loading left out. Run by hand from the top of the tree;
# no test runs it.
#
#   scripts/bench-fast-boot.sh
#
# It installs what is missing (scripts/deps.sh), builds qvsim, the drivers and the disk images
# without sanitizers in build/bench-host, and runs tests/bench/fast-boot-machine.toml (boot 1 makes
# the options, boot 2 is a full boot of the settled machine, boot 3 the fast boot) under Callgrind.
# Collection is on inside the core's guarded run of a boot (driver dispatch, then the boot manager),
# off again inside the loading of each image (the drivers' .so files, and LoadImage); a boot's count
# runs from its first StartImage (the first driver's entry) to its first LoadImage (the first
# launch). It prints Ir(full), Ir(fast) and the ratio; the profiles stay in build/bench-host/fast-boot/.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

bash scripts/deps.sh

# Without sanitizers (their checks would be most of the count). Valgrind 3.19 cannot read the
# DWARF 5 that clang-14 writes by default, so the debug information is DWARF 4. The disk images come
# from the firmware tree's loader, so that tree is built first.
build=build/bench-host
cmake -S . -B build/fw -G Ninja --no-warn-unused-cli -DCMAKE_TOOLCHAIN_FILE=cmake/FirmwareToolchain.cmake >/dev/null
cmake --build build/fw -j 3 >/dev/null
CC=clang-14 CXX=clang++-14 cmake -S . -B "$build" -G Ninja -DQV_SANITIZE=OFF -DQV_FW_DIR="$root/build/fw" \
  -DCMAKE_C_FLAGS=-gdwarf-4 -DCMAKE_CXX_FLAGS=-gdwarf-4 >/dev/null
cmake --build "$build" -j 3 --target qvsim QvCoreBootOrder QvPlatformServices BriskBoot QvBootManager \
  disk_images >/dev/null

work=$root/$build/fast-boot
rm -rf "$work"
mkdir -p "$work"
machine=$root/tests/bench/fast-boot-machine.toml

# The core's dispatch and boot manager run inline in RunBoot's guarded lambda, so collection is on
# inside that lambda; the dumps when a boot begins and before StartImage and LoadImage cut it at the
# first driver entry and at the first launch (tests/bench/fast-boot-counts.py adds the dumps up).
if ! valgrind --tool=callgrind --collect-atstart=no \
    --toggle-collect='*qv::host::RunBoot(*_M_invoke(*' \
    --toggle-collect='qv::host::Core::LoadHostFile(*' --toggle-collect='qv::host::Core::LoadImage(*' \
    --dump-before='qv::host::Machine::BeginBoot(*' --dump-before='qv::host::Core::StartImage(*' \
    --dump-before='qv::host::Core::LoadImage(*' \
    --callgrind-out-file="$work/callgrind.out" \
    "$root/$build/qvsim" run "$machine" --boots 3 --state "$work/state" \
    --drivers "$root/$build/drivers" --json "$work/run.json" >"$work/run.log" 2>&1; then
  echo "bench-fast-boot: qvsim failed (see $work/run.log)" >&2
  exit 1
fi

# Boot 2 must be a settled full boot (no NV write, every option there, everything connected), boot 3
# the fast boot (only the internal disks connected), and each must end in the loader its first
# launch started.
python3 - "$work/run.json" <<'EOF'
import json, re, sys
run = json.load(open(sys.argv[1]))
boots = run["boots"]
options = [v for v in run["variables"] if re.fullmatch(r"Boot[0-9A-F]{4}", v["name"])]
names = [[e["name"] for e in b["events"]] for b in boots]
problems = []
if len(options) < 12:
    problems.append(f"{len(options)} Boot#### options, not a dozen")
if boots[1]["nv_writes"] != 0:
    problems.append(f"boot 2 made {boots[1]['nv_writes']} NV writes")
if "UefiListReview" not in names[1] or "BootManager.InternalDisks" in names[1]:
    problems.append("boot 2 is not a full boot")
if "BootManager.InternalDisks" not in names[2] or "UefiListReview" in names[2]:
    problems.append("boot 3 is not a fast boot")
# The full boot connects every controller; the fast boot only the internal disks' paths.
if "BootManager.ConnectAll" not in names[1]:
    problems.append("boot 2 did not connect every controller")
if "BootManager.ConnectAll" in names[2] or "BootManager.ConnectInternalDisks" not in names[2]:
    problems.append("boot 3 connected more than the internal disks")
for index in (1, 2):
    if boots[index]["reset"]["type"] != "shutdown":
        problems.append(f"boot {index + 1} did not end in the loader")
if problems:
    sys.exit("bench-fast-boot: " + "; ".join(problems))
EOF

counts=$(python3 "$root/tests/bench/fast-boot-counts.py" "$work")
count() { awk -v b="$1" -v f="$2" '$1 == "boot" && $2 == b {print $f}' <<<"$counts"; }
first=$(count 1 3)
full=$(count 2 3)
fast=$(count 3 3)
full_own=$(count 2 4)
fast_own=$(count 3 4)
for value in "$first" "$full" "$fast"; do
  [ -n "$value" ] || { echo "bench-fast-boot: a boot without a launch (see $work/run.log)" >&2; exit 1; }
done
percent() { python3 -c "import sys; print(f'{100 * int(sys.argv[2]) / int(sys.argv[1]):.2f} %')" "$1" "$2"; }

echo "Instructions (Ir) from the first driver entry to the first launch, image loading left out:"
echo "all code run (drivers, qvsim's services, libc), and the drivers' own .so files alone."
echo "valgrind $(valgrind --version | sed 's/valgrind-//'), $(date -u +%Y-%m-%d)."
printf '%-34s %14s %14s\n' "" "all" "drivers"
printf '%-34s %14s %14s\n' "boot 1 (full, options made)" "$first" "$(count 1 4)"
printf '%-34s %14s %14s\n' "Ir(full): boot 2 (full, settled)" "$full" "$full_own"
printf '%-34s %14s %14s\n' "Ir(fast): boot 3" "$fast" "$fast_own"
printf '%-34s %14s %14s\n' "Ir(fast)/Ir(full) (goal < 5 %)" "$(percent "$full" "$fast")" "$(percent "$full_own" "$fast_own")"
echo
echo "by object: python3 tests/bench/fast-boot-counts.py $work --objects"

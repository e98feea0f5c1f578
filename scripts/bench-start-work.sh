#!/usr/bin/env bash
# Instructions of QvCoreBootOrder's full-path start work on machines with more and more bootable
# devices, counted by Callgrind: the first boot (every option created) and the steady second boot
# (nothing changes). Run by hand from the top of the tree; no test runs it.
#
#   scripts/bench-start-work.sh [N ...]     (default: 4 16 64 bootable devices)
#
# It installs what is missing (scripts/deps.sh), builds qvsim and the drivers without sanitizers in
# build/bench-host, writes each machine with tests/bench/make-start-work-machine.py, runs
# `qvsim run FILE --boots 2 --state DIR` under Callgrind with collection switched on only inside
# RunFullPath() and a dump after each of its two runs, and prints a table and the growth exponents.
# The profiles stay in build/bench-host/start-work/N/ for callgrind_annotate.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(4 16 64)
for n in "${sizes[@]}"; do
  [[ "$n" =~ ^[0-9]+$ && "$n" -ge 2 ]] || { echo "bench-start-work: device counts are numbers from 2: $n" >&2; exit 2; }
done

bash scripts/deps.sh

# Without sanitizers (their checks would be most of the count). Valgrind 3.19 cannot read the
# DWARF 5 that clang-14 writes by default, so the debug information is DWARF 4.
build=build/bench-host
CC=clang-14 CXX=clang++-14 cmake -S . -B "$build" -G Ninja -DQV_SANITIZE=OFF \
  -DCMAKE_C_FLAGS=-gdwarf-4 -DCMAKE_CXX_FLAGS=-gdwarf-4 >/dev/null
cmake --build "$build" -j "$(nproc)" --target qvsim QvCoreBootOrder QvPlatformServices >/dev/null

work=$root/$build/start-work
rm -rf "$work"
mkdir -p "$work"
split=$root/tests/bench/callgrind-split.py
driver=QvCoreBootOrder.so

declare -A first steady first_own steady_own
for n in "${sizes[@]}"; do
  dir=$work/$n
  mkdir -p "$dir"
  python3 tests/bench/make-start-work-machine.py "$n" >"$dir/machine.toml"
  # The driver is dlopen'ed each boot; the toggle names its function, whatever object it sits in.
  if ! valgrind --tool=callgrind --collect-atstart=no --toggle-collect='RunFullPath()' \
      --dump-after='RunFullPath()' --callgrind-out-file="$dir/callgrind.out" \
      "$root/$build/qvsim" run "$dir/machine.toml" --boots 2 --state "$dir/state" \
      --drivers "$root/$build/drivers" --json "$dir/run.json" >"$dir/run.log" 2>&1; then
    echo "bench-start-work: qvsim failed for $n devices (see $dir/run.log)" >&2
    exit 1
  fi
  for part in 1 2; do
    [ -s "$dir/callgrind.out.$part" ] || {
      echo "bench-start-work: no full path in boot $part for $n devices (see $dir/run.log)" >&2
      exit 1
    }
  done
  # The steady boot must really be steady, and every device must have its option.
  python3 - "$dir/run.json" "$n" <<'EOF'
import json, re, sys
run = json.load(open(sys.argv[1]))
devices = int(sys.argv[2])
steady = run["boots"][1]["nv_writes"]
options = [v for v in run["variables"] if re.fullmatch(r"Boot[0-9A-F]{4}", v["name"])]
if steady != 0 or len(options) != devices:
    sys.exit(f"bench-start-work: {devices} devices: boot 2 made {steady} NV writes, {len(options)} Boot#### options")
EOF
  first[$n]=$(python3 "$split" "$dir/callgrind.out.1" | awk '/^total/ {print $2}')
  steady[$n]=$(python3 "$split" "$dir/callgrind.out.2" | awk '/^total/ {print $2}')
  first_own[$n]=$(python3 "$split" "$dir/callgrind.out.1" --objects | awk -v d="$driver" '$1 == "object" && $3 ~ d"$" {print $2}')
  steady_own[$n]=$(python3 "$split" "$dir/callgrind.out.2" --objects | awk -v d="$driver" '$1 == "object" && $3 ~ d"$" {print $2}')
done

echo "Instructions (Ir) inside RunFullPath(): all code run (driver, qvsim's services, libc), and the"
echo "driver's own code ($driver) alone. valgrind $(valgrind --version | sed 's/valgrind-//'), $(date -u +%Y-%m-%d)."
printf '%8s %16s %16s %16s %16s\n' devices "Ir first boot" "Ir steady boot" "driver first" "driver steady"
for n in "${sizes[@]}"; do
  printf '%8s %16s %16s %16s %16s\n' "$n" "${first[$n]}" "${steady[$n]}" "${first_own[$n]}" "${steady_own[$n]}"
done

slope() { python3 -c "import math,sys; print(f'{math.log($3/$2)/math.log($4/$1):.2f}')" "$@"; }
if [ ${#sizes[@]} -ge 2 ]; then
  lo=${sizes[0]}
  hi=${sizes[-1]}
  echo
  echo "growth exponent log(Ir$hi/Ir$lo)/log($hi/$lo):"
  echo "  first boot  $(slope "$lo" "${first[$lo]}" "${first[$hi]}" "$hi")   driver alone $(slope "$lo" "${first_own[$lo]}" "${first_own[$hi]}" "$hi")"
  echo "  steady boot $(slope "$lo" "${steady[$lo]}" "${steady[$hi]}" "$hi")   driver alone $(slope "$lo" "${steady_own[$lo]}" "${steady_own[$hi]}" "$hi")"
  echo "between neighbours (first / steady / driver first / driver steady):"
  for ((i = 1; i < ${#sizes[@]}; i++)); do
    a=${sizes[i - 1]}
    b=${sizes[i]}
    echo "  $a -> $b: $(slope "$a" "${first[$a]}" "${first[$b]}" "$b") / $(slope "$a" "${steady[$a]}" "${steady[$b]}" "$b")" \
      "/ $(slope "$a" "${first_own[$a]}" "${first_own[$b]}" "$b") / $(slope "$a" "${steady_own[$a]}" "${steady_own[$b]}" "$b")"
  done
fi
echo
echo "profiles: $work/N/callgrind.out.1 (first boot) and .2 (steady boot);"
echo "  callgrind_annotate --inclusive=yes FILE, or --tree=caller to see who calls a hot function"

#!/usr/bin/env bash
# Installs what is missing, builds the release preset and runs every benchmark program. Each
# program prints one "GOAL <name>: <measured> (goal ...) met|MISSED" line per goal, the measured
# figure being a median over repetitions with the peer measured in the same run; this script
# repeats those lines and ends with a summary. It exits 0 when everything ran, whatever is missed.
#
#   scripts/bench.sh [--quick] [--filter REGEX]
#     --quick   fewer repetitions and shorter runs (a smoke run, for CI)
#     --filter  run only the programs whose name matches REGEX (e.g. DataStream)
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

quick=0
filter=.
while [ $# -gt 0 ]; do
  case "$1" in
    --quick) quick=1 ;;
    --filter) filter="$2"; shift ;;
    --filter=*) filter="${1#--filter=}" ;;
    -h|--help) sed -n '2,10p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "bench.sh: unknown argument '$1' (see --help)" >&2; exit 2 ;;
  esac
  shift
done

scripts/ensure-packages.sh
# The benchmarks on, also in a tree that CI configured without them.
cmake --preset release -DAPPBRIDGE_BUILD_BENCH=ON >/dev/null
cmake --build --preset release

if [ "$quick" = 1 ]; then
  repetitions=3; min_time=0.05; export APPBRIDGE_BENCH_QUICK=1
else
  repetitions=5; min_time=0.3
fi

load_at_start=$(cut -d' ' -f1-3 /proc/loadavg)
log_dir=build/release/bench-logs
mkdir -p "$log_dir"
goals="$log_dir/goals.txt"
: > "$goals"
status=0
shopt -s nullglob
for program in build/release/bin/bench_*; do
  name=$(basename "$program")
  [[ "$name" =~ $filter ]] || continue
  echo "== $name"
  log="$log_dir/$name.txt"
  if ! "$program" --benchmark_repetitions="$repetitions" --benchmark_min_time="$min_time" >"$log" 2>&1; then
    echo "   $name failed (log: $log)"
    echo "GOAL $name: the program failed (see $log) MISSED" >> "$goals"
    status=1
  fi
  grep '^GOAL ' "$log" | tee -a "$goals" || true
done

met=$(grep -c ') met$' "$goals" || true)
missed=$(grep -c 'MISSED$' "$goals" || true)
echo
echo "SUMMARY: $((met + missed)) goals, $met met, $missed missed (machine: $(nproc) cores, load $load_at_start at the start, $(cut -d' ' -f1-3 /proc/loadavg) at the end)"
exit "$status"

#!/usr/bin/env bash
# Builds every libFuzzer target (fuzz preset) and runs each briefly from its seeds, with UBSan
# fatal and an allocation limit, as CI does.
#
#   scripts/fuzz-ci.sh [SECONDS] [TARGET...]   (default: 20 seconds each, every target)
#   FUZZ_JOBS=N scripts/fuzz-ci.sh             (N targets at once; default: one per core)
#
# A target's own libFuzzer options (its input size limit, say) live beside it in
# fuzz/<Name>.options, in the ini form OSS-Fuzz reads:
#   [libfuzzer]
#   max_len = 262144
# Each "key = value" of the [libfuzzer] section is passed as -key=value; a dict is named
# relative to fuzz/. An input that breaks a target is kept in build/fuzz/findings/<Name>/.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
seconds=${1:-20}
shift $(($# > 0 ? 1 : 0))
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz

# The -key=value options of fuzz/<name>.options, one a line.
options_of() {
  local file="fuzz/$1.options"
  [ -f "$file" ] || return 0
  awk -F '=' '
    /^[[:space:]]*(#|;|$)/ { next }
    /^[[:space:]]*\[/ { section = $0; gsub(/[][[:space:]]/, "", section); next }
    section == "libfuzzer" && NF >= 2 {
      key = $1; value = substr($0, index($0, "=") + 1)
      gsub(/^[[:space:]]+|[[:space:]]+$/, "", key); gsub(/^[[:space:]]+|[[:space:]]+$/, "", value)
      if (key == "dict") value = "fuzz/" value
      print "-" key "=" value
    }' "$file"
}

shopt -s nullglob
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for target in build/fuzz/bin/fuzz_*; do
    targets+=("$(basename "$target" | sed 's/^fuzz_//')")
  done
fi
# Each target runs on one thread: as many run at once as there are cores (FUZZ_JOBS to choose).
# A target's output goes to build/fuzz/logs/<Name>.log; the last lines of each are shown as it
# ends, the whole log of one that failed.
jobs=${FUZZ_JOBS:-$(nproc)}
logs=build/fuzz/logs
rm -rf "$logs"
mkdir -p "$logs"
run_target() {
  local name=$1
  local target="build/fuzz/bin/fuzz_$name"
  local corpus="fuzz/corpus/$name"
  local work="build/fuzz/corpus-fuzz_$name"
  local findings="build/fuzz/findings/$name/"
  mkdir -p "$work" "$findings"
  local seeds=()
  [ -d "$corpus" ] && seeds+=("$corpus")
  local options
  mapfile -t options < <(options_of "$name")
  local status=0
  # No single allocation above 256 MiB: memory stays bounded by the input (at most a few
  # hundred KiB, see the .options files). Every target runs, also after one has failed.
  UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 "$target" -max_total_time="$seconds" -rss_limit_mb=2048 \
    -malloc_limit_mb=256 -artifact_prefix="$findings" "${options[@]}" "$work" "${seeds[@]}" \
    >"$logs/$name.log" 2>&1 || status=$?
  echo "$status" >"$logs/$name.status"
  {
    echo "-- $target ${options[*]}: $([ "$status" -eq 0 ] && echo passed || echo "FAILED (exit $status)")"
    if [ "$status" -eq 0 ]; then tail -n 3 "$logs/$name.log"; else cat "$logs/$name.log"; fi
  } >"$logs/$name.summary"
  # One summary at a time, whole.
  flock "$logs/.print" cat "$logs/$name.summary"
}
for name in "${targets[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n || true; done
  run_target "$name" &
done
wait
failed=()
for name in "${targets[@]}"; do
  [ "$(cat "$logs/$name.status" 2>/dev/null || echo 1)" -eq 0 ] || failed+=("$name")
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz targets that failed: ${failed[*]} (inputs in build/fuzz/findings/, logs in $logs/)" >&2
  exit 1
fi

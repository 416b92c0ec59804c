#!/usr/bin/env bash
# Builds every libFuzzer target (fuzz preset) and runs each briefly from its seeds, with UBSan
# fatal and an allocation limit, as CI does.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz
shopt -s nullglob
for target in build/fuzz/bin/fuzz_*; do
  corpus="fuzz/corpus/$(basename "$target" | sed 's/^fuzz_//')"
  mkdir -p "build/fuzz/corpus-$(basename "$target")"
  seeds=()
  [ -d "$corpus" ] && seeds+=("$corpus")
  echo "-- $target"
  # No single allocation above 256 MiB: memory stays bounded by the input (at most a few KiB).
  UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 "$target" -max_total_time=20 -rss_limit_mb=2048 \
    -malloc_limit_mb=256 "build/fuzz/corpus-$(basename "$target")" "${seeds[@]}"
done

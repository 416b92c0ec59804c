#!/usr/bin/env bash
# The bytes a player downloads for an update of a store of many small files, 1% of them changed,
# with the file list as a delta: against the changed files' bytes plus the list's delta (the
# least any update can cost), and against what the update cost before deltas (the changed files
# and the whole list). Prints a Markdown table and one GOAL line per store size.
#
# Usage: bench/delta-update.sh [-b BUILD_BIN] [-w WORK_DIR] [COUNT ...]
#   COUNT     store sizes in files (default: 100000; add 1000000 for the largest)
#   -b DIR    where appbridge-pack and appbridge-inspect are (default: build/release/bin)
#   -w DIR    scratch folder, removed at the end (default: a new folder under /tmp)
#
# The stores are made by bench/synthetic-store.py (64-512 byte files; --change 1 rewrites every
# hundredth file). The bytes to download are counted by `appbridge-inspect update --from`, which
# makes the client's choice (each changed file as its smallest delta from the version the player
# has, or whole; the list as a delta when one is offered from the player's list), the signatures
# and the delta index included. Byte counts do not vary between runs: no repetitions.
set -euo pipefail

bin=build/release/bin
work=""
while getopts "b:w:" option; do
    case $option in
    b) bin=$OPTARG ;;
    w) work=$OPTARG ;;
    *) sed -n '2,12p' "$0" >&2; exit 2 ;;
    esac
done
shift $((OPTIND - 1))
counts=("$@")
[ ${#counts[@]} -gt 0 ] || counts=(100000)
here=$(cd "$(dirname "$0")" && pwd)
bin=$(cd "$bin" && pwd)
if [ -z "$work" ]; then work=$(mktemp -d /tmp/appbridge-delta-update.XXXXXX); fi
trap 'rm -rf "$work"' EXIT
openssl genpkey -algorithm ed25519 -out "$work/key.pem" 2>/dev/null
list=1400649656.tt

echo "| files | changed bytes | list delta | bytes downloaded | ratio | before (whole list) |"
echo "|---|---|---|---|---|---|"
goals=()
for count in "${counts[@]}"; do
    store="$work/$count"
    python3 "$here/synthetic-store.py" "$count" "$store"
    "$bin/appbridge-pack" --quiet "$store/manifest.json" "$store/src" "$store/v1" >/dev/null
    python3 "$here/synthetic-store.py" "$count" "$store" --change 1
    "$bin/appbridge-pack" --quiet --base "$store/v1" --signing-key "$work/key.pem" \
        "$store/manifest.json" "$store/src" "$store/v2" >/dev/null
    update="$store/v2/update"
    changed=$(find "$update" -maxdepth 1 -name '*.tt' ! -name "$list" -printf '%s\n' | awk '{s += $1} END {print s + 0}')
    listDelta=$(find "$update" -maxdepth 1 -name "$list.*.zd" -printf '%s\n' | awk '{s += $1} END {print s + 0}')
    wholeList=$(( $(stat -c %s "$update/$list") + $(stat -c %s "$update/$list.sig") ))
    downloaded=$("$bin/appbridge-inspect" update "$update" --from "$store/v1" |
        sed -n 's/.* \([0-9]*\) bytes to download in all$/\1/p')
    ratio=$(awk -v d="$downloaded" -v c="$changed" -v l="$listDelta" 'BEGIN {printf "%.3f", d / (c + l)}')
    echo "| $count | $changed | $listDelta | $downloaded | ${ratio}x | $((changed + wholeList)) |"
    met=$(awk -v r="$ratio" 'BEGIN {print (r <= 1.5) ? "met" : "MISSED"}')
    goals+=("GOAL 1% of $count small files changed, bytes downloaded vs changed bytes + list delta: ${ratio}x (goal <= 1.5x) $met")
    rm -rf "$store"
done
printf '%s\n' "${goals[@]}"

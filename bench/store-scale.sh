#!/usr/bin/env bash
# Times the packer, the inspector and a start on synthetic stores of growing size, each beside a
# peer in the same run, and prints a Markdown table of medians.
#
# Usage: bench/store-scale.sh [-r RUNS] [-j JOBS] [-a MIB] [-b BUILD_BIN] [-w WORK_DIR] [COUNT ...]
#   COUNT     store sizes in files (default: 1000 10000 100000; add 1000000 for the largest)
#   -r RUNS   runs of each measurement, the median is shown (default: 3)
#   -j JOBS   threads of pack and verify, and processes of the md5sum peer (default: nproc)
#   -a MIB    also pack one binary asset of MIB MiB of random bytes and show its peak memory
#             against its size (default: 256; 0: none)
#   -b DIR    where appbridge-pack, appbridge-inspect and appbridge-host are (default: build/release/bin)
#   -w DIR    scratch folder, removed at the end (default: a new folder under /tmp)
#
# Each store holds COUNT data files of 64-512 bytes (1 in 100 of them packed as a bundle of one
# binary asset), made by bench/synthetic-store.py. Peers: `tar | zstd -T0` of the source tree
# for pack, and `cp` of its files into one folder (what any store writer pays the file system
# for creating the store's files/ folder), `find | xargs -P JOBS md5sum` of the stored files
# for verify. After the runs, one in a hundred source files is changed and the store is packed
# again over itself with --base (one run): what an update of 1% costs. Times are wall
# seconds, CPU seconds (user + system) and peak resident memory of the process (of the peer's
# largest process). The files are in the page cache (every tool reads them right after they
# were written or read, and the stored files are read once before verify and its peer): this
# measures the tools, not the disk.
set -euo pipefail

runs=3
jobs=$(nproc)
asset=256
bin=build/release/bin
work=""
while getopts "r:j:a:b:w:" option; do
    case $option in
    r) runs=$OPTARG ;;
    a) asset=$OPTARG ;;
    j) jobs=$OPTARG ;;
    b) bin=$OPTARG ;;
    w) work=$OPTARG ;;
    *) sed -n '2,15p' "$0" >&2; exit 2 ;;
    esac
done
shift $((OPTIND - 1))
counts=("$@")
[ ${#counts[@]} -eq 0 ] && counts=(1000 10000 100000)
here=$(cd "$(dirname "$0")" && pwd)
bin=$(cd "$bin" && pwd)
for tool in appbridge-pack appbridge-inspect appbridge-host; do
    [ -x "$bin/$tool" ] || { echo "store-scale: no $bin/$tool (build the release preset first)" >&2; exit 1; }
done
for peer in tar zstd md5sum openssl /usr/bin/time python3; do
    command -v "$peer" >/dev/null || { echo "store-scale: $peer is needed" >&2; exit 1; }
done
# Builds from before --jobs run on their one thread.
packJobs=() verifyJobs=()
"$bin/appbridge-pack" --help | grep -q -- --jobs && packJobs=(--jobs "$jobs")
"$bin/appbridge-inspect" verify --help | grep -q -- --jobs && verifyJobs=(--jobs "$jobs")
if [ -z "$work" ]; then
    work=$(mktemp -d /tmp/store-scale.XXXXXX)
    trap 'rm -rf "$work"' EXIT
fi
mkdir -p "$work"
openssl genpkey -algorithm ed25519 -out "$work/update-key.pem" 2>/dev/null

# measure NAME COMMAND...: runs the command once, appends "wall cpu rss_kb" to $work/NAME.
measure() {
    local name=$1
    shift
    /usr/bin/time -f "%e %U %S %M" -o "$work/time.out" "$@" >/dev/null 2>"$work/err.out" ||
        { echo "store-scale: $name failed:" >&2; cat "$work/err.out" >&2; exit 1; }
    awk '{ printf "%s %.2f %s\n", $1, $2 + $3, $4 }' "$work/time.out" >>"$work/$name"
}

# median NAME FIELD: the median of one field (1 wall, 2 CPU, 3 RSS in KB) over the runs.
median() {
    sort -n -k"$2" "$work/$1" | awk -v f="$2" '{ v[NR] = $f } END { print v[int((NR + 1) / 2)] }'
}
mb() { awk -v kb="$1" 'BEGIN { printf "%.0f MB", kb / 1024 }'; }

echo "| files | pack wall / CPU / RSS | tar \\| zstd -T0 wall / CPU | cp to one folder wall | filelist wall / RSS | verify wall / CPU | md5sum -P $jobs wall / CPU | start wall / RSS | pack --base, 1% changed: wall / CPU / RSS |"
echo "|---|---|---|---|---|---|---|---|---|"
for count in "${counts[@]}"; do
    store="$work/store-$count"
    rm -rf "$store"
    mkdir -p "$store"
    python3 "$here/synthetic-store.py" "$count" "$store" --bundles $((count / 100))
    rm -f "$work"/{pack,tar,cp,filelist,verify,md5sum,start,update}
    for ((run = 0; run < runs; ++run)); do
        rm -rf "$store/out" "$store/src.tar.zst"
        measure pack "$bin/appbridge-pack" --quiet "${packJobs[@]}" "$store/manifest.json" "$store/src" "$store/out"
        measure tar sh -c "tar -C '$store' -cf - src | zstd -T0 -q -o '$store/src.tar.zst'"
        rm -rf "$store/flat" && mkdir "$store/flat"
        measure cp sh -c "find '$store/src' -type f -print0 | xargs -0 cp -t '$store/flat'"
        rm -rf "$store/flat"
        measure filelist "$bin/appbridge-inspect" filelist "$store/out/files/1400649656.tt"
        # Both readers find the stored files in the cache: the copy above may have pushed them out.
        find "$store/out/files" -type f -print0 | xargs -0 -P "$jobs" -n 1000 cat >/dev/null
        measure verify "$bin/appbridge-inspect" verify "${verifyJobs[@]}" "$store/out"
        measure md5sum sh -c "find '$store/out/files' -type f -print0 | xargs -0 -P '$jobs' -n 1000 md5sum"
        rm -rf "$store/data" "$store/tmp"
        measure start "$bin/appbridge-host" --packaged "$store/out" --data "$store/data" --temp "$store/tmp" \
            --app-template "" --frames 3 --virtual-clock --log-level warning
    done
    # The last store packed is the base; 1% of the sources change and the version goes up.
    python3 "$here/synthetic-store.py" "$count" "$store" --bundles $((count / 100)) --change 1
    measure update "$bin/appbridge-pack" --quiet "${packJobs[@]}" --base "$store/out" \
        --signing-key "$work/update-key.pem" "$store/manifest.json" "$store/src" "$store/out"
    printf "| %s | %s s / %s s / %s | %s s / %s s | %s s | %s s / %s | %s s / %s s | %s s / %s s | %s s / %s | %s s / %s s / %s |\n" \
        "$count" "$(median pack 1)" "$(median pack 2)" "$(mb "$(median pack 3)")" \
        "$(median tar 1)" "$(median tar 2)" "$(median cp 1)" \
        "$(median filelist 1)" "$(mb "$(median filelist 3)")" \
        "$(median verify 1)" "$(median verify 2)" \
        "$(median md5sum 1)" "$(median md5sum 2)" \
        "$(median start 1)" "$(mb "$(median start 3)")" \
        "$(median update 1)" "$(median update 2)" "$(mb "$(median update 3)")"
    rm -rf "$store"
done

if [ "$asset" -gt 0 ]; then
    big="$work/asset"
    mkdir -p "$big/src"
    head -c $((asset * 1024 * 1024)) /dev/urandom >"$big/src/big.bin"
    echo '{"ResourceVersion": 1, "Resources": [{"Path": "Big/Big.bin", "Source": "big.bin", "Kind": "asset", "AssetType": "binary"}]}' >"$big/manifest.json"
    rm -f "$work/asset.time" "$work/empty.time"
    for ((run = 0; run < runs; ++run)); do
        rm -rf "$big/out"
        measure asset.time "$bin/appbridge-pack" --quiet "$big/manifest.json" "$big/src" "$big/out"
    done
    # The process's own memory, to tell apart from what the asset costs.
    echo '{"ResourceVersion": 1, "Resources": []}' >"$big/empty.json"
    rm -rf "$big/out"
    measure empty.time "$bin/appbridge-pack" --quiet "$big/empty.json" "$big/src" "$big/out"
    rss=$(median asset.time 3)
    base=$(median empty.time 3)
    echo
    echo "A binary asset of $asset MiB (random bytes, stored as they are): pack $(median asset.time 1) s," \
        "peak $(mb "$rss") ($(mb "$base") for an empty manifest):" \
        "$(awk -v kb="$rss" -v base="$base" -v mib="$asset" 'BEGIN { printf "%.2f", (kb - base) / 1024 / mib }')" \
        "times its size beyond that."
    rm -rf "$big"
fi

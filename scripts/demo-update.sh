#!/usr/bin/env bash
# Shows a content update end to end on the sample store:
#   1. builds the tools (release preset) and makes an Ed25519 key pair in a temporary folder;
#   2. packs the sample as version 1 (the package) and as version 2 with --base (another
#      texture, another text table), which writes version 2's signed update folder;
#   3. serves that folder with Python's static HTTP server on 127.0.0.1 (a free port);
#   4. runs the host on version 1 with --update-url: it finds version 2, downloads it with a
#      progress bar, verifies it, switches to it and restarts; the relaunched host runs with the
#      update copy, resource version 2, in force, and finds nothing newer on the server;
#   5. changes one byte of a stored file on the server and runs the host on version 1 again,
#      from an empty data directory: the update is refused and version 1 stays in force.
# Each step is checked; the script stops with an error when one does not do what it shows.
# Extra arguments go to appbridge-host (for example --fps 30).
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
root=$PWD

if [ -t 1 ]; then
  step() { printf '\n\033[1m== %s\033[0m\n' "$*"; }
else
  step() { printf '\n== %s\n' "$*"; }
fi
fail() {
  echo "demo-update: $*" >&2
  exit 1
}

scripts/ensure-packages.sh
step "Building the host, the packer and the inspector (release preset)"
cmake --preset release >/dev/null
# The sample store target assembles the sample's source tree (content, the game's hot module,
# the resident interface digests, the string table) in build/release/sample/source.
cmake --build --preset release --target appbridge-host appbridge-pack appbridge-inspect AndroidBridge sample-store
bin=$root/build/release/bin

work=$(mktemp -d "${TMPDIR:-/tmp}/appbridge-demo.XXXXXX")
server_pid=
cleanup() {
  if [ -n "$server_pid" ]; then
    kill "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

step "A key pair for this demo in $work"
openssl genpkey -algorithm ed25519 -out "$work/signing.pem"
openssl pkey -in "$work/signing.pem" -pubout -out "$work/trusted.pem"
echo "signing key $work/signing.pem, trusted public key $work/trusted.pem"

# manifest VERSION OUT: the sample's manifest with ResourceVersion VERSION.
manifest() {
  python3 - "$root/Samples/manifest.json" "$1" "$2" <<'EOF'
import json, sys
manifest = json.load(open(sys.argv[1], encoding="utf-8"))
manifest["ResourceVersion"] = int(sys.argv[2])
json.dump(manifest, open(sys.argv[3], "w", encoding="utf-8"), ensure_ascii=False, indent=2)
EOF
}

step "Version 1 of the sample: the package"
cp -r "$root/build/release/sample/source" "$work/src1"
manifest 1 "$work/manifest1.json"
"$bin/appbridge-pack" --quiet --signing-key "$work/signing.pem" "$work/manifest1.json" "$work/src1" "$work/v1"
echo "packed into $work/v1/files"

step "Version 2: another background texture and another text table, and the update from version 1"
cp -r "$work/src1" "$work/src2"
# A 64x64 colour gradient in place of the 32x32 background.
python3 - "$work/src2/ui/background.png" <<'EOF'
import struct, sys, zlib
width = height = 64
rows = b"".join(b"\0" + b"".join(bytes((x * 4, y * 4, 200, 255)) for x in range(width)) for y in range(height))
def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
png = (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))
       + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))
open(sys.argv[1], "wb").write(png)
EOF
sed -i 's/^title,AppBridge Sample,/title,AppBridge Sample (version 2),/' "$work/src2/text/strings.csv"
manifest 2 "$work/manifest2.json"
"$bin/appbridge-pack" --quiet --base "$work/v1" --signing-key "$work/signing.pem" \
  "$work/manifest2.json" "$work/src2" "$work/v2"
update=$work/v2/update
ls -l "$update"

step "Serving version 2's update folder on 127.0.0.1"
python3 -u -m http.server 0 --bind 127.0.0.1 --directory "$update" >"$work/server.log" 2>&1 &
server_pid=$!
port=
for _ in $(seq 100); do
  port=$(sed -n 's/^Serving HTTP on 127\.0\.0\.1 port \([0-9]*\) .*/\1/p' "$work/server.log")
  [ -n "$port" ] && break
  kill -0 "$server_pid" 2>/dev/null || fail "the HTTP server did not start: $(cat "$work/server.log")"
  sleep 0.1
done
[ -n "$port" ] || fail "the HTTP server did not say its port"
url=http://127.0.0.1:$port/
echo "python3 -m http.server (pid $server_pid) serves $update at $url"

# run_host LOG DATA_DIR [ARGS...]: the host on version 1 for four seconds per launch (without
# the app template: the sample game ends its run after 60 frames, before a restart), its
# output shown and kept in LOG. On a terminal it runs on one (script), so the progress bar is
# redrawn in place; elsewhere its output is copied through tee.
run_host() {
  local log=$1 data=$2
  shift 2
  local command=("$bin/appbridge-host" --packaged "$work/v1" --data "$data" --temp "$work/temp"
    --trusted-code-key "$work/trusted.pem" --frames 240 --app-template= "$@")
  if [ -t 1 ] && command -v script >/dev/null; then
    script -qefc "$(printf '%q ' "${command[@]}")" "$log" </dev/null
  else
    "${command[@]}" 2>&1 | tee "$log"
  fi
}

step "The host on version 1 with --update-url $url"
run_host "$work/host.log" "$work/data" --update-url "$url" "$@"
grep -q "file list in force: package copy, package version 0.1.0, resource version 1," "$work/host.log" ||
  fail "the host did not start on version 1"
grep -q "update to resource version 2 downloaded, verified and in force; the app restarts" "$work/host.log" ||
  fail "the host did not apply version 2"
grep -q "relaunch 1 of this launch sequence" "$work/host.log" || fail "the host did not restart"
grep -q "file list in force: update copy, package version 0.1.0, resource version 2," "$work/host.log" ||
  fail "the relaunched host does not run on version 2"
grep -q "offers resource version 2: nothing newer than resource version 2 in force" "$work/host.log" ||
  fail "the relaunched host did not find the update up to date"

step "What the server was asked for"
grep '"GET ' "$work/server.log"

step "Version 2 in force: the package's and the update copy's texture and text table"
for stored in "$work/data/files/"*; do
  name=$(basename "$stored")
  [ "$name" = 1400649656.tt ] && continue
  for copy in "$work/v1/files/$name" "$stored"; do
    echo "$copy:"
    "$bin/appbridge-inspect" bundle --extract "$work/extracted" "$copy" | sed -n 's/^  /  /p'
    if [ -f "$work/extracted/strings.txt" ]; then
      grep '^title,' "$work/extracted/strings.txt" | sed 's/^/  text table: /'
    fi
    rm -rf "$work/extracted"
  done
done

step "A tampered update: one byte of a stored file changed on the server"
victim=$(find "$update" -name '*.tt' ! -name 1400649656.tt | sort | head -n 1)
python3 - "$victim" <<'EOF'
import sys
data = bytearray(open(sys.argv[1], "rb").read())
data[len(data) // 2] ^= 0x01
open(sys.argv[1], "wb").write(data)
EOF
echo "changed byte $(($(stat -c %s "$victim") / 2)) of $victim"

step "The host on version 1 again, from an empty data directory"
run_host "$work/tampered.log" "$work/data-tampered" --update-url "$url" "$@"
grep -q "is not applied: the file \"$(basename "$victim")\" failed its check twice" "$work/tampered.log" ||
  fail "the tampered update was not refused"
grep -q "resource version 1 stays in force" "$work/tampered.log" || fail "version 1 did not stay in force"
if grep -q "relaunching" "$work/tampered.log" || [ -e "$work/data-tampered/files" ]; then
  fail "something of the tampered update was put in force"
fi

step "Done"
echo "Version 2 was downloaded, verified, switched in and in force after the restart;"
echo "the tampered update was refused and version 1 stayed in force."

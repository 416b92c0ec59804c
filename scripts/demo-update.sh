#!/usr/bin/env bash
# Shows content and code updates end to end on the sample game:
#   1. builds the tools and three editions of the game's hot module (release preset), and
#      makes an Ed25519 key pair in a temporary folder;
#   2. packs the sample as version 1 (the package), and as version 2 with --base: another
#      texture, another text table and edition 2 of the game's code, which writes version 2's
#      signed update folder;
#   3. serves the update folder with nginx on 127.0.0.1 (a free port), as plain files;
#   4. runs the game on version 1 with --update-url: it finds version 2, downloads it with a
#      progress bar, verifies it, switches to it and restarts; the relaunched game runs on
#      version 2 (its code says so, its picture differs) and finds nothing newer;
#      the update came partly as binary deltas from version 1 (shown with appbridge-inspect
#      update, and in what the server was asked for);
#   5. changes one byte of a stored file on the server and runs the game on version 1 again,
#      from an empty data directory: the update is refused and version 1 stays in force;
#   6. serves version 3, whose code faults at start: the game on version 2 applies it and
#      restarts, version 3 fails to reach the run-app event at that start and the next two,
#      and the launch guard then puts version 2 back in force, which runs and refuses
#      version 3 from then on.
#   7. rotates the signing key under a root of trust (2 of 3 root keys, made with
#      appbridge-keys): from an empty data directory the game takes version 2, signed by key A;
#      version 3's folder carries a keys document that trusts key B and drops A, and version 3,
#      signed by B, is applied; a version 4 signed by A is then refused, naming the dropped key.
# The two pictures are kept in build/release/demo-update. Each step is checked; the script
# stops with an error when one does not do what it shows. Extra arguments go to
# appbridge-host (for example --fps 30).
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
root=$PWD
host_args=("$@")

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
cmake --build --preset release --target appbridge-host appbridge-pack appbridge-inspect AndroidBridge sample-store \
  sample-strings SampleGameEdition2 SampleGameEdition3
bin=$root/build/release/bin
hotcode=$root/build/release/hotcode
pictures=$root/build/release/demo-update
mkdir -p "$pictures"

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

# play_on SOURCE: the game in SOURCE plays on until the host ends its run (it would end it
# itself after 60 frames, before a restart asked for by an update could happen).
play_on() {
  python3 - "$1/app/approot.prefab.json" <<'EOF'
import json, sys
template = json.load(open(sys.argv[1], encoding="utf-8"))
for component in template["components"]:
    if component["type"] == "SampleGame::GameRoot":
        component.setdefault("properties", {})["framesToRun"] = 0
json.dump(template, open(sys.argv[1], "w", encoding="utf-8"), ensure_ascii=False, indent=2)
EOF
}

step "Version 1 of the sample: the package"
cp -r "$root/build/release/sample/source" "$work/src1"
play_on "$work/src1"
manifest 1 "$work/manifest1.json"
"$bin/appbridge-pack" --quiet --signing-key "$work/signing.pem" "$work/manifest1.json" "$work/src1" "$work/v1"
echo "packed into $work/v1/files"

step "Version 2: another background texture, another text table and edition 2 of the game's code"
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
"$bin/sample-strings" "$work/src2/text/strings.csv" "$work/src2/text/strings.bytes"
cp "$hotcode/edition2/libSampleGame.so" "$work/src2/code/SampleGame.so"
manifest 2 "$work/manifest2.json"
"$bin/appbridge-pack" --quiet --base "$work/v1" --signing-key "$work/signing.pem" \
  "$work/manifest2.json" "$work/src2" "$work/v2"
ls -l "$work/v2/update"

# serve VERSION: the server's folder holds VERSION's update folder, and only it.
site=$work/site
serve() {
  rm -rf "$site"
  cp -r "$work/v$1/update" "$site"
}
serve 2
step "Serving the update folder with nginx on 127.0.0.1"
nginx_bin=$(command -v nginx || echo /usr/sbin/nginx)
[ -x "$nginx_bin" ] || fail "nginx is not installed (Debian package nginx)"
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
mkdir -p "$work/nginx/temp"
cat >"$work/nginx/nginx.conf" <<CONFIG
daemon off;
master_process off;
worker_processes 1;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log warn;
events { worker_connections 64; }
http {
  access_log $work/server.log;
  client_body_temp_path $work/nginx/temp/body;
  proxy_temp_path $work/nginx/temp/proxy;
  fastcgi_temp_path $work/nginx/temp/fastcgi;
  uwsgi_temp_path $work/nginx/temp/uwsgi;
  scgi_temp_path $work/nginx/temp/scgi;
  default_type application/octet-stream;
  server { listen 127.0.0.1:$port; root $site; }
}
CONFIG
"$nginx_bin" -p "$work/nginx/" -c "$work/nginx/nginx.conf" -e "$work/nginx/error.log" &
server_pid=$!
url=http://127.0.0.1:$port/
for _ in $(seq 100); do
  # Any answer (the folder itself is not listed) says it listens.
  curl --silent --output /dev/null "$url" && break
  kill -0 "$server_pid" 2>/dev/null || fail "nginx did not start: $(cat "$work/nginx/error.log")"
  sleep 0.1
done
curl --silent --output /dev/null "$url" || fail "nginx does not answer at $url"
echo "nginx (pid $server_pid) serves $site at $url"

# run_game LOG DATA_DIR [ARGS...]: one launch of the game on version 1's package, 240 frames
# per process (a relaunch runs its own 240), its output shown and kept in LOG. On a terminal
# it runs on one (script), so the progress bar is redrawn in place; elsewhere its output is
# copied through tee.
run_game() {
  local log=$1 data=$2
  shift 2
  local command=("$bin/appbridge-host" --packaged "$work/v1" --data "$data" --temp "$work/temp"
    --trusted-code-key "$work/trusted.pem" --frames 240 --update-url "$url" "${host_args[@]}" "$@")
  local status=0
  if [ -t 1 ] && command -v script >/dev/null; then
    script -qefc "$(printf '%q ' "${command[@]}")" "$log" </dev/null || status=$?
  else
    "${command[@]}" 2>&1 | tee "$log" || status=$?
  fi
  return "$status"
}
# run_game_ok LOG DATA_DIR [ARGS...]: run_game, and the host's exit status must be 0.
run_game_ok() {
  local status=0
  run_game "$@" || status=$?
  [ "$status" -eq 0 ] || fail "the host exited with status $status (see $1)"
}
# run_game_failing LOG DATA_DIR [ARGS...]: run_game, whose start must fail: exit status 1 and
# the host's last line saying why.
run_game_failing() {
  local status=0
  run_game "$@" || status=$?
  [ "$status" -eq 1 ] || fail "the host exited with status $status, not 1, on a start that fails (see $1)"
  expect "$1" "appbridge-host: start failed: " "the host did not say why the start failed"
}
# expect LOG TEXT WHY...: stops the demo with WHY unless LOG holds TEXT.
expect() {
  local log=$1 text=$2
  shift 2
  grep -qF -- "$text" "$log" || fail "$*"
}
# refuse LOG TEXT WHY...: stops the demo with WHY when LOG holds TEXT.
refuse() {
  local log=$1 text=$2
  shift 2
  if grep -qF -- "$text" "$log"; then fail "$*"; fi
}
picture=$work/temp/sample-picture.png

step "The game on version 1, with --update-url $url"
run_game_ok "$work/host.log" "$work/data"
expect "$work/host.log" "file list in force: package copy, package version 0.1.0, resource version 1," \
  "the game did not start on version 1"
expect "$work/host.log" "update to resource version 2 downloaded, verified and in force; the app restarts" \
  "the game did not apply version 2"
expect "$work/host.log" "relaunch 1 of this launch sequence" "the game did not restart"
expect "$work/host.log" "file list in force: update copy, package version 0.1.0, resource version 2," \
  "the relaunched game does not run on version 2"
expect "$work/host.log" "SampleGame: this is edition 2 of the game's code" \
  "the relaunched game does not run edition 2 of its code"
expect "$work/host.log" 'title "AppBridge Sample (version 2)"' "the relaunched game does not read version 2's text"
expect "$work/host.log" "offers resource version 2: nothing newer than resource version 2 in force" \
  "the relaunched game did not find the update up to date"
cp "$picture" "$pictures/picture-version2.png"

step "What the server was asked for"
grep '"GET ' "$work/server.log"

step "Deltas: what version 2 cost a player on version 1"
# The packer made binary deltas from version 1's files and list where they are smaller; the
# game fetched those in place of the whole files, rebuilt them and checked them against the list.
"$bin/appbridge-inspect" update "$site" --from "$work/v1" --trusted-code-key "$work/trusted.pem"
grep -q '"GET /[^ ]*\.zd ' "$work/server.log" || fail "the game fetched no delta"
grep '"GET /[^ ]*\.zd ' "$work/server.log" | sed 's/^/  delta fetched: /'
for name in $(grep -o '"GET /[^ ]*\.tt ' "$work/server.log" | sed 's/"GET \///; s/ $//' | sort -u); do
  echo "  whole file fetched: $name ($(stat -c %s "$site/$name") bytes)"
done

step "Version 2 in force: the package's and the update copy's texture and text table"
for stored in "$work/data/files/"*; do
  name=$(basename "$stored")
  [ "$name" = 1400649656.tt ] && continue
  for copy in "$work/v1/files/$name" "$stored"; do
    [ -f "$copy" ] || continue
    echo "$copy:"
    "$bin/appbridge-inspect" bundle --extract "$work/extracted" "$copy" | sed -n 's/^  /  /p' || true
    if [ -f "$work/extracted/strings.txt" ]; then
      grep '^title,' "$work/extracted/strings.txt" | sed 's/^/  text table: /'
    fi
    rm -rf "$work/extracted"
  done
done

step "A tampered update: one byte of a stored file changed on the server"
# A file the game fetches whole: one that no delta makes (a delta is named by the digest of the
# file it makes).
victim=
for candidate in $(find "$site" -name '*.tt' ! -name 1400649656.tt | sort); do
  digest=$(md5sum <"$candidate" | cut -c1-32)
  if ! ls "$site" | grep -q -- "-$digest\.zd\$"; then victim=$candidate; break; fi
done
[ -n "$victim" ] || fail "every stored file of the update comes as a delta: none to tamper with"
python3 - "$victim" <<'EOF'
import sys
data = bytearray(open(sys.argv[1], "rb").read())
data[len(data) // 2] ^= 0x01
open(sys.argv[1], "wb").write(data)
EOF
echo "changed byte $(($(stat -c %s "$victim") / 2)) of $victim"

step "The game on version 1 again, from an empty data directory"
run_game_ok "$work/tampered.log" "$work/data-tampered"
expect "$work/tampered.log" "is not applied: the file \"$(basename "$victim")\" failed its check twice" \
  "the tampered update was not refused"
expect "$work/tampered.log" "resource version 1 stays in force" "version 1 did not stay in force"
refuse "$work/tampered.log" "relaunching" "something of the tampered update was put in force"
[ -e "$work/data-tampered/files" ] && fail "something of the tampered update was put in force"
cp "$picture" "$pictures/picture-version1.png"
cmp -s "$pictures/picture-version1.png" "$pictures/picture-version2.png" &&
  fail "version 2's picture is the same as version 1's"
for version in 1 2; do
  echo "version $version's picture: $pictures/picture-version$version.png" \
    "(MD5 $(md5sum <"$pictures/picture-version$version.png" | cut -c1-32))"
done

step "Version 3: edition 3 of the game's code, which faults at start"
cp -r "$work/src2" "$work/src3"
cp "$hotcode/edition3/libSampleGame.so" "$work/src3/code/SampleGame.so"
manifest 3 "$work/manifest3.json"
"$bin/appbridge-pack" --quiet --base "$work/v2" --signing-key "$work/signing.pem" \
  "$work/manifest3.json" "$work/src3" "$work/v3"
serve 3
echo "the server now offers version 3's update"

step "The game on version 2 applies version 3, which fails at the start after the restart"
run_game_failing "$work/v3-1.log" "$work/data"
expect "$work/v3-1.log" "update to resource version 3 downloaded, verified and in force; the app restarts" \
  "the game did not apply version 3"
expect "$work/v3-1.log" "file list in force: update copy, package version 0.1.0, resource version 3," \
  "the relaunched game does not run on version 3"
expect "$work/v3-1.log" "LaunchGuard -> starting update version 3" "the launch guard does not watch version 3"
expect "$work/v3-1.log" "edition 3 of the sample game's code faults at start" "version 3's code did not fault"
sed -n '/relaunch 1 of this launch sequence/,$p' "$work/v3-1.log" >"$work/v3-1-relaunched.log"
refuse "$work/v3-1-relaunched.log" "run-app event raised" "version 3 reached the run-app event"
for launch in 2 3; do
  step "Launch $launch of version 3 (the player starts the game again): it fails again"
  run_game_failing "$work/v3-$launch.log" "$work/data"
  expect "$work/v3-$launch.log" "LaunchGuard -> version 3 failed to start $((launch - 1)) time(s) in a row" \
    "the launch guard did not count the failed start"
  refuse "$work/v3-$launch.log" "run-app event raised" "version 3 reached the run-app event"
done

step "The next launch: the launch guard puts version 2 back in force"
run_game_ok "$work/v3-4.log" "$work/data"
expect "$work/v3-4.log" "LaunchGuard -> version 3 failed to start 3 time(s) in a row" \
  "the launch guard did not count the third failed start"
expect "$work/v3-4.log" \
  "LaunchGuard -> discarding update version 3; starting on the update version before it, 2" \
  "the launch guard did not roll version 3 back"
expect "$work/v3-4.log" "file list in force: update copy, package version 0.1.0, resource version 2," \
  "version 2 is not in force again"
expect "$work/v3-4.log" "SampleGame: this is edition 2 of the game's code" "edition 2 of the code does not run"
expect "$work/v3-4.log" \
  "offers resource version 3, which the launch guard discarded; resource version 2 stays in force" \
  "version 3 was not refused"
refuse "$work/v3-4.log" "relaunching" "the rolled-back game restarted"

# ---- Key rotation under a root of trust ------------------------------------------------------
step "A root of trust: three root keys, two of which sign (appbridge-keys)"
cmake --build --preset release --target appbridge-keys >/dev/null
trust=$work/trust
mkdir -p "$trust"
for key in root1 root2 root3 signing-b; do
  "$bin/appbridge-keys" new-key "$trust/$key.pem"
done
"$bin/appbridge-keys" root --threshold 2 --key "$trust/root1.pub.pem" --key "$trust/root2.pub.pem" \
  --key "$trust/root3.pub.pem" "$trust/root.json"
# Each root key holder signs a copy of their own (offline, one signature at a time); the
# copies are merged.
"$bin/appbridge-keys" sign --key "$trust/root1.pem" --out "$trust/root.1.json" "$trust/root.json"
"$bin/appbridge-keys" sign --key "$trust/root2.pem" --out "$trust/root.2.json" "$trust/root.json"
"$bin/appbridge-keys" merge --out "$trust/root.json" "$trust/root.1.json" "$trust/root.2.json"
"$bin/appbridge-inspect" trust "$trust/root.json"
# fingerprint PEM: the fingerprint the app's messages name a public key by.
fingerprint() {
  python3 - "$1" <<'EOF'
import base64, hashlib, sys
lines = [l for l in open(sys.argv[1]).read().splitlines() if l and not l.startswith("-----")]
print(hashlib.sha256(base64.b64decode("".join(lines))[-32:]).hexdigest()[:16])
EOF
}
key_a=$(fingerprint "$work/trusted.pem")
echo "key A (the code key built into the app): $key_a; key B: $(fingerprint "$trust/signing-b.pub.pem")"

step "The game on version 1 with --trust-root, from an empty data directory: version 2, signed by key A"
serve 2
run_game_ok "$work/trust-2.log" "$work/data-trust" --trust-root "$trust/root.json"
expect "$work/trust-2.log" "trust root: root document version 1, 2 of 3 root keys" "the host did not take the root"
expect "$work/trust-2.log" "update to resource version 2 downloaded, verified and in force; the app restarts" \
  "the game did not apply version 2, signed by key A"

step "Version 3: signed by key B, its folder carries a keys document that trusts B and drops A"
cp -r "$work/src2" "$work/srct3"
sed -i 's/^title,AppBridge Sample (version 2),/title,AppBridge Sample (version 3; key B),/' \
  "$work/srct3/text/strings.csv"
"$bin/sample-strings" "$work/srct3/text/strings.csv" "$work/srct3/text/strings.bytes"
manifest 3 "$work/manifestt3.json"
"$bin/appbridge-pack" --quiet --base "$work/v2" --signing-key "$trust/signing-b.pem" \
  "$work/manifestt3.json" "$work/srct3" "$work/t3"
"$bin/appbridge-keys" keys --version 1 --key "$trust/signing-b.pub.pem" "$trust/keys.json"
"$bin/appbridge-keys" sign --key "$trust/root2.pem" --out "$trust/keys.2.json" "$trust/keys.json"
"$bin/appbridge-keys" sign --key "$trust/root3.pem" --out "$trust/keys.3.json" "$trust/keys.json"
"$bin/appbridge-keys" merge --out "$work/t3/update/trust-keys.json" "$trust/keys.2.json" "$trust/keys.3.json"
"$bin/appbridge-inspect" trust --root "$trust/root.json" "$work/t3/update/trust-keys.json"
rm -rf "$site"
cp -r "$work/t3/update" "$site"
run_game_ok "$work/trust-3.log" "$work/data-trust" --trust-root "$trust/root.json"
expect "$work/trust-3.log" "TrustStore -> taken: root version 1, keys document version 1" \
  "the game did not take the keys document"
expect "$work/trust-3.log" "update to resource version 3 downloaded, verified and in force; the app restarts" \
  "the game did not apply version 3, signed by key B"
expect "$work/trust-3.log" "file list in force: update copy, package version 0.1.0, resource version 3," \
  "the relaunched game does not run on version 3"
expect "$work/trust-3.log" 'title "AppBridge Sample (version 3; key B)"' \
  "the relaunched game does not read version 3's text"
expect "$work/trust-3.log" "SampleGame: this is edition 2 of the game's code" \
  "the relaunched game does not run the code signed by key B"

step "Version 4, signed by key A, which the keys document dropped"
cp -r "$work/srct3" "$work/srct4"
manifest 4 "$work/manifestt4.json"
sed -i 's/(version 3; key B)/(version 4; key A)/' "$work/srct4/text/strings.csv"
"$bin/sample-strings" "$work/srct4/text/strings.csv" "$work/srct4/text/strings.bytes"
"$bin/appbridge-pack" --quiet --base "$work/t3" --signing-key "$work/signing.pem" \
  "$work/manifestt4.json" "$work/srct4" "$work/t4"
rm -rf "$site"
cp -r "$work/t4/update" "$site"
run_game_ok "$work/trust-4.log" "$work/data-trust" --trust-root "$trust/root.json"
expect "$work/trust-4.log" \
  "the file list is signed by key $key_a, which the keys document (version 1) does not trust" \
  "version 4 was not refused naming key A"
expect "$work/trust-4.log" "resource version 3 stays in force" "version 3 did not stay in force"
refuse "$work/trust-4.log" "relaunching" "something of version 4 was put in force"
echo "Version 2 (key A) and version 3 (key B, with the keys document that drops A) were applied;"
echo "version 4, signed by the dropped key A, was refused and version 3 stayed in force."

step "Done"
echo "Version 2 (texture, text table and code) was downloaded, verified, switched in and in force"
echo "after the restart; the tampered update was refused and version 1 stayed in force; version 3,"
echo "whose code faults at start, was rolled back by the launch guard after 3 failed starts, with"
echo "version 2 in force again and version 3 refused from then on."

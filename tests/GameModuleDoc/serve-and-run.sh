#!/bin/sh
# serve-and-run.sh DIR COMMAND [ARGS...]: serves DIR with Python's static HTTP server on
# 127.0.0.1 (a free port) while COMMAND runs, with every argument @URL@ replaced by the
# server's URL; exits with COMMAND's status. The server's log goes to DIR.log.
set -eu
dir=$1
shift
log=$dir.log
python3 -u -m http.server 0 --bind 127.0.0.1 --directory "$dir" >"$log" 2>&1 &
server=$!
trap 'kill "$server" 2>/dev/null || true; wait "$server" 2>/dev/null || true' EXIT
port=
tries=0
while [ -z "$port" ]; do
  port=$(sed -n 's/^Serving HTTP on 127\.0\.0\.1 port \([0-9]*\) .*/\1/p' "$log")
  [ -n "$port" ] && break
  tries=$((tries + 1))
  if [ "$tries" -gt 100 ] || ! kill -0 "$server" 2>/dev/null; then
    echo "serve-and-run.sh: the HTTP server did not start: $(cat "$log")" >&2
    exit 1
  fi
  sleep 0.1
done
url=http://127.0.0.1:$port/
for argument in "$@"; do
  shift
  if [ "$argument" = @URL@ ]; then set -- "$@" "$url"; else set -- "$@" "$argument"; fi
done
status=0
"$@" || status=$?
exit "$status"

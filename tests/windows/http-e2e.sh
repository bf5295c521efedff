#!/usr/bin/env bash
# The WinHTTP fetcher under Wine against a real nginx on 127.0.0.1, started
# here with the reference configuration (scripts/nginx-local): a web root of
# files of many sizes, one of several MiB and one of 16 MiB for the cancel.
# The test program reads the web root through Wine's Z: drive to compare what
# arrived byte for byte; nginx's access log then shows that the requests went
# over several kept-alive connections. A small server of our own breaks its
# answers (broken-http-server.py) for the failure cases.
# Usage: http-e2e.sh NGINX_LOCAL TEST_EXE WORK_FOLDER
set -euo pipefail
nginx_local=$1 test_exe=$2 work=$3
command -v wine >/dev/null || { echo "wine is missing" >&2; exit 1; }

rm -rf "$work"
mkdir -p "$work/webroot" "$work/nginx"
python3 - "$work/webroot" <<'PY'
import os, sys
root = sys.argv[1]
for i in range(200):
    size = 3 * 1024 * 1024 + 17 if i == 3 else (i * 7919) % (160 * 1024)
    path = os.path.join(root, "chunks", "%02x" % (i % 256), "%016x" % (i * 2654435761))
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as out:
        out.write(os.urandom(size))
os.makedirs(os.path.join(root, "chunks", "big"))
with open(os.path.join(root, "chunks", "big", "file"), "wb") as out:
    out.write(b"z" * (16 << 20))
PY
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')

nginx_pid="" broken_pid=""
stop_servers() {
  for pid in $nginx_pid $broken_pid; do kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null || true; done
  nginx_pid="" broken_pid=""
}
trap stop_servers EXIT
python3 "$(dirname "$0")/broken-http-server.py" >"$work/broken.out" 2>&1 &
broken_pid=$!
"$nginx_local" "$work/nginx" "$work/webroot" "$port" >"$work/nginx.out" 2>&1 &
nginx_pid=$!
for _ in $(seq 100); do
  (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break
  kill -0 "$nginx_pid" 2>/dev/null || { echo "nginx did not start:" >&2; cat "$work/nginx.out" "$work/nginx/error.log" >&2; exit 1; }
  sleep 0.1
done

broken_port=""
for _ in $(seq 100); do
  broken_port=$(sed -n 's/^listening on 127.0.0.1:\([0-9]*\)$/\1/p' "$work/broken.out")
  [ -n "$broken_port" ] && break
  sleep 0.1
done
[ -n "$broken_port" ] || { echo "the broken server did not start:" >&2; cat "$work/broken.out" >&2; exit 1; }

status=0
ZARN_HTTP_BROKEN_URL="http://127.0.0.1:$broken_port/" ZARN_HTTP_BASE_URL="http://127.0.0.1:$port/" ZARN_HTTP_WEBROOT="Z:$(realpath "$work/webroot")" \
  timeout 240 wine "$test_exe" </dev/null || status=$?
[ "$status" -eq 0 ] || { echo "FAIL: the fetcher's tests under Wine ended with $status" >&2; exit 1; }

# The many-files run (two rounds of 200) went over several connections, each reused.
connections=$(awk '/many-files/ { print $2 }' "$work/nginx/access.log" | sort -u | wc -l)
requests=$(grep -c 'many-files' "$work/nginx/access.log" || true)
echo "many-files: $requests requests over $connections connections"
[ "$requests" -eq 400 ] || { echo "FAIL: nginx logged $requests of the 400 requests" >&2; exit 1; }
[ "$connections" -ge 2 ] && [ "$connections" -le 8 ] ||
  { echo "FAIL: $connections connections (want 2 to 8: several in flight, kept alive)" >&2; exit 1; }
echo "WinHTTP fetcher under Wine against nginx: passed"

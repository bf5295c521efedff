#!/usr/bin/env bash
# The WinHTTP fetcher under Wine against a real nginx on 127.0.0.1, started
# here with the reference configuration (scripts/nginx-local): a web root of
# files of many sizes, one of several MiB and one of 16 MiB for the cancel.
# The test program reads the web root through Wine's Z: drive to compare what
# arrived byte for byte; nginx's access log then shows that the requests went
# over several kept-alive connections.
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

nginx_pid=""
stop_nginx() { [ -z "$nginx_pid" ] || { kill "$nginx_pid" 2>/dev/null; wait "$nginx_pid" 2>/dev/null || true; }; nginx_pid=""; }
trap stop_nginx EXIT
"$nginx_local" "$work/nginx" "$work/webroot" "$port" >"$work/nginx.out" 2>&1 &
nginx_pid=$!
for _ in $(seq 100); do
  (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break
  kill -0 "$nginx_pid" 2>/dev/null || { echo "nginx did not start:" >&2; cat "$work/nginx.out" "$work/nginx/error.log" >&2; exit 1; }
  sleep 0.1
done

status=0
ZARN_HTTP_BASE_URL="http://127.0.0.1:$port/" ZARN_HTTP_WEBROOT="Z:$(realpath "$work/webroot")" \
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

#!/usr/bin/env bash
# The Windows console launcher under Wine updating from an HTTP release: the
# Linux update server publishes a small game into a web root (http-release), a
# real nginx on 127.0.0.1 serves it (scripts/nginx-local), and a fresh install
# folder gets every file byte for byte (a non-ASCII name, an empty file, a
# large file of many chunks among them) through WinHTTP, in ranges of the
# release's pack, and the recording KoltGame.exe starts. A second run fetches
# nothing from the pack (nginx's access log says), nor does a release that
# renames the large file (made from the installed one). Then a release whose new
# pack is missing on the server ends in the numbered error with the old large
# file still in place.
# Usage: http-update-e2e.sh SERVER NGINX_LOCAL LAUNCHER_EXE GAME_EXE WORK_FOLDER
set -euo pipefail
server=$1 nginx_local=$2 launcher=$3 game=$4 work=$5
command -v wine >/dev/null || { echo "wine is missing" >&2; exit 1; }

rm -rf "$work"
published=$work/published web=$work/web install=$work/установка
mkdir -p "$published/Game/data" "$published/Game/карты" "$web" "$install/Game"
cp "$game" "$published/Game/KoltGame.exe"
echo "version 1" >"$published/Game/version.ini"
echo "north" >"$published/Game/карты/север.txt"
: >"$published/Game/data/empty.dat"
head -c 3000000 /dev/urandom >"$published/Game/data/big.pak"
# The player's language file (English), which the release does not hold.
printf '\0\0\0\0' >"$install/Game/lang.sav"

fail() { echo "FAIL: $*" >&2; echo "--- stdout"; cat "$work/out.txt"; echo "--- stderr"; cat "$work/err.txt"; exit 1; }
publish() {
  local release=()
  [ -f "$web/release.txt" ] || release=(--release 1)
  "$server" http-release --root "$published" --out "$web" "${release[@]}" >"$work/publish.log" 2>&1 ||
    { cat "$work/publish.log" >&2; exit 1; }
}
pack_requests() { grep -c '"GET /packs/' "$work/nginx/access.log" || true; }

publish
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
nginx_pid=""
stop_nginx() { [ -z "$nginx_pid" ] || { kill "$nginx_pid" 2>/dev/null; wait "$nginx_pid" 2>/dev/null || true; }; }
trap stop_nginx EXIT
"$nginx_local" "$work/nginx" "$web" "$port" >"$work/nginx.out" 2>&1 &
nginx_pid=$!
for _ in $(seq 100); do
  (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break
  kill -0 "$nginx_pid" 2>/dev/null || { echo "nginx did not start:" >&2; cat "$work/nginx.out" >&2; exit 1; }
  sleep 0.1
done

run_launcher() {  # sets status
  status=0
  (cd "$install" && timeout 120 wine "$launcher" --console --server "http://127.0.0.1:$port/" \
     >"$work/out.txt" 2>"$work/err.txt" </dev/null) || status=$?
}
wait_for_game() {
  for _ in $(seq 100); do [ -f "$install/Game/launch.txt" ] && return 0; sleep 0.1; done
  fail "the game was not started $1"
}

# First run: everything is installed and the game starts.
run_launcher
[ "$status" -eq 0 ] || fail "first run exit status $status"
wait_for_game "on the first run"
(cd "$published" && find Game -type f | sort) >"$work/want.txt"
(cd "$install" && find Game -type f ! -name launch.txt ! -name lang.sav | sort) >"$work/have.txt"
diff "$work/want.txt" "$work/have.txt" || fail "installed files differ from the published ones"
while read -r file; do
  cmp -s "$published/$file" "$install/$file" || fail "content of $file differs"
done <"$work/want.txt"
mapfile -t record <"$install/Game/launch.txt"
[ "${record[0]}" = 1 ] || fail "game got ${record[0]} arguments"
[[ "${record[2]}" =~ [\\/]установка[\\/]Game$ ]] || fail "game working folder '${record[2]}'"
# The chunks kept for a resumed run go once the update has landed.
[ ! -e "$install/zarn-staging" ] || fail "the chunk store is still there after the update landed"
first=$(pack_requests)
# 3 MB of chunks come in ranges of at most 2 MiB.
[ "$first" -ge 2 ] || fail "the first run made $first requests of the pack (the large file alone needs two)"

# Second run: nothing is fetched, the game starts again.
rm "$install/Game/launch.txt"
run_launcher
[ "$status" -eq 0 ] || fail "second run exit status $status"
[ "$(pack_requests)" -eq "$first" ] || fail "the second run made $(($(pack_requests) - first)) requests of packs"
wait_for_game "on the second run"

# A release that renames the large file: it is made from the installed one (the
# index kept at the last landing places its chunks), so no pack is asked for.
[ -f "$install/zarn-index" ] || fail "no index kept beside Game"
mv "$published/Game/data/big.pak" "$published/Game/data/moved.pak"
publish
rm "$install/Game/launch.txt"
run_launcher
[ "$status" -eq 0 ] || fail "the rename run's exit status $status"
[ "$(pack_requests)" -eq "$first" ] || fail "the renamed file made $(($(pack_requests) - first)) requests of packs"
cmp -s "$published/Game/data/moved.pak" "$install/Game/data/moved.pak" || fail "the renamed file differs"
wait_for_game "after the rename"
mv "$published/Game/data/moved.pak" "$published/Game/data/big.pak"
publish  # the old name again, still installed (an unsigned release leaves what it drops)

# A changed large file is published (its chunks in a new pack: nginx keeps the
# files it served open), and that pack goes missing from the web root.
(cd "$web" && find packs -name '*.pack' | sort) >"$work/packs-before.txt"
cp "$published/Game/data/big.pak" "$work/big-before.pak"
head -c 3000000 /dev/urandom >"$published/Game/data/big.pak"
publish
(cd "$web" && find packs -name '*.pack' | sort) | comm -13 "$work/packs-before.txt" - >"$work/packs-new.txt"
[ "$(wc -l <"$work/packs-new.txt")" -eq 1 ] || fail "the changed large file brought $(wc -l <"$work/packs-new.txt") new packs"
rm "$web/$(cat "$work/packs-new.txt")"
rm "$install/Game/launch.txt"
run_launcher
[ "$status" -eq 1 ] || fail "a missing pack: exit status $status"
grep -q 'Internal update error 2' "$work/err.txt" || fail "a missing pack: no numbered error"
cmp -s "$work/big-before.pak" "$install/Game/data/big.pak" || fail "a missing pack: the large file was replaced"
[ ! -f "$install/Game/launch.txt" ] || fail "a missing pack: the game was started"
echo "console launcher under Wine from an HTTP release: install, start, nothing-fetched run, rename and missing pack passed"

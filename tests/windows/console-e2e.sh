#!/usr/bin/env bash
# The Windows console launcher under Wine against the real Linux update server
# on 127.0.0.1: a fresh install folder (with a non-ASCII name) gets every file
# of a published game (a non-ASCII name among them too), the recording
# KoltGame.exe starts in Game with the launch number, and a second run
# downloads nothing. Then hostile lists (a traversal path, device names, a
# trailing dot, a name differing only in case) end in the numbered error with
# nothing written.
# The .exe is a windowed program: its status lines and exit codes reach the
# pipe all the same.
# Usage: console-e2e.sh SERVER LAUNCHER_EXE GAME_EXE WORK_FOLDER
set -euo pipefail
server=$1 launcher=$2 game=$3 work=$4
command -v wine >/dev/null || { echo "wine is missing" >&2; exit 1; }

rm -rf "$work"
mkdir -p "$work/published/Game/data" "$work/published/Game/карты" "$work/установка"
cp "$game" "$work/published/Game/KoltGame.exe"
echo "version 1" >"$work/published/Game/version.ini"
head -c 100000 /dev/urandom >"$work/published/Game/data/sounds.bin"
echo "north" >"$work/published/Game/карты/север.txt"
: >"$work/published/Game/data/empty.dat"

server_pid=""
stop_server() { [ -z "$server_pid" ] || { kill "$server_pid" 2>/dev/null; wait "$server_pid" 2>/dev/null || true; }; server_pid=""; }
trap stop_server EXIT
start_server() {
  "$server" --root "$1" --cache "$1.cache" --listen 127.0.0.1:0 >"$work/server.out" 2>"$work/server.log" &
  server_pid=$!
  for _ in $(seq 100); do
    port=$(sed -n 's/^listening on [^ ]*:\([0-9]*\) .*/\1/p' "$work/server.out")
    [ -n "$port" ] && return 0
    kill -0 "$server_pid" 2>/dev/null || break
    sleep 0.1
  done
  echo "the update server did not start:" >&2; cat "$work/server.log" >&2; exit 1
}
fail() { echo "FAIL: $*" >&2; echo "--- stdout"; cat "$work/out.txt"; echo "--- stderr"; cat "$work/err.txt"; exit 1; }
run_launcher() {  # folder; sets status
  status=0
  (cd "$1" && timeout 120 wine "$launcher" --console --server "127.0.0.1:$port" \
     >"$work/out.txt" 2>"$work/err.txt" </dev/null) || status=$?
}

# A windowed program still prints through a pipe: the usage, with the exit
# code of a bad command line.
status=0
timeout 60 wine "$launcher" --no-such-option >"$work/out.txt" 2>"$work/err.txt" </dev/null || status=$?
[ "$status" -eq 64 ] || fail "a bad option ended with status $status"
grep -q -- '--console' "$work/err.txt" || fail "a bad option printed no usage"

start_server "$work/published"
# The player's language file (English), which the server's list does not hold.
mkdir -p "$work/установка/Game"
printf '\0\0\0\0' >"$work/установка/Game/lang.sav"

# First run: everything is installed and the game starts.
run_launcher "$work/установка"
[ "$status" -eq 0 ] || fail "first run exit status $status"
# The game runs on after the launcher ends and writes its record through a
# temporary file: the folder is compared once the record is there.
for _ in $(seq 100); do [ -f "$work/установка/Game/launch.txt" ] && break; sleep 0.1; done
[ -f "$work/установка/Game/launch.txt" ] || fail "the game was not started"
(cd "$work/published" && find Game -type f | sort) >"$work/want.txt"
(cd "$work/установка" && find Game -type f ! -name launch.txt ! -name lang.sav | sort) >"$work/have.txt"
diff "$work/want.txt" "$work/have.txt" || fail "installed files differ from the published list"
while read -r file; do
  cmp -s "$work/published/$file" "$work/установка/$file" || fail "content of $file differs"
done <"$work/want.txt"
mapfile -t record <"$work/установка/Game/launch.txt"
[ "${record[0]}" = 1 ] || fail "game got ${record[0]} arguments"
[[ "${record[1]}" =~ ^1[0-9]{13}$ ]] || fail "launch number '${record[1]}'"
[[ "${record[2]}" =~ [\\/]установка[\\/]Game$ ]] || fail "game working folder '${record[2]}'"
grep -q 'Updating file' "$work/out.txt" || fail "first run reported no download"

# Second run: nothing to download, the game starts again.
rm "$work/установка/Game/launch.txt"
run_launcher "$work/установка"
[ "$status" -eq 0 ] || fail "second run exit status $status"
if grep -q 'Updating file' "$work/out.txt"; then fail "second run downloaded again"; fi
for _ in $(seq 100); do [ -f "$work/установка/Game/launch.txt" ] && break; sleep 0.1; done
[ -f "$work/установка/Game/launch.txt" ] || fail "the game was not started on the second run"
stop_server

# Hostile lists: a path that climbs out of the install folder, a device name,
# a trailing dot, a second name for one file. Each ends the run with the
# numbered error before anything is requested or written.
hostile=$(dirname "$0")/hostile-server.py
hostile_run() {  # paths of the list...
  rm -rf "$work/hostile"
  mkdir -p "$work/hostile/install/Game"
  printf '\0\0\0\0' >"$work/hostile/install/Game/lang.sav"
  python3 "$hostile" "$@" >"$work/server.out" 2>"$work/server.log" &
  server_pid=$!
  port=""
  for _ in $(seq 100); do
    port=$(sed -n 's/^listening on 127.0.0.1:\([0-9]*\)$/\1/p' "$work/server.out")
    [ -n "$port" ] && break
    sleep 0.1
  done
  [ -n "$port" ] || fail "the hostile server did not start"
  run_launcher "$work/hostile/install"
  wait "$server_pid" || true
  server_pid=""
}
# The harness itself: a good list gets its file requested.
hostile_run 'Game\version.ini'
grep -q '^request 65007' "$work/server.out" || fail "a good list got no request"
for bad in '..\outside.txt' 'Game\CON' 'Game\data\nul.txt' 'Game\x.' 'GAME\VERSION.INI'; do
  hostile_run 'Game\version.ini' "$bad"
  [ "$status" -eq 1 ] || fail "list with '$bad': exit status $status"
  grep -q 'Internal update error 1' "$work/err.txt" || fail "list with '$bad': no numbered error"
  grep -q '^request' "$work/server.out" && fail "list with '$bad': the launcher asked for a file"
  (cd "$work/hostile" && find . -mindepth 1 | sort) >"$work/left.txt"
  printf '%s\n' ./install ./install/Game ./install/Game/lang.sav | diff - "$work/left.txt" ||
    fail "list with '$bad': something was written"
done
echo "console launcher under Wine: install, start, no-op run and hostile lists passed"

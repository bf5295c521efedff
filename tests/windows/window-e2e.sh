#!/usr/bin/env bash
# The Windows launcher window under Wine, on an X server of its own (run it
# through tests/support/with-xvfb), against the real Linux update server on
# 127.0.0.1 and a local web server with the news page. While a file downloads
# (paced by --limit-rate) a picture of the window is taken from the X server and
# must show the skin, the Cancel button's bitmap, the status text and a partly
# filled progress bar with the whole update's figures on it; the mouse resting
# on Cancel shows its hover bitmap; a click on Cancel ends the launcher with
# status 0 before the game starts, its window first and its worker after it,
# and so does Escape. The news server must have been asked for /news/gamenews.html
# (Wine has no HTML engine to show it). Unpaced, the next run installs the rest
# and starts the game; with the server gone, the run ends in the error box,
# and the launcher ends once the box is closed. The pictures are kept as
# WORK_FOLDER/window-progress.png and window-hover.png.
# Usage: window-e2e.sh SERVER LAUNCHER_EXE GAME_EXE BITMAP_FOLDER NEWS_ROOT WORK_FOLDER
set -euo pipefail
server=$1 launcher=$2 game=$3 bitmaps=$4 news_root=$5 work=$6
here=$(cd "$(dirname "$0")" && pwd)
for tool in wine xdotool import python3; do
  command -v "$tool" >/dev/null || { echo "$tool is missing" >&2; exit 1; }
done
[ -n "${DISPLAY:-}" ] || { echo "no X server: run this through tests/support/with-xvfb" >&2; exit 1; }
# A Wine session of its own, begun on this X server: one desktop process serves
# every program of a session, and one begun by a program without a display
# (the console tests that run beside this one) lets no program make a window.
. "$here/../../scripts/wine-session" "$(dirname "$work")/wine-window"

rm -rf "$work"
mkdir -p "$work/published/Game" "$work/install/Game"
head -c 4000000 /dev/urandom >"$work/published/Game/big.bin"
echo "version 1" >"$work/published/Game/version.ini"
cp "$game" "$work/published/Game/KoltGame.exe"
printf '\0\0\0\0' >"$work/install/Game/lang.sav"

pids=()
launcher_pid=""
cleanup() {
  [ -z "$launcher_pid" ] || kill "$launcher_pid" 2>/dev/null || true
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  wine_session_stop
}
trap cleanup EXIT
wine_session_start
fail() {
  echo "FAIL: $*" >&2
  echo "--- launcher's report"; cat "$work/report.txt" 2>/dev/null || true
  echo "--- launcher's stderr"; tail -20 "$work/err.txt" 2>/dev/null || true
  exit 1
}
# The launcher's report, without the carriage returns of Windows' text mode.
report() { tr -d '\r' <"$work/report.txt"; }
wait_for() {  # tries, command...: polls every 0.1 s
  local tries=$1
  shift
  for _ in $(seq "$tries"); do "$@" && return 0; sleep 0.1; done
  return 1
}

"$server" --root "$work/published" --cache "$work/published.cache" --listen 127.0.0.1:0 \
  >"$work/server.out" 2>"$work/server.log" &
pids+=($!)
python3 -u -m http.server 0 --bind 127.0.0.1 --directory "$news_root" >"$work/news.out" 2>"$work/news.log" &
pids+=($!)
wait_for 100 grep -q '^listening on' "$work/server.out" || fail "the update server did not start"
wait_for 100 grep -q 'port [0-9]' "$work/news.out" || fail "the news server did not start"
port=$(sed -n 's/^listening on [^ ]*:\([0-9]*\) .*/\1/p' "$work/server.out")
news_port=$(sed -n 's/.* port \([0-9]*\) .*/\1/p' "$work/news.out")

start_launcher() {
  : >"$work/report.txt"
  (cd "$work/install" && exec wine "$launcher" --server "127.0.0.1:$port" --limit-rate 250K --report \
     --news "http://127.0.0.1:$news_port/news/gamenews.html" >"$work/report.txt" 2>"$work/err.txt" </dev/null) &
  launcher_pid=$!
  wait_for 600 downloading || fail "no download was reported"
  wait_for 100 find_window || fail "no window named ZARN"
}
downloading() {
  report | grep -q '^status Updating file' && return 0
  kill -0 "$launcher_pid" 2>/dev/null || fail "the launcher ended before it downloaded"
  return 1
}
window=""
find_window() { window=$(xdotool search --name '^ZARN$' 2>/dev/null | head -1); [ -n "$window" ]; }
# The launcher must end, with status 0, having started no game.
expect_cancelled() {  # how
  local status=0 ended=0
  for _ in $(seq 200); do
    kill -0 "$launcher_pid" 2>/dev/null || { ended=1; break; }
    sleep 0.1
  done
  [ "$ended" = 1 ] || fail "$1: the launcher did not end"
  wait "$launcher_pid" || status=$?
  launcher_pid=""
  [ "$status" -eq 0 ] || fail "$1: the launcher ended with status $status"
  report | grep -q '^cancel$' || fail "$1: the window did not report Cancel"
  if report | grep -q '^game-started'; then fail "$1: the game was started although the update was cancelled"; fi
  # The window goes first; the worker, which may be in a long step, after it.
  local order
  order=$(report | grep -E '^(cancel|window-closed|worker-stopped)$' | tr '\n' ' ')
  [ "$order" = "cancel window-closed worker-stopped " ] || fail "$1: the window and the worker ended as: $order"
}

start_launcher
# The picture, taken until the bar shows part of a file (at most a few tries).
look() {  # state
  import -window "$window" -depth 8 "ppm:$work/window.ppm" 2>"$work/import.log" &&
    python3 "$here/check-window-picture.py" "$work/window.ppm" "$work/report.txt" "$bitmaps" "$1" \
      "$work/window.png" >"$work/picture.txt"
}
# The whole update's figures, as the Qt window shows them (English here).
wait_for 100 eval "report | grep -q '^overall [0-9.,]* of [0-9.,]* MB'" || fail "the window shows no figures of the whole update"
wait_for 10 look progress || { cat "$work/picture.txt" "$work/import.log" >&2; fail "the window does not look right"; }
cp "$work/window.png" "$work/window-progress.png"
echo "window picture: $work/window-progress.png"

read -r x y w h < <(report | sed -n 's/^control cancel-button //p')
xdotool mousemove --window "$window" $((x + w / 2)) $((y + h / 2))
wait_for 10 look hot || { cat "$work/picture.txt" >&2; fail "the Cancel button shows no hover"; }
cp "$work/window.png" "$work/window-hover.png"
xdotool click 1
expect_cancelled "a click on Cancel"

# Escape does what the button does (the file under way is not kept).
start_launcher
# Under load the window may not take the focus yet (X answers BadMatch): tried again.
wait_for 50 xdotool windowfocus --sync "$window" key Escape 2>/dev/null || fail "Escape could not be sent"
expect_cancelled "Escape"
report | grep -q '^news requested$' || fail "the news pane was not navigated"
grep -q '"GET /news/gamenews.html HTTP' "$work/news.log" || fail "the news server was not asked for the page"

# Unpaced: the rest is installed, the game starts in Game with its launch
# number, and the launcher ends with status 0.
: >"$work/report.txt"
status=0
(cd "$work/install" && timeout 120 wine "$launcher" --server "127.0.0.1:$port" --report \
   --news "http://127.0.0.1:$news_port/news/gamenews.html" >"$work/report.txt" 2>"$work/err.txt" </dev/null) ||
  status=$?
[ "$status" -eq 0 ] || fail "the full run ended with status $status"
report | grep -q '^game-started$' || fail "the full run did not start the game"
wait_for 100 test -f "$work/install/Game/launch.txt" || fail "the game did not record its start"
mapfile -t record < <(tr -d '\r' <"$work/install/Game/launch.txt")
[ "${record[0]}" = 1 ] && [[ "${record[1]}" =~ ^1[0-9]{13}$ ]] && [[ "${record[2]}" =~ [\\/]install[\\/]Game$ ]] ||
  fail "the game was started as: ${record[*]}"
for file in big.bin version.ini KoltGame.exe; do
  cmp -s "$work/published/Game/$file" "$work/install/Game/$file" || fail "Game/$file was not installed whole"
done

# The server gone: the error box names the failure, the status line says
# Error, and closing the box ends the launcher.
kill "${pids[0]}"
wait "${pids[0]}" 2>/dev/null || true
: >"$work/report.txt"
(cd "$work/install" && exec wine "$launcher" --server "127.0.0.1:$port" --report \
   --news "http://127.0.0.1:$news_port/news/gamenews.html" >"$work/report.txt" 2>"$work/err.txt" </dev/null) &
launcher_pid=$!
box=""
find_box() { box=$(xdotool search --name '^ZarnLauncher$' 2>/dev/null | head -1); [ -n "$box" ]; }
wait_for 300 find_box || fail "no error box"
report | grep -q '^error ' || fail "the window reported no error"
wait_for 50 xdotool windowfocus --sync "$box" key Return 2>/dev/null || fail "the error box could not be closed"
status=0
for _ in $(seq 200); do kill -0 "$launcher_pid" 2>/dev/null || break; sleep 0.1; done
kill -0 "$launcher_pid" 2>/dev/null && fail "the launcher did not end after its error box was closed"
wait "$launcher_pid" || status=$?
launcher_pid=""
[ "$status" -eq 0 ] || fail "the launcher ended with status $status after the error box"
echo "launcher window under Wine: skin, progress, status, hover, news request, Cancel, Escape, game start and error box passed"

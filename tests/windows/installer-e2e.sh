#!/usr/bin/env bash
# ZarnLauncher-Setup.exe under Wine, in a Wine prefix of its own (a player's
# fresh account): the silent install (/S) puts the launcher into the player's
# programs folder, with a Start-menu shortcut and an entry in the list of
# installed apps; the installed launcher, started in its folder as the shortcut
# starts it, installs the published game from the real Linux update server on
# 127.0.0.1 and starts it; the silent uninstall removes the launcher, its
# shortcut and its entry, and keeps the game folder (the player's saves).
# Usage: installer-e2e.sh SERVER SETUP_EXE GAME_EXE WORK_FOLDER
set -euo pipefail
server=$1 setup=$2 game=$3 work=$4
here=$(cd "$(dirname "$0")" && pwd)
command -v wine >/dev/null || { echo "wine is missing" >&2; exit 1; }

rm -rf "$work"
mkdir -p "$work/published/Game"
cp "$game" "$work/published/Game/KoltGame.exe"
echo "version 1" >"$work/published/Game/version.ini"
head -c 50000 /dev/urandom >"$work/published/Game/data.bin"

. "$here/../../scripts/wine-session" "$work/wine"
server_pid=""
cleanup() {
  [ -z "$server_pid" ] || { kill "$server_pid" 2>/dev/null; wait "$server_pid" 2>/dev/null || true; }
  wine_session_stop
}
trap cleanup EXIT
wine_session_start
fail() { echo "FAIL: $*" >&2; for f in out err; do echo "--- $f"; cat "$work/$f.txt" 2>/dev/null || true; done; exit 1; }
wait_for() {  # tries, command...: polls every 0.1 s
  local tries=$1
  shift
  for _ in $(seq "$tries"); do "$@" && return 0; sleep 0.1; done
  return 1
}
# A folder of the player's account, as a Linux path.
account_folder() { winepath -u "$(wine cmd /c echo "%$1%" 2>/dev/null | tr -d '\r')" 2>/dev/null; }
uninstall_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\ZarnLauncher'

timeout 300 wine "$setup" /S </dev/null >"$work/out.txt" 2>"$work/err.txt" || fail "the silent install failed ($?)"
programs=$(account_folder LOCALAPPDATA)/Programs/ZarnLauncher
shortcut="$(account_folder APPDATA)/Microsoft/Windows/Start Menu/Programs/ZarnLauncher.lnk"
[ -f "$programs/ZarnLauncher.exe" ] || fail "no ZarnLauncher.exe in $programs"
cmp -s "$programs/ZarnLauncher.exe" "$(dirname "$setup")/ZarnLauncher.exe" || fail "the installed launcher is not the one built"
[ -f "$programs/Uninstall.exe" ] || fail "no uninstaller in $programs"
[ -f "$shortcut" ] || fail "no Start-menu shortcut at $shortcut"
wine reg query "$uninstall_key" >"$work/entry.txt" 2>/dev/null || fail "no entry in the list of installed apps"
for value in DisplayName DisplayIcon UninstallString QuietUninstallString; do
  grep -q "$value" "$work/entry.txt" || fail "the uninstall entry has no $value"
done

# The installed launcher brings the game in and starts it.
"$server" --root "$work/published" --cache "$work/published.cache" --listen 127.0.0.1:0 \
  >"$work/server.out" 2>"$work/server.log" &
server_pid=$!
wait_for 100 grep -q '^listening on' "$work/server.out" || fail "the update server did not start"
port=$(sed -n 's/^listening on [^ ]*:\([0-9]*\) .*/\1/p' "$work/server.out")
status=0
(cd "$programs" && timeout 120 wine ./ZarnLauncher.exe --console --server "127.0.0.1:$port" \
   >"$work/out.txt" 2>"$work/err.txt" </dev/null) || status=$?
[ "$status" -eq 0 ] || fail "the installed launcher ended with status $status"
wait_for 100 test -f "$programs/Game/launch.txt" || fail "the installed launcher did not start the game"
for file in KoltGame.exe version.ini data.bin; do
  cmp -s "$work/published/Game/$file" "$programs/Game/$file" || fail "Game/$file was not installed whole"
done

# The uninstaller copies itself away and returns at once: its work is awaited.
timeout 120 wine "$programs/Uninstall.exe" /S </dev/null >"$work/out.txt" 2>"$work/err.txt" ||
  fail "the silent uninstall failed ($?)"
gone() { [ ! -e "$programs/ZarnLauncher.exe" ] && [ ! -e "$programs/Uninstall.exe" ] && [ ! -e "$shortcut" ]; }
wait_for 300 gone || fail "the uninstaller left the launcher, its uninstaller or the shortcut"
entry_gone() { ! wine reg query "$uninstall_key" >/dev/null 2>&1; }
wait_for 50 entry_gone || fail "the uninstall entry is still there"
for file in KoltGame.exe version.ini data.bin; do
  cmp -s "$work/published/Game/$file" "$programs/Game/$file" || fail "the silent uninstall did not keep Game/$file"
done
echo "installer under Wine: silent install, shortcut, uninstall entry, game installed by the installed launcher, silent uninstall keeping the game passed"

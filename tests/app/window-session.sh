#!/bin/sh
# Runs inside an X session (tests/support/with-xvfb): starts a program and, once its window
# named TITLE is on screen, describes that window as the X server sees it:
# xwininfo's geometry and map state, and the hints that ask window managers
# for no frame. Exits with the program's status.
# Usage: window-session.sh TITLE PROGRAM [ARGUMENT...]
title=$1
shift
"$@" &
pid=$!
tries=0
while kill -0 "$pid" 2>/dev/null && [ "$tries" -lt 1200 ]; do
  if xwininfo -name "$title" 2>/dev/null | grep -q 'Map State: IsViewable'; then
    xwininfo -name "$title"
    xprop -name "$title" _MOTIF_WM_HINTS _NET_WM_WINDOW_TYPE WM_CLASS
    break
  fi
  sleep 0.05
  tries=$((tries + 1))
done
wait "$pid"

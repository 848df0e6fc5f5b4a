#!/bin/sh
# Runs a command on an X server of its own (Xvfb), under openbox with --wm, and ends the server
# (and the window manager) when the command ends; the command's exit status is this script's.
#
# The server picks a free display number itself (-displayfd) and writes it to a file that is
# waited for, so runs started at the same moment never reach for the same number. (xvfb-run -a
# can: it guesses a number from the lock files, and it waits for the server's ready signal with
# a `wait` that hangs for good when the signal comes before the wait starts, as it does now and
# then on a loaded machine.)
#
# Usage: with-display.sh [--wm] [--screen WxHxD] command [argument...]
set -u
wm=
screen=1920x1080x24
while [ $# -gt 0 ]; do
  case $1 in
    --wm) wm=1; shift ;;
    --screen) screen=$2; shift 2 ;;
    --) shift; break ;;
    *) break ;;
  esac
done
[ $# -gt 0 ] || { echo "usage: $0 [--wm] [--screen WxHxD] command [argument...]" >&2; exit 2; }

scratch=$(mktemp -d)
server=
manager=
cleanup() {
  [ -n "$manager" ] && kill "$manager" 2>/dev/null
  [ -n "$server" ] && kill "$server" 2>/dev/null
  rm -rf "$scratch"
}
trap cleanup EXIT
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM

# Each wait below has a backstop far beyond a start on a loaded machine, and says what it was
# waiting for when it gives up, so that a caller's time limit never meets a silent script.
backstop=120
waited_out() { [ "$(( $(date +%s) - started ))" -ge "$backstop" ]; }

# -noreset: by default the server resets when its last client leaves, and a connection made
# during the reset fails. The check below for openbox is such a client: under load it can connect
# and leave before openbox has connected, and openbox then fails to open the display.
Xvfb -displayfd 5 -screen 0 "$screen" -nolisten tcp -noreset 5>"$scratch/number" 2>"$scratch/server.log" &
server=$!
started=$(date +%s)
until [ -s "$scratch/number" ]; do
  if ! kill -0 "$server" 2>/dev/null; then
    echo "Xvfb did not start:" >&2
    cat "$scratch/server.log" >&2
    exit 1
  fi
  if waited_out; then
    echo "Xvfb named no display within ${backstop} s; its output:" >&2
    cat "$scratch/server.log" >&2
    exit 1
  fi
  sleep 0.05
done
DISPLAY=:$(cat "$scratch/number")
export DISPLAY
unset XAUTHORITY

if [ -n "$wm" ]; then
  openbox >"$scratch/manager.log" 2>&1 &
  manager=$!
  started=$(date +%s)
  # The command starts once openbox has taken the screen (it names its check window then).
  until xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id"; do
    if ! kill -0 "$manager" 2>/dev/null; then
      echo "openbox did not start; its output:" >&2
      cat "$scratch/manager.log" >&2
      echo "the X server's output:" >&2
      cat "$scratch/server.log" >&2
      exit 1
    fi
    if waited_out; then
      echo "openbox did not take the screen within ${backstop} s; its output:" >&2
      cat "$scratch/manager.log" >&2
      exit 1
    fi
    sleep 0.05
  done
fi
# Gone before the command starts: a run killed outright (its whole process group, as the tests
# end theirs) leaves no folder behind. The server and openbox keep writing their logs to the
# unlinked files.
rm -rf "$scratch"

"$@"

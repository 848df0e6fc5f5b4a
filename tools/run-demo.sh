#!/usr/bin/env bash
# Runs the terminal for a look at it.
#   tools/run-demo.sh            against the stand-in vendor site (tests/support/vendor-server.mjs)
#                                on loopback, with a throwaway certificate; the site stops when the
#                                terminal ends
#   tools/run-demo.sh --vendor   against the configured vendor site, without the stand-in
# With a display the terminal opens its windows there; without one it runs headless and this
# script prints where to watch it (the browser's DevTools address).
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${VORNAK_BUILD_DIR:-build}
terminal="$build_dir/vornak-plotmere"
if [ ! -x "$terminal" ]; then
  echo "run-demo: $terminal is missing; build first (tools/build.sh)" >&2
  exit 1
fi

# A free loopback port for the headless browser's DevTools.
free_port() {
  node -e 'const s = require("net").createServer().listen(0, "127.0.0.1", () => { console.log(s.address().port); s.close(); });'
}

# The browser's own error log (mostly a desktop bus this machine may not run) stays out of the
# way; a --log-level in VORNAK_ADDITIONAL_BROWSER_ARGUMENTS comes later and wins.
quiet="--log-level=3"
browser_args=""
headless_note() {
  if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    local port
    port=$(free_port)
    browser_args="$browser_args --remote-debugging-port=$port"
    echo "run-demo: no display, so the terminal runs headless. Watch its windows through the browser's"
    echo "  DevTools at http://127.0.0.1:$port (the list of windows: http://127.0.0.1:$port/json), or from"
    echo "  another Chromium's chrome://inspect with 127.0.0.1:$port as a target. To see them on screen,"
    echo "  run this script on a desktop."
  fi
}

if [ "${1:-}" = "--vendor" ]; then
  shift
  headless_note
  VORNAK_ADDITIONAL_BROWSER_ARGUMENTS="$quiet ${VORNAK_ADDITIONAL_BROWSER_ARGUMENTS:-}$browser_args" exec "$terminal" "$@"
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/vornak-demo-XXXXXX")
server_pid=""
terminal_pid=""
cleanup() {
  if [ -n "$terminal_pid" ]; then kill "$terminal_pid" 2>/dev/null || true; wait "$terminal_pid" 2>/dev/null || true; fi
  if [ -n "$server_pid" ]; then kill "$server_pid" 2>/dev/null || true; wait "$server_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

node tests/support/vendor-server.mjs --port 0 --cert-dir "$work/cert" >"$work/server.json" 2>"$work/server.log" &
server_pid=$!
for _ in $(seq 1 100); do
  [ -s "$work/server.json" ] && break
  if ! kill -0 "$server_pid" 2>/dev/null; then
    echo "run-demo: the stand-in vendor site did not start:" >&2
    cat "$work/server.log" >&2
    exit 1
  fi
  sleep 0.1
done
# The switches that send the vendor's names to the stand-in and trust its certificate alone. Its
# loopback address counts as a public one, as the vendor's real site is: the browser refuses
# requests from local pages to loopback addresses otherwise.
browser_args=$(node -e '
  const s = JSON.parse(require("fs").readFileSync(process.argv[1], "utf8"));
  const [rules, spki] = s.browserArgs;
  console.log(`"${rules}" ${spki} --ip-address-space-overrides=127.0.0.1:${s.port}=public`);
' "$work/server.json")
port=$(node -e 'console.log(JSON.parse(require("fs").readFileSync(process.argv[1], "utf8")).port)' "$work/server.json")
echo "run-demo: stand-in vendor site on https://127.0.0.1:$port (serving vornak.example and app.vornak.example)"
headless_note

# The terminal runs in the background so that a signal to this script ends it too (cleanup).
VORNAK_ADDITIONAL_BROWSER_ARGUMENTS="$quiet ${VORNAK_ADDITIONAL_BROWSER_ARGUMENTS:-} $browser_args" "$terminal" "$@" &
terminal_pid=$!
status=0
wait "$terminal_pid" || status=$?
terminal_pid=""
exit "$status"

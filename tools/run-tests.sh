#!/usr/bin/env bash
# Runs every test (C++ unit tests, page tests in headless Chromium, end-to-end runs of the real
# programs) through CTest; its summary line ends the output and its exit code is the result.
# Build them first (tools/build.sh tests).
#
# CTest runs tests side by side on twice as many slots as the machine has cores: a test that
# drives a browser counts as two (PROCESSORS), so at most one browser per core runs at a time,
# and unit tests fill the slots in between. Browser tests spend much of their time waiting on
# the browser, so a core carries one of them and a unit test well.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${VORNAK_BUILD_DIR:-build}
slots=$((2 * $(nproc)))
# Tests that need an X display get a private one.
if [ -z "${DISPLAY:-}" ] && command -v Xvfb >/dev/null; then
  exec tools/with-display.sh ctest --test-dir "$build_dir" --output-on-failure -j"$slots" "$@"
fi
exec ctest --test-dir "$build_dir" --output-on-failure -j"$slots" "$@"

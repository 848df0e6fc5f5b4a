#!/usr/bin/env bash
# Runs every test (C++ unit tests, page tests in headless Chromium, end-to-end runs of the real
# programs) through CTest; its summary line ends the output and its exit code is the result.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${VORNAK_BUILD_DIR:-build}
# Tests that need an X display get a private one.
if [ -z "${DISPLAY:-}" ] && command -v Xvfb >/dev/null; then
  exec xvfb-run -a -s "-screen 0 1920x1080x24" ctest --test-dir "$build_dir" --output-on-failure -j"$(nproc)" "$@"
fi
exec ctest --test-dir "$build_dir" --output-on-failure -j"$(nproc)" "$@"

#!/usr/bin/env bash
# The README's two commands:
#   tools/dev.sh run   install what is missing, build, start the demo vendor server and the terminal
#   tools/dev.sh test  install what is missing, build, run every test
set -euo pipefail
cd "$(dirname "$0")/.."
cmd=${1:-}
case "$cmd" in
  run)
    tools/install-deps.sh
    tools/build.sh
    exec tools/run-demo.sh
    ;;
  test)
    tools/install-deps.sh
    tools/build.sh
    exec tools/run-tests.sh
    ;;
  *)
    echo "usage: tools/dev.sh run|test" >&2
    exit 2
    ;;
esac

#!/usr/bin/env bash
# The README's two commands:
#   tools/dev.sh run   install what is missing, build the programs, start the demo vendor server
#                      and the terminal
#   tools/dev.sh test  install what is missing, build the programs and everything else (tests,
#                      benchmarks), run every test
set -euo pipefail
cd "$(dirname "$0")/.."
cmd=${1:-}
case "$cmd" in
  run)
    echo "dev: checking the Debian and npm packages (tools/install-deps.sh)"
    tools/install-deps.sh
    tools/build.sh programs
    exec tools/run-demo.sh
    ;;
  test)
    echo "dev: checking the Debian and npm packages (tools/install-deps.sh)"
    tools/install-deps.sh
    tools/build.sh everything
    exec tools/run-tests.sh
    ;;
  *)
    echo "usage: tools/dev.sh run|test" >&2
    exit 2
    ;;
esac

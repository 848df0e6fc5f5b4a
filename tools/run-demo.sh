#!/usr/bin/env bash
# Starts the terminal. Filled in once the demo vendor server exists.
set -euo pipefail
cd "$(dirname "$0")/.."
exec build/vornak-plotmere "$@"

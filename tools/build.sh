#!/usr/bin/env bash
# Configures and builds everything (programs, Setup.exe, tests, benchmarks) into build/.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${VORNAK_BUILD_DIR:-build}
cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVORNAK_WERROR=ON >/dev/null
cmake --build "$build_dir" -j"$(nproc)"

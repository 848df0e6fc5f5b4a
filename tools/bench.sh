#!/usr/bin/env bash
# Builds and runs every benchmark and prints its figures. Not part of the test command.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/build.sh benchmarks
build_dir=${VORNAK_BUILD_DIR:-build}
shopt -s nullglob
ran=0
for b in "$build_dir"/bench/*/bench_* bench/*.bench.sh bench/*.bench.mjs; do
  [ -x "$b" ] || [[ "$b" == *.mjs ]] || continue
  echo "== ${b##*/}"
  case "$b" in
    *.mjs) node "$b" ;;
    *) "$b" ;;
  esac
  ran=$((ran + 1))
done
echo "benchmarks run: $ran"

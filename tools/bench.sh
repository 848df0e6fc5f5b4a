#!/usr/bin/env bash
# Builds and runs every benchmark and prints its figures. Not part of the test command.
# Settings reach the benchmarks through the environment; VORNAK_BENCH_BUNDLE_LARGE=1 makes the
# bundle benchmark extract a Setup.exe of about 1 GiB (2 GiB decoded) instead of about 100 MB.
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

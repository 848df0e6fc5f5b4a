#!/usr/bin/env bash
# Configures and builds into build/ (or $VORNAK_BUILD_DIR), one line per phase. The compiler's
# output goes to <build>/build.log; when a phase fails, its errors are shown in full.
#   tools/build.sh             the two programs and Setup.exe (what tools/run-demo.sh runs)
#   tools/build.sh tests       those, and every test program (what tools/run-tests.sh runs)
#   tools/build.sh benchmarks  those, and the benchmarks (what tools/bench.sh runs)
#   tools/build.sh everything  all of it
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${VORNAK_BUILD_DIR:-build}
what=${1:-programs}
case "$what" in
  programs) targets=(all) ;;
  tests) targets=(all vornak_tests) ;;
  benchmarks) targets=(all vornak_benchmarks) ;;
  everything) targets=(all vornak_tests vornak_benchmarks) ;;
  *) echo "usage: tools/build.sh [programs|tests|benchmarks|everything]" >&2; exit 2 ;;
esac
jobs=$(nproc)
mkdir -p "$build_dir"
log="$build_dir/build.log"
: >"$log"

declare -A phase_name=(
  [all]="the terminal, the setup wizard and Setup.exe"
  [vornak_tests]="the test programs"
  [vornak_benchmarks]="the benchmarks"
)

# Runs one phase with its output in the log; on failure shows what the compiler and the tools
# said (every line but the progress lines) and stops.
phase() {
  local title=$1
  shift
  local start=$SECONDS from
  printf 'build: %s ...' "$title"
  echo "== $title: $*" >>"$log"
  from=$(($(wc -l <"$log") + 1))
  if "$@" >>"$log" 2>&1; then
    printf ' done (%dm%02ds)\n' $(((SECONDS - start) / 60)) $(((SECONDS - start) % 60))
  else
    printf ' failed\n'
    tail -n +"$from" "$log" | grep -vE \
      '^\[ *[0-9]+%\] (Building|Linking|Built target|Generating|Compressing|Packing|Running)|^Scanning dependencies|^Consolidate compiler|^g?make\[[0-9]+\]: (Entering|Leaving)' >&2 || true
    echo "build: the whole output is in $log" >&2
    exit 1
  fi
}

phase "configuring ($build_dir)" cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVORNAK_WERROR=ON
for target in "${targets[@]}"; do
  phase "building ${phase_name[$target]} ($jobs jobs)" cmake --build "$build_dir" --target "$target" -j"$jobs"
done

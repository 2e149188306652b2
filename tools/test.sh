#!/usr/bin/env bash
# Installs what is missing, then configures, builds and runs the whole test suite.
#   tools/test.sh            ordinary build (build/)
#   tools/test.sh address    AddressSanitizer + UndefinedBehaviorSanitizer (build-address/)
#   tools/test.sh thread     ThreadSanitizer (build-thread/)
#   ... repeat N             after any of these: runs the suite N times in a row and
#                            stops at the first run that fails, e.g. `tools/test.sh
#                            repeat 5` or `tools/test.sh thread repeat 3`
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup.sh

sanitizer=""
runs=1
while [ $# -gt 0 ]; do
  case "$1" in
    address|thread) sanitizer="$1"; shift ;;
    repeat)
      runs="${2:-}"
      if ! [[ "$runs" =~ ^[1-9][0-9]*$ ]]; then
        echo "repeat takes a count of runs, e.g. repeat 5" >&2; exit 2
      fi
      shift 2 ;;
    *) echo "usage: tools/test.sh [address|thread] [repeat N]" >&2; exit 2 ;;
  esac
done
dir="build${sanitizer:+-$sanitizer}"
extra=()
if [ -n "$sanitizer" ]; then
  # The sanitizer runs cover the library, the programs and their tests; the
  # benchmarks are built once, in the ordinary run.
  extra+=(-DTMC_BUILD_BENCH=OFF)
fi

cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTMC_SANITIZE="$sanitizer" "${extra[@]}"
cmake --build "$dir"

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
export TSAN_OPTIONS="${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}"
for ((run = 1; run <= runs; run++)); do
  if [ "$runs" -gt 1 ]; then echo "== run $run of $runs"; fi
  if ! ctest --test-dir "$dir" --output-on-failure -j2; then
    echo "run $run of $runs failed" >&2
    exit 1
  fi
done
if [ "$runs" -gt 1 ]; then echo "== all $runs runs passed"; fi

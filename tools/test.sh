#!/usr/bin/env bash
# Installs what is missing, then configures, builds and runs the whole test suite.
#   tools/test.sh            ordinary build (build/)
#   tools/test.sh address    AddressSanitizer + UndefinedBehaviorSanitizer (build-address/)
#   tools/test.sh thread     ThreadSanitizer (build-thread/)
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup.sh

sanitizer="${1:-}"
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
ctest --test-dir "$dir" --output-on-failure -j2

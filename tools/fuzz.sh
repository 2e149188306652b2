#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and AddressSanitizer + UBSan, writes
# the seed corpora with our Kel and Rvf writers, and runs each target for
# SECONDS (default 30 each). Exits non-zero when a target finds a crash, a leak or a
# hang.
#   tools/fuzz.sh [SECONDS] [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-30}"
dir="${2:-build-fuzz}"

cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DTMC_FUZZ=ON -DTMC_SANITIZE=address -DTMC_BUILD_APP=OFF -DTMC_BUILD_BENCH=OFF -DBUILD_TESTING=OFF
cmake --build "$dir" --target fuzz_kel_format fuzz_kel_reader fuzz_kel_seeds \
  fuzz_rvf_format fuzz_rvf_reader fuzz_rvf_recognition fuzz_rvf_seeds

rm -rf "$dir/fuzz/seeds" "$dir/fuzz/rvf-seeds"
"$dir/fuzz/fuzz_kel_seeds" "$dir/fuzz/seeds"
"$dir/fuzz/fuzz_rvf_seeds" "$dir/fuzz/rvf-seeds"

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
status=0
for target in fuzz_kel_format fuzz_kel_reader fuzz_rvf_format fuzz_rvf_reader fuzz_rvf_recognition; do
  corpus="$dir/fuzz/corpus-$target"
  case "$target" in
    fuzz_rvf_*) seeds="$dir/fuzz/rvf-seeds" ;;
    *) seeds="$dir/fuzz/seeds" ;;
  esac
  mkdir -p "$corpus"
  echo "== $target for ${seconds}s"
  # -timeout: one input taking longer than this is a hang and fails the run.
  if ! "$dir/fuzz/$target" "$corpus" "$seeds" -max_total_time="$seconds" -timeout=15 \
       -max_len=65536 -print_final_stats=1 -artifact_prefix="$dir/fuzz/$target-"; then
    echo "$target: FAILED (artifacts in $dir/fuzz/)" >&2
    status=1
  fi
done
exit $status

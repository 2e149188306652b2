#!/usr/bin/env bash
# Stores anew the packet dumps of the reference conversions (tests/golden/dumps/)
# after an intended change of what the output writes:
#   tools/refresh-dumps.sh [BUILD_DIR]     (default build/, as tools/test.sh makes it)
# Builds the tests, runs every case that compares with a stored dump with
# TMC_REFRESH_DUMPS=1 (each then writes its dump instead of comparing), and
# shows what changed. Review the difference before committing it: each line
# is one packet (stream, pts, dts, duration, flags, size, MD5 of the payload).
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build}"
if [ ! -f "$build/CMakeCache.txt" ]; then
  bash tools/setup.sh
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
fi
tests=(tests/kel/kel_e2e_test tests/rvf/rvf_e2e_test tests/golden/golden_test)
cmake --build "$build" --target "${tests[@]##*/}"
export TMC_REFRESH_DUMPS=1
export TMC_TEST_OUTPUT="$PWD/$build/test-output"
for test in "${tests[@]}"; do
  "$build/$test" --gtest_filter='*MatchesTheStoredPacketDumps*' --gtest_brief=1
done
git status --short tests/golden/dumps
git diff --stat tests/golden/dumps

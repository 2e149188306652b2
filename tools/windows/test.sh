#!/usr/bin/env bash
# Tests the Windows build under Wine: test.sh BUILD-DIR FFMPEG-PREFIX
#  1. the unit suites that need no Linux tool, as Windows programs (CTest in
#     BUILD-DIR, each run through wine);
#  2. end to end: the Windows command-line program converts the bundled
#     samples and ordinary inputs made here with ffmpeg into MP4, Matroska and
#     AVI; the Linux build converts the same inputs, and Linux's ffprobe must
#     find every video and subtitle packet equal (payload hash, times, flags),
#     the same files, streams and recording dates, and the same result lines.
#     Sound may differ: the AAC encoder rounds differently with each build.
# TMC_WINDOWS_COMPARE=0 runs step 1 only.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/common.sh"
build=$1 ffmpeg=$2
root=$(pwd)

tmc_wine_prefix
# The programs find the DLLs beside them (the packed set).
cp "$build"/package/*/bin/*.dll "$build/bin/"

# 1. Unit suites.
# (built by tools/windows.sh with the library; here only when out of date)
nice -n 10 cmake --build "$build" -j "${TMC_JOBS:-2}" --target \
  core_test platform_test frontend_test recording_date_rules_test subtitle_renderer_test
ctest --test-dir "$build" --output-on-failure -j2

# 2. End to end against the Linux build.
[ "${TMC_WINDOWS_COMPARE:-1}" = 1 ] || exit 0
linux=${TMC_LINUX_BUILD:-build}
if [ ! -x "$linux/cli/telvan-medra-converter-cli" ]; then
  cmake -S . -B "$linux" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  nice -n 10 cmake --build "$linux" --target telvan-medra-converter-cli
fi
bash "$here/compare.sh" "$linux/cli/telvan-medra-converter-cli" "$build/bin/telvan-medra-converter-cli.exe" \
  "$build/e2e"

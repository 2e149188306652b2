#!/usr/bin/env bash
# Builds the Windows version on this Debian machine and packs it:
#   tools/windows.sh          the library (DLL, import library, header) and the
#                             command-line program, packed into
#                             dist/telvan-medra-converter-VERSION-windows-x64.zip
#   tools/windows.sh test     the same, then the unit suites and the end-to-end
#                             comparison with the Linux build, under Wine
#   tools/windows.sh prepare  all that `test` builds (FFmpeg, GoogleTest and
#                             the Wine prefix when not cached, the project and
#                             its test programs), nothing run: CI does it at
#                             the lowest priority while the Linux steps run
# Installs what is missing (MinGW-w64, NASM, Wine, zip, and a deb-src entry
# for the suites the machine already uses), cross-builds FFmpeg and GoogleTest
# from Debian's source packages once per version and component list
# (cached in ~/.cache/telvan-medra-converter, or $TMC_WINDOWS_CACHE), then
# the project with cmake/mingw-w64-x86_64.cmake into build-windows/.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
. tools/windows/common.sh

mode=${1:-package}
case $mode in
  package|test|prepare) ;;
  *) echo "usage: tools/windows.sh [test|prepare]" >&2; exit 2 ;;
esac

bash tools/windows/setup.sh

# How long each step took, for the CI's time budget.
step() { echo "[windows.sh] $1 after $SECONDS s" >&2; }

export CMAKE_CXX_COMPILER_LAUNCHER=${CMAKE_CXX_COMPILER_LAUNCHER-$(tmc_launcher)}
export CMAKE_C_COMPILER_LAUNCHER=${CMAKE_C_COMPILER_LAUNCHER-$(tmc_launcher)}
testing=OFF
if [ "$mode" != package ]; then
  testing=ON
  # While FFmpeg is configured (one core, a few minutes of shell) and built,
  # GoogleTest is built and the Wine prefix made beside it. The sources are
  # fetched first, one apt-get at a time.
  tmc_debian_source ffmpeg >/dev/null
  tmc_debian_source googletest >/dev/null
  googletest_prefix=$(mktemp)
  trap 'rm -f "$googletest_prefix"' EXIT
  nice -n 10 tools/windows/build-googletest.sh > "$googletest_prefix" &
  googletest_job=$!
  tmc_wine_prefix &
  wine_job=$!
fi
ffmpeg=$(nice -n 10 tools/windows/build-ffmpeg.sh)
step "FFmpeg ready"
roots="$ffmpeg"
if [ "$mode" != package ]; then
  wait "$googletest_job"
  wait "$wine_job"
  roots="$roots;$(cat "$googletest_prefix")"
  step "GoogleTest and the Wine prefix ready"
fi
# Boost.Asio is headers only; the same headers serve both systems.
boost=$TMC_WINDOWS_CACHE/boost-headers
mkdir -p "$boost/include"
ln -sfn /usr/include/boost "$boost/include/boost"
roots="$roots;$boost"

build=build-windows
# A new FFmpeg (another component list) lives under another prefix: CMake's
# cached search results would still name the old one.
if [ -f "$build/CMakeCache.txt" ] && [ "$(cat "$build/windows-roots" 2>/dev/null)" != "$roots" ]; then
  rm -f "$build/CMakeCache.txt"
fi
mkdir -p "$build"
echo "$roots" > "$build/windows-roots"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
  -DTMC_WINDOWS_ROOT="$roots" \
  -DBoost_INCLUDE_DIR="$boost/include" -DBoost_NO_BOOST_CMAKE=ON \
  -DCMAKE_RUNTIME_OUTPUT_DIRECTORY="$root/$build/bin" \
  -DTMC_BUILD_APP=OFF -DTMC_BUILD_BENCH=OFF -DBUILD_TESTING=$testing
targets=(telvan-medra-converter telvan-medra-converter-cli)
if [ "$testing" = ON ]; then
  # One build for all, so both cores stay busy to the end.
  targets+=(core_test platform_test frontend_test recording_date_rules_test subtitle_renderer_test)
fi
nice -n 10 cmake --build "$build" -j "${TMC_JOBS:-2}" --target "${targets[@]}"
step "the library, the program and their tests built"
[ "$mode" != prepare ] || exit 0

version=$(sed -n 's/^project(telvan-medra-converter VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
bash tools/windows/package.sh "$build" "$ffmpeg" "dist/telvan-medra-converter-$version-windows-x64.zip"

if [ "$mode" = test ]; then
  bash tools/windows/test.sh "$build" "$ffmpeg"
  step "tested"
fi

#!/usr/bin/env bash
# Builds the Windows version on this Debian machine and packs it:
#   tools/windows.sh          the library (DLL, import library, header) and the
#                             command-line program, packed into
#                             dist/telvan-medra-converter-VERSION-windows-x64.zip
#   tools/windows.sh test     the same, then the unit suites and the end-to-end
#                             comparison with the Linux build, under Wine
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
  package|test) ;;
  *) echo "usage: tools/windows.sh [test]" >&2; exit 2 ;;
esac

bash tools/windows/setup.sh

export CMAKE_CXX_COMPILER_LAUNCHER=${CMAKE_CXX_COMPILER_LAUNCHER-$(tmc_launcher)}
export CMAKE_C_COMPILER_LAUNCHER=${CMAKE_C_COMPILER_LAUNCHER-$(tmc_launcher)}
ffmpeg=$(nice -n 10 tools/windows/build-ffmpeg.sh)
roots="$ffmpeg"
testing=OFF
if [ "$mode" = test ]; then
  googletest=$(nice -n 10 tools/windows/build-googletest.sh)
  roots="$roots;$googletest"
  testing=ON
fi
# Boost.Asio is headers only; the same headers serve both systems.
boost=$TMC_WINDOWS_CACHE/boost-headers
mkdir -p "$boost/include"
ln -sfn /usr/include/boost "$boost/include/boost"
roots="$roots;$boost"

build=build-windows
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
  -DTMC_WINDOWS_ROOT="$roots" \
  -DBoost_INCLUDE_DIR="$boost/include" -DBoost_NO_BOOST_CMAKE=ON \
  -DCMAKE_RUNTIME_OUTPUT_DIRECTORY="$root/$build/bin" \
  -DTMC_BUILD_APP=OFF -DTMC_BUILD_BENCH=OFF -DBUILD_TESTING=$testing
nice -n 10 cmake --build "$build" -j "${TMC_JOBS:-2}" \
  --target telvan-medra-converter telvan-medra-converter-cli

version=$(sed -n 's/^project(telvan-medra-converter VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
bash tools/windows/package.sh "$build" "$ffmpeg" "dist/telvan-medra-converter-$version-windows-x64.zip"

if [ "$mode" = test ]; then
  bash tools/windows/test.sh "$build" "$ffmpeg"
fi

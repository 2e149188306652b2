#!/usr/bin/env bash
# Cross-builds GoogleTest (without GoogleMock: no suite uses it) for 64-bit
# Windows from Debian's source package and prints its install prefix; a
# finished build of the same version is reused.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/common.sh"

source_dir=$(tmc_debian_source googletest)
version=${source_dir##*/googletest-}
key=$(sha256sum < "$0" | cut -c1-12)
prefix=$TMC_WINDOWS_CACHE/googletest-$version-$key
if [ -f "$prefix/.complete" ]; then
  echo "$prefix"
  exit 0
fi
build=$TMC_WINDOWS_CACHE/googletest-build-$version-$key
rm -rf "$build" "$prefix"
launcher=$(tmc_launcher)
echo "building GoogleTest $version for Windows" >&2
cmake -S "$source_dir" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$here/../../cmake/mingw-w64-x86_64.cmake" \
  ${launcher:+-DCMAKE_CXX_COMPILER_LAUNCHER=$launcher -DCMAKE_C_COMPILER_LAUNCHER=$launcher} \
  -DCMAKE_INSTALL_PREFIX="$prefix" -DBUILD_GMOCK=OFF -DBUILD_SHARED_LIBS=OFF >&2
cmake --build "$build" -j "${TMC_JOBS:-2}" >&2
cmake --install "$build" >&2
touch "$prefix/.complete"
rm -rf "$build"
echo "$prefix"

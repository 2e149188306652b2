#!/usr/bin/env bash
# Installs the build into a new prefix, checks what lands there, builds
# examples/convert-one against it (CMake package and pkg-config), converts the
# bundled samples with it and reads the outputs back with ffprobe.
#   install_test.sh BUILD_DIR SOURCE_DIR WORK_DIR CMAKE CXX
set -euo pipefail
build="$1" src="$2" work="$3" cmake="$4" cxx="$5"
rm -rf "$work"
mkdir -p "$work"
prefix="$work/prefix"
fail() { echo "FAIL: $*" >&2; exit 1; }

"$cmake" --install "$build" --prefix "$prefix" > "$work/install.log"

# What is installed: the library with its soname links, the two public
# headers (the converter and its integrity record), the
# package files, the notices and the programs; no static archive, no
# internal header.
libdir=$(find "$prefix" -name 'libtelvan-medra-converter.so' -printf '%h\n')
[ -n "$libdir" ] || fail "no libtelvan-medra-converter.so under $prefix"
real=$(readlink -f "$libdir/libtelvan-medra-converter.so")
soname=$(objdump -p "$real" | awk '$1 == "SONAME" {print $2}')
[ -e "$libdir/$soname" ] || fail "soname $soname has no link in $libdir"
case "$soname" in libtelvan-medra-converter.so.[0-9]*) ;; *) fail "soname $soname" ;; esac
headers=$(cd "$prefix/include" && find . -type f | sort)
[ "$headers" = "$(printf '%s\n' ./telvan-medra-converter/MedraConverter.h ./telvan-medra-converter/MedraReport.h)" ] \
  || fail "installed headers: $headers"
archives=$(find "$prefix" -name '*.a')
[ -z "$archives" ] || fail "static archives installed: $archives"
[ -f "$libdir/cmake/telvan-medra-converter/telvan-medra-converter-config-version.cmake" ] \
  || fail "no package version file"
[ -f "$libdir/pkgconfig/telvan-medra-converter.pc" ] || fail "no pkg-config file"
[ -f "$prefix/share/doc/telvan-medra-converter/NOTICE" ] || fail "no NOTICE"
[ -x "$prefix/bin/telvan-medra-converter-cli" ] || fail "no command-line program"
# The exported target links the shared library and nothing internal.
targets=$(cat "$libdir"/cmake/telvan-medra-converter/telvan-medra-converter-targets*.cmake)
if echo "$targets" | grep -q -E 'tmc_|avformat|avcodec'; then
  fail "internal libraries in the exported link interface"
fi

# The installed command-line program finds the installed library.
"$prefix/bin/telvan-medra-converter-cli" -q -o "$work/cli-out" "$src/samples/sample.kel" \
  > "$work/cli.log" || fail "installed command-line program: $(cat "$work/cli.log")"

# find_package, at the version asked for; a later minor version is refused
# while the major version is 0.
"$cmake" -S "$src/examples/convert-one" -B "$work/example" -G Ninja \
  -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_CXX_COMPILER="$cxx" > "$work/example-configure.log"
"$cmake" --build "$work/example" > "$work/example-build.log" \
  || fail "example build: $(cat "$work/example-build.log")"
mkdir -p "$work/newer"
printf 'cmake_minimum_required(VERSION 3.16)\nproject(p NONE)\nfind_package(telvan-medra-converter 0.99 REQUIRED)\n' \
  > "$work/newer/CMakeLists.txt"
if "$cmake" -S "$work/newer" -B "$work/newer/build" -DCMAKE_PREFIX_PATH="$prefix" \
     > "$work/newer.log" 2>&1; then
  fail "find_package accepted version 0.99"
fi

# pkg-config gives the installed prefix's include and library folders, and
# they are enough to build the example.
export PKG_CONFIG_PATH="$libdir/pkgconfig"
flags=$(pkg-config --cflags --libs telvan-medra-converter)
echo "$flags" | grep -q -- "-I$prefix/include/telvan-medra-converter" || fail "pkg-config cflags: $flags"
echo "$flags" | grep -q -- "-L$libdir" || fail "pkg-config libs: $flags"
echo "$flags" | grep -q -- "-ltelvan-medra-converter" || fail "pkg-config libs: $flags"
[ "$(pkg-config --modversion telvan-medra-converter)" != "" ] || fail "pkg-config version"
# shellcheck disable=SC2086
"$cxx" -std=c++17 -o "$work/convert-one-pc" "$src/examples/convert-one/main.cpp" $flags \
  -pthread -Wl,-rpath,"$libdir" || fail "example build with pkg-config flags"

# Conversions of the bundled samples: each output file is announced, exists
# and decodes from start to end.
convert() {
  local program="$1" input="$2" container="$3" out="$4"
  "$program" "$input" "$out" "$container" > "$out.log" || fail "$program $input: $(cat "$out.log")"
  grep -q '^complete$' "$out.log" || fail "no completion: $(cat "$out.log")"
  local files
  files=$(sed -n 's/^writing //p' "$out.log")
  [ -n "$files" ] || fail "no output file announced: $(cat "$out.log")"
  for f in $files; do
    [ -s "$f" ] || fail "announced output $f is missing or empty"
    local video
    video=$(ffprobe -v error -select_streams v:0 -count_packets \
      -show_entries stream=codec_name,nb_read_packets -of csv=p=0 "$f")
    case "$video" in h264,[1-9]*|hevc,[1-9]*|mpeg4,[1-9]*|mjpeg,[1-9]*) ;;
      *) fail "$f: video stream '$video'" ;; esac
    ffmpeg -v error -xerror -i "$f" -f null - 2> "$out.decode" || fail "$f does not decode: $(cat "$out.decode")"
    [ ! -s "$out.decode" ] || fail "$f decodes with errors: $(cat "$out.decode")"
  done
}
convert "$work/example/convert-one" "$src/samples/sample.kel" mp4 "$work/out-kel"
convert "$work/example/convert-one" "$src/samples/sample.vk" mkv "$work/out-vk"
convert "$work/convert-one-pc" "$src/samples/sample.rvf" avi "$work/out-rvf"
echo "installed, found, built and converted"

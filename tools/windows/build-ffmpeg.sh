#!/usr/bin/env bash
# Cross-builds FFmpeg for 64-bit Windows from Debian's source package, with only
# the components listed in ffmpeg-components.txt, as DLLs with import libraries.
# Prints the install prefix; a finished build of the same version and list is
# reused.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/common.sh"

components=$here/ffmpeg-components.txt
source_dir=$(tmc_debian_source ffmpeg)
version=${source_dir##*/ffmpeg-}
# The key covers the list and this script (its configure flags).
key=$(cat "$components" "$0" | sha256sum | cut -c1-12)
prefix=$TMC_WINDOWS_CACHE/ffmpeg-$version-$key
if [ -f "$prefix/.complete" ]; then
  echo "$prefix"
  exit 0
fi

enables=()
while read -r line; do
  line=${line%%#*}
  line=${line//[[:space:]]/}
  [ -n "$line" ] || continue
  case $line in
    demuxer=*|muxer=*|decoder=*|encoder=*|parser=*|bsf=*|protocol=*|filter=*)
      enables+=("--enable-$line") ;;
    *) echo "$components: cannot read '$line'" >&2; exit 1 ;;
  esac
done < "$components"

build=$TMC_WINDOWS_CACHE/ffmpeg-build-$version-$key
rm -rf "$build" "$prefix"
mkdir -p "$build"
cc="$TMC_CROSS-gcc-posix"
launcher=$(tmc_launcher)
[ -z "$launcher" ] || cc="$launcher $cc"
cd "$build"
echo "configuring FFmpeg $version for Windows (${#enables[@]} components)" >&2
"$source_dir/configure" \
  --prefix="$prefix" \
  --enable-cross-compile --target-os=mingw32 --arch=x86_64 \
  --cross-prefix="$TMC_CROSS-" --cc="$cc" \
  --pkg-config=pkg-config --pkg-config-flags=--static \
  --enable-shared --disable-static \
  --disable-everything --disable-autodetect \
  --disable-programs --disable-doc --disable-debug \
  --disable-avdevice --disable-avfilter --disable-swscale --disable-postproc \
  --disable-network \
  --enable-w32threads \
  "${enables[@]}" 2>&1 | tee configure.out >&2
# configure only warns about a name it does not know (its names are not
# always the codecs' own: mov_text is "movtext"), and the component would be
# silently missing.
if grep 'did not match anything' configure.out >&2; then
  echo "$components: a line above names no FFmpeg component" >&2
  exit 1
fi
echo "building FFmpeg $version for Windows" >&2
make -j"${TMC_JOBS:-2}" >&2
make install >&2
touch "$prefix/.complete"
rm -rf "$build"
echo "$prefix"

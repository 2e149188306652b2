#!/usr/bin/env bash
# Packs the Windows build: package.sh BUILD-DIR FFMPEG-PREFIX ZIP
# The zip holds one folder, telvan-medra-converter-VERSION-windows-x64/, with
#   bin/      the command-line program, the library's DLL and every DLL they
#             load that Windows itself does not have (FFmpeg's, the compiler's
#             runtime), found by following their imports
#   lib/      the import library, include/ the one public header
#   licenses/ our notice, FFmpeg's licence and copyright, the runtime's
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/common.sh"
build=$1 ffmpeg=$2 zip=$3

name=$(basename "$zip" .zip)
stage=$build/package/$name
rm -rf "$build/package"
mkdir -p "$stage/bin" "$stage/lib" "$stage/include/telvan-medra-converter" "$stage/licenses"

cp "$build/bin/telvan-medra-converter-cli.exe" "$build/bin/telvan-medra-converter.dll" "$stage/bin/"
cp "$build"/library/telvan-medra-converter.dll.a "$stage/lib/" 2>/dev/null ||
  cp "$(find "$build" -name 'telvan-medra-converter.dll.a' | head -n 1)" "$stage/lib/"
cp converter/MedraConverter.h "$stage/include/telvan-medra-converter/"

# Where the DLLs the programs import are looked for; what is in none of these
# folders is Windows' own (KERNEL32, msvcrt, ...).
gcc_runtime=$(dirname "$("$TMC_CROSS-g++-posix" -print-libgcc-file-name)")
search=("$ffmpeg/bin" "$gcc_runtime" "/usr/$TMC_CROSS/lib")
imports() { "$TMC_CROSS-objdump" -p "$1" | sed -n 's/^\s*DLL Name: //p'; }
queue=("$stage/bin/telvan-medra-converter-cli.exe" "$stage/bin/telvan-medra-converter.dll")
while [ ${#queue[@]} -gt 0 ]; do
  file=${queue[0]}
  queue=("${queue[@]:1}")
  for dll in $(imports "$file"); do
    [ -e "$stage/bin/$dll" ] && continue
    for dir in "${search[@]}"; do
      found=$(find "$dir" -maxdepth 1 -iname "$dll" -print -quit 2>/dev/null)
      if [ -n "$found" ]; then
        cp "$found" "$stage/bin/$dll"
        queue+=("$stage/bin/$dll")
        break
      fi
    done
  done
done

# Debug information stays in the build (the runtime's DLLs carry 20 MB of it).
"$TMC_CROSS-strip" --strip-unneeded "$stage"/bin/*.dll "$stage"/bin/*.exe

cp NOTICE "$stage/licenses/telvan-medra-converter-NOTICE.txt"
ffmpeg_source=$(find "$TMC_WINDOWS_CACHE/src" -maxdepth 1 -type d -name 'ffmpeg-[0-9]*' | sort | tail -n 1)
cp "$ffmpeg_source/COPYING.LGPLv2.1" "$stage/licenses/FFmpeg-COPYING.LGPLv2.1.txt"
cp "$ffmpeg_source/debian/copyright" "$stage/licenses/FFmpeg-copyright.txt"
cp "/usr/share/doc/gcc-mingw-w64-x86-64-posix-runtime/copyright" \
  "$stage/licenses/libstdc++-libgcc-copyright.txt"
cp "/usr/share/doc/mingw-w64-x86-64-dev/copyright" "$stage/licenses/winpthreads-copyright.txt"
cat > "$stage/licenses/README.txt" <<TEXT
bin/avcodec-*.dll, avformat-*.dll, avutil-*.dll, swresample-*.dll: FFmpeg $(basename "$ffmpeg_source" | sed 's/^ffmpeg-//'),
  built from Debian's source package under the LGPL 2.1 or later (no GPL or
  non-free parts enabled): FFmpeg-COPYING.LGPLv2.1.txt, FFmpeg-copyright.txt.
  Its source is Debian's package ffmpeg of that version.
bin/libstdc++-6.dll, libgcc_s_seh-1.dll: GCC's runtime, GPL 3 with the GCC
  Runtime Library Exception: libstdc++-libgcc-copyright.txt.
bin/libwinpthread-1.dll: MinGW-w64's winpthreads, MIT/BSD-style licence:
  winpthreads-copyright.txt.
TEXT

mkdir -p "$(dirname "$zip")"
rm -f "$zip"
zip_path=$(cd "$(dirname "$zip")" && pwd)/$(basename "$zip")
(cd "$build/package" && zip -q -r -X "$zip_path" "$name")
echo "wrote $zip: $(cd "$stage" && find . -type f | sort | tr '\n' ' ')"

#!/usr/bin/env bash
# Kel conversion benchmark (not part of ctest).
#   bench/kel/run.sh [BUILD_DIR] [TARGET_BYTES]
# Generates a ~1 GB Kel file of 1080p H.264 (8 Mbit/s, a key frame per second)
# with G.711 mu-law audio in /tmp, converts it to Matroska, MP4 and AVI with
# telvan-medra-converter-cli, and times the same against `ffmpeg -c copy` of
# the same elementary streams (MP4: audio to AAC, as the converter does) and
# `cat FILE > /dev/null`. All runs read from a warm page cache.
set -euo pipefail
cd "$(dirname "$0")/../.."
build="${1:-build-kel}"
target="${2:-1073741824}"
work="${TMC_BENCH_DIR:-/tmp/tmc-kel-bench}"
cli="$build/cli/telvan-medra-converter-cli"
make="$build/bench/kel/kel_bench_make"
cmake --build "$build" --target telvan-medra-converter-cli kel_bench_make >/dev/null

mkdir -p "$work"
if [ ! -s "$work/bench.kel" ] || [ "$(stat -c %s "$work/bench.kel")" -lt "$target" ]; then
  ffmpeg -hide_banner -loglevel error -y -f lavfi -i testsrc2=size=1920x1080:rate=25 -t 10 \
    -c:v libx264 -preset ultrafast -b:v 8M -maxrate 8M -bufsize 8M -g 25 -bf 0 \
    -x264-params repeat-headers=1:scenecut=0 -f h264 "$work/gop.h264"
  ffmpeg -hide_banner -loglevel error -y -f lavfi -i sine=frequency=440:sample_rate=8000 -t 10 \
    -f mulaw "$work/tone.ul"
  "$make" "$work/gop.h264" "$work/tone.ul" "$target" "$work/bench.kel" "$work/bench.h264" "$work/bench.ul"
fi
size=$(stat -c %s "$work/bench.kel")
cat "$work/bench.kel" "$work/bench.h264" "$work/bench.ul" > /dev/null  # warm the cache

printf '%-28s %9s %9s %9s %9s %10s\n' "run" "wall s" "MB/s" "user s" "sys s" "peak MB"
measure() {  # name, input bytes, command...
  local name="$1" bytes="$2"; shift 2
  local t="$work/time.txt"
  /usr/bin/time -f '%e %U %S %M' -o "$t" "$@" >/dev/null 2>"$work/$name.log" || {
    echo "$name: FAILED (see $work/$name.log)"; return; }
  read -r wall user sys rss < "$t"
  awk -v n="$name" -v w="$wall" -v u="$user" -v s="$sys" -v r="$rss" -v b="$bytes" \
    'BEGIN { printf "%-28s %9.2f %9.1f %9.2f %9.2f %10.1f\n", n, w, (w > 0 ? b / 1048576 / w : 0), u, s, r / 1024 }'
}

measure "cat kel" "$size" cat "$work/bench.kel"
for fmt in mkv mp4 avi; do
  out="$work/out-$fmt"; rm -rf "$out"; mkdir -p "$out"
  measure "converter kel->$fmt" "$size" "$cli" -q -f "$fmt" -o "$out" "$work/bench.kel"
  ls -l "$out" >> "$work/converter-$fmt.log"
  rm -rf "$out"
  audio=(-c:a copy)
  [ "$fmt" = mp4 ] && audio=(-c:a aac)
  measure "ffmpeg -c copy es->$fmt" "$size" ffmpeg -hide_banner -loglevel error -y \
    -f h264 -framerate 25 -i "$work/bench.h264" -f mulaw -ar 8000 -ac 1 -i "$work/bench.ul" \
    -map 0:v -map 1:a -c:v copy "${audio[@]}" "$work/ffmpeg.$fmt"
  rm -f "$work/ffmpeg.$fmt"
done
echo "input: $size bytes ($work/bench.kel); remove $work when done"

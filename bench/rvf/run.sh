#!/usr/bin/env bash
# Rvf/vk conversion benchmark (not part of ctest).
#   bench/rvf/run.sh [BUILD_DIR] [TARGET_BYTES]
# Generates ~1 GB files of 1080p H.264 (8 Mbit/s, a key frame per second) in
# /tmp: a DVR-layout Rvf file with G.726 audio and an NVR-layout vk file with
# G.711 mu-law audio, each also with 10 % debris between the records. Converts
# each to Matroska with telvan-medra-converter-cli, and times the same against
# `ffmpeg -c copy` of the same elementary streams and `cat FILE > /dev/null`.
# All runs read from a warm page cache.
set -euo pipefail
cd "$(dirname "$0")/../.."
# shellcheck source=../common/streams.sh
source bench/common/streams.sh
build="${1:-build-rvf}"
target="${2:-1073741824}"
work="${TMC_BENCH_DIR:-/tmp/tmc-rvf-bench}"
cli="$build/cli/telvan-medra-converter-cli"
make="$build/bench/rvf/rvf_bench_make"
cmake --build "$build" --target telvan-medra-converter-cli rvf_bench_make >/dev/null

mkdir -p "$work"
if [ ! -s "$work/gop.h264" ]; then
  bench_make_gop "$work/gop.h264"
  ffmpeg -hide_banner -loglevel error -y -f lavfi -i sine=frequency=440:sample_rate=8000 -t 10 \
    -f mulaw "$work/tone.ul"
  ffmpeg -hide_banner -loglevel error -y -f lavfi -i sine=frequency=440:sample_rate=8000 -t 10 \
    -c:a g726 -b:a 24k -f g726 "$work/tone.g726"
fi

printf '%-30s %9s %9s %9s %9s %10s\n' "run" "wall s" "MB/s" "user s" "sys s" "peak MB"
measure() {  # name, input bytes, command...
  local name="$1" bytes="$2"; shift 2
  local t="$work/time.txt"
  /usr/bin/time -f '%e %U %S %M' -o "$t" "$@" >/dev/null 2>"$work/${name// /_}.log" || {
    echo "$name: FAILED (see $work/${name// /_}.log)"; return; }
  read -r wall user sys rss < "$t"
  awk -v n="$name" -v w="$wall" -v u="$user" -v s="$sys" -v r="$rss" -v b="$bytes" \
    'BEGIN { printf "%-30s %9.2f %9.1f %9.2f %9.2f %10.1f\n", n, w, (w > 0 ? b / 1048576 / w : 0), u, s, r / 1024 }'
}

for layout in dvr nvr; do
  for garbage in 0 10; do
    if [ "$layout" = dvr ]; then ext=rvf; kind=rvf-dvr; audio="$work/tone.g726"; fmt=(-f g726 -code_size 3 -ar 8000)
    else ext=vk; kind=vk-nvr; audio="$work/tone.ul"; fmt=(-f mulaw -ar 8000 -ac 1); fi
    name="$layout-g$garbage"
    input="$work/$name.$ext"
    if [ ! -s "$input" ]; then
      "$make" "$layout" "$garbage" "$work/gop.h264" "$audio" "$target" "$input" "$work/$name.h264" "$work/$name.audio"
    fi
    size=$(stat -c %s "$input")
    cat "$input" "$work/$name.h264" "$work/$name.audio" > /dev/null  # warm the cache
    measure "cat $name" "$size" cat "$input"
    out="$work/out-$name"; rm -rf "$out"; mkdir -p "$out"
    measure "converter $name->mkv" "$size" "$cli" -q -k "$kind" -f mkv -o "$out" "$input"
    ls -l "$out" >> "$work/converter-$name.log"
    rm -rf "$out"
    measure "ffmpeg -c copy $name->mkv" "$size" ffmpeg -hide_banner -loglevel error -y \
      -f h264 -framerate 25 -i "$work/$name.h264" "${fmt[@]}" -i "$work/$name.audio" \
      -map 0:v -map 1:a -c copy "$work/ffmpeg.mkv"
    rm -f "$work/ffmpeg.mkv"
  done
done
echo "inputs in $work; remove it when done"

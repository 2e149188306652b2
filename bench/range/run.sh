#!/usr/bin/env bash
# A time range cut from a long Kel recording against the whole conversion
# (not part of ctest).
#
#   bench/range/run.sh [BUILD_DIR] [SIZE_BYTES]
#
# Makes one Kel recording of SIZE_BYTES (default 1073741824: 1080p H.264 at
# 8 Mbit/s, a key frame each second, with G.711 mu-law sound; about 18 minutes)
# with kel_bench_make, then times, TMC_BENCH_RUNS times each (default 3, in
# alternating rounds), with a warm page cache:
#   - the whole file:           telvan-medra-converter-cli -q -f mkv FILE
#   - five minutes of it:       ... --from +10:00 --to +15:00 FILE
#   - ten seconds at its end:   ... --from +16:50 --to +17:00 FILE
#     (what passing over 17 minutes of records by their headers costs)
# and checks each output with ffprobe: the whole one has every frame, the cut
# ones five minutes or ten seconds of frames (plus at most the one-second
# group of pictures before their start). Prints the median walls and their
# ratios to the whole conversion. BUILD_DIR
# (default build) must hold a built telvan-medra-converter-cli and
# kel_bench_make. Everything it writes (about 2.2 x SIZE_BYTES, under
# TMC_BENCH_DIR, default /tmp/tmc-range-bench) is removed at the end.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
cd "$root"
# shellcheck source=../common/streams.sh
source "$root/bench/common/streams.sh"
build="${1:-build}"
size="${2:-1073741824}"
runs="${TMC_BENCH_RUNS:-3}"
work="${TMC_BENCH_DIR:-/tmp/tmc-range-bench}"
cli="$build/cli/telvan-medra-converter-cli"
make="$build/bench/kel/kel_bench_make"
die() { echo "bench: $*" >&2; exit 1; }
[ -x "$cli" ] || die "$cli is missing: cmake --build $build --target telvan-medra-converter-cli"
[ -x "$make" ] || die "$make is missing: cmake --build $build --target kel_bench_make"
for tool in ffmpeg ffprobe /usr/bin/time; do command -v "$tool" >/dev/null || die "$tool is missing"; done

rm -rf "$work"
mkdir -p "$work"
trap 'rm -rf "$work"' EXIT
bench_make_gop "$work/gop.h264"
ffmpeg -hide_banner -loglevel error -y -f lavfi -i "anoisesrc=color=pink:amplitude=0.3:r=8000" -t 120 \
  -ac 1 -ar 8000 -f mulaw "$work/sound.ul"
"$make" "$work/gop.h264" "$work/sound.ul" "$size" "$work/rec.kel" "$work/rec.video" "$work/rec.ul" >/dev/null
rm -f "$work/rec.video" "$work/rec.ul"
frames=$(ffprobe -v error -count_packets -select_streams v:0 -show_entries stream=nb_read_packets -of csv=p=0 \
  -f h264 "$work/gop.h264")
cat "$work/rec.kel" > /dev/null  # warm cache

# Video packets of every output in a folder, as ffprobe reads them.
packets_in() {
  local total=0 n f
  for f in "$1"/*.mkv; do
    n=$(ffprobe -v error -count_packets -select_streams v:0 -show_entries stream=nb_read_packets -of csv=p=0 "$f")
    total=$((total + n))
  done
  echo "$total"
}

# One timed conversion: CASE RUN [range options...]; appends the wall to $work/CASE.walls.
run_case() {
  local name="$1" run="$2"
  shift 2
  local out="$work/out-$name-$run"
  mkdir -p "$out"
  /usr/bin/time -f "%e" -o "$work/time" "$cli" -q -f mkv -o "$out" "$@" "$work/rec.kel" \
    || die "$name run $run failed"
  cat "$work/time" >> "$work/$name.walls"
  packets_in "$out" > "$work/$name.packets"
  rm -rf "$out"
}

for ((r = 1; r <= runs; r++)); do
  run_case whole "$r"
  run_case range "$r" --from +10:00 --to +15:00
  run_case tail "$r" --from +16:50 --to +17:00
done

whole_packets=$(cat "$work/whole.packets")
range_packets=$(cat "$work/range.packets")
# The whole file: every picture of the recording, at least as far as the
# range's end.
[ "$whole_packets" -ge $((15 * 60 * 25)) ] || die "the whole conversion has $whole_packets pictures"
# Five minutes at 25 fps, plus at most the group of pictures before the start.
[ "$range_packets" -ge $((5 * 60 * 25)) ] && [ "$range_packets" -le $((5 * 60 * 25 + 25)) ] \
  || die "the five minutes have $range_packets pictures"
tail_packets=$(cat "$work/tail.packets")
[ "$tail_packets" -ge $((10 * 25)) ] && [ "$tail_packets" -le $((10 * 25 + 25)) ] \
  || die "the ten seconds have $tail_packets pictures"

median() { sort -n "$1" | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
whole=$(median "$work/whole.walls")
range=$(median "$work/range.walls")
tailWall=$(median "$work/tail.walls")
mib=$(( $(stat -c %s "$work/rec.kel") / 1048576 ))
echo "Kel recording: $mib MiB, 1080p H.264 8 Mbit/s + mu-law ($frames-picture clip repeated), $runs runs each"
printf '| case | pictures written | median wall (s) |\n|---|---|---|\n'
printf '| whole file to mkv | %s | %s |\n' "$whole_packets" "$whole"
printf '| --from +10:00 --to +15:00 to mkv | %s | %s |\n' "$range_packets" "$range"
printf '| --from +16:50 --to +17:00 to mkv | %s | %s |\n' "$tail_packets" "$tailWall"
awk -v w="$whole" -v r="$range" -v t="$tailWall" -v p="$whole_packets" -v q="$range_packets" 'BEGIN {
  printf "five minutes / whole: %.3f of the time for %.3f of the pictures\n", r / w, q / p
  printf "ten seconds at the end / whole: %.3f\n", t / w }'

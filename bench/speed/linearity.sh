#!/usr/bin/env bash
# Whether the converter keeps its pace and its memory at scale (not part of
# ctest; run it once by hand, it needs time and disk):
#
#   bench/speed/linearity.sh [SMALL LARGE]
#
# Makes a 1080p Kel recording of SMALL bytes (default 1G) and one of LARGE
# bytes (default 10G), the same video and sound as bench/speed/run.sh, and
# converts each once with telvan-medra-converter-cli (-q). Prints the wall,
# CPU and peak RSS of both, the ratio of the walls beside the ratio of the
# sizes, and the number of output files each made. Each recording is read once
# with cat before its run, as far as the page cache holds it.
#
# A small run's output is still in the page cache when the program ends and
# reaches the disk after the clock stopped, while a large run pays for its
# write-back inside its time. So each run is also timed to "on disk" (the
# program, then sync), and cp of the same recording is timed both ways as a
# peer: its ratios show what the machine itself does at that scale.
#
# Needs about 2 x LARGE of free disk in the work folder, where the recordings
# and outputs are removed as soon as they have been used.
#
# Environment:
#   TMC_BENCH_BUILD    build folder, configured here as a Release build with
#                      ccache (default build-speed in this worktree)
#   TMC_BENCH_DIR      work folder (default /tmp/tmc-linearity-bench)
#   TMC_BENCH_FORMAT   output container (default mkv)
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
cd "$root"
# shellcheck source=../common/streams.sh
source "$root/bench/common/streams.sh"
build="${TMC_BENCH_BUILD:-build-speed}"
work="${TMC_BENCH_DIR:-/tmp/tmc-linearity-bench}"
format="${TMC_BENCH_FORMAT:-mkv}"
small="${1:-1G}"
large="${2:-10G}"

die() { echo "linearity: $*" >&2; exit 1; }
bytes_of() {  # 1G, 256M, bytes -> bytes
  case "$1" in
    *[Gg]) echo $(( ${1%[Gg]} * 1073741824 )) ;;
    *[Mm]) echo $(( ${1%[Mm]} * 1048576 )) ;;
    *[!0-9]*|"") die "size '$1' is not 256M, 1G or a number of bytes" ;;
    *) echo "$1" ;;
  esac
}

launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release "${launcher[@]}" \
  -DTMC_BUILD_APP=OFF -DTMC_BUILD_BENCH=ON -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" -j2 --target telvan-medra-converter-cli kel_bench_make >/dev/null
cli="$root/$build/cli/telvan-medra-converter-cli"
[ "${build:0:1}" = / ] && cli="$build/cli/telvan-medra-converter-cli"
make="$(dirname "$cli")/../bench/kel/kel_bench_make"

mkdir -p "$work"
[ -s "$work/gop.h264" ] || bench_make_gop "$work/gop.h264"
# A minute of noise; the generator repeats it for as long as the recording runs.
[ -s "$work/sound.ul" ] || ffmpeg -hide_banner -loglevel error -y \
  -f lavfi -i "anoisesrc=color=pink:sample_rate=8000:amplitude=0.6:seed=11:duration=60" \
  -ac 1 -ar 8000 -f mulaw "$work/sound.ul"

declare -A wall cpu peak files disk cpwall cpdisk
seconds_since() { awk -v a="$1" -v b="$(date +%s.%N)" 'BEGIN { printf "%.2f", b - a }'; }
for size in "$small" "$large"; do
  bytes=$(bytes_of "$size")
  echo "making a $size recording"
  "$make" "$work/gop.h264" "$work/sound.ul" "$bytes" "$work/in.kel" /dev/null /dev/null > /dev/null \
    || die "kel_bench_make failed for $size"
  cat "$work/in.kel" > /dev/null
  rm -rf "$work/out"; mkdir -p "$work/out"
  echo "converting it to $format"
  /usr/bin/time -f '%e %U %S %M' -o "$work/time" "$cli" -q -f "$format" -o "$work/out" "$work/in.kel" \
    || die "the converter failed on the $size recording"
  start=$(date +%s.%N); sync; synced=$(seconds_since "$start")
  read -r w u s m < "$work/time"
  wall[$size]=$w; cpu[$size]=$(awk -v u="$u" -v s="$s" 'BEGIN { printf "%.2f", u + s }')
  disk[$size]=$(awk -v a="$w" -v b="$synced" 'BEGIN { printf "%.2f", a + b }')
  peak[$size]=$(( m / 1024 )); files[$size]=$(find "$work/out" -type f | wc -l)
  rm -rf "$work/out"; mkdir -p "$work/out"; sync
  cat "$work/in.kel" > /dev/null
  start=$(date +%s.%N)
  cp "$work/in.kel" "$work/out/copy.kel"
  cpwall[$size]=$(seconds_since "$start"); sync; cpdisk[$size]=$(seconds_since "$start")
  rm -rf "$work/out" "$work/in.kel"
done

ratio_of() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }'; }
sizes=$(awk -v a="$(bytes_of "$large")" -v b="$(bytes_of "$small")" 'BEGIN { printf "%.2f", a / b }')
echo
echo "| recording | wall | on disk | CPU | peak MB | output files | cp wall | cp on disk |"
echo "|---|---|---|---|---|---|---|---|"
for size in "$small" "$large"; do
  echo "| $size | ${wall[$size]} s | ${disk[$size]} s | ${cpu[$size]} s | ${peak[$size]} | ${files[$size]} | ${cpwall[$size]} s | ${cpdisk[$size]} s |"
done
echo
echo "For $sizes x the bytes ($format, load: $(uptime | sed 's/.*load average: //')), $large takes:"
echo "  converter: $(ratio_of "${wall[$large]}" "${wall[$small]}") x the wall of $small, $(ratio_of "${disk[$large]}" "${disk[$small]}") x to on disk, $(ratio_of "${cpu[$large]}" "${cpu[$small]}") x the CPU"
echo "  cp:        $(ratio_of "${cpwall[$large]}" "${cpwall[$small]}") x the wall of $small, $(ratio_of "${cpdisk[$large]}" "${cpdisk[$small]}") x to on disk"

#!/usr/bin/env bash
# Speed benchmark of the command-line program (not part of ctest).
#
#   bench/speed/run.sh [SIZE...]
#
# SIZE is the Kel file size: 256M (the default), 1G, or bytes; several sizes are
# measured one after the other in the same run. For each size it makes two Kel
# recordings A and B of the video TMC_BENCH_VIDEO names (by default 1080p H.264,
# 8 Mbit/s, a key frame each second, a 10-second group of pictures repeated)
# with G.711 mu-law sound, 8 kHz mono,
# that runs for the whole file without repeating: pink noise whose loudness
# keeps changing, mixed with a tone that sweeps 300-1420 Hz (an AAC encoder is
# fast on silence or a plain sine, so neither is used). A and B differ in their
# sound and their recording time. Then, warm page cache, it times:
#   - cat A > /dev/null, and cp A to a file on the same disk (removed after);
#   - for mkv, avi and mp4: telvan-medra-converter-cli -q -f FMT -o DIR A,
#     against ffmpeg muxing the same video and sound from the raw elementary
#     streams (sound copied for mkv and avi; for mp4 encoded to AAC at the
#     sample rate and channel count the converter's own MP4 has, as ffprobe
#     reports them);
#   - for the -j 2 formats: B alone, and -j 2 A B in one invocation, against A
#     and B converted one after the other (the sum of the two single runs) and
#     against two ffmpeg processes side by side muxing A's and B's streams.
# Every timed command is checked: exit status 0, the output files exist, and
# ffprobe finds H.264 video with the expected number of frames and the expected
# sound codec with the expected length; a failed check stops the run.
# The AAC sound of the converter's MP4 (all its files, one after the other)
# and of ffmpeg's MP4 is decoded and compared with the mu-law input resampled
# to the same rate: SNR in dB at the best alignment within +-2048 samples
# (audio_snr), over the whole overlap and over its worst stretch of 16384
# samples.
#
# Each case runs TMC_BENCH_RUNS times (default 3), in rounds that go through
# every case once, so a burst of load on this shared machine spreads over all
# cases. Wall, user and sys are medians (the summary gives the smallest wall
# too); peak RSS is the largest of the runs.
# Prints a table per size and a compact Markdown summary, also written to
# $work/summary.md (with the per-run figures in $work/SIZE/times/).
#
# Environment:
#   TMC_BENCH_BUILD    build folder, configured here as a Release build with
#                      ccache (default build-speed in this worktree)
#   TMC_BENCH_DIR      work folder for the recordings and outputs
#                      (default /tmp/tmc-speed-bench; about 2.5 x SIZE per size
#                      is kept between runs, remove it when done)
#   TMC_BENCH_RUNS     runs per case (default 3)
#   TMC_BENCH_FORMATS  containers timed against ffmpeg (default "mkv avi mp4")
#   TMC_BENCH_JOBS     containers of the -j 2 case (default: the same; empty:
#                      no -j 2 case)
#   TMC_BENCH_VIDEO    1080p (default); 4k-intra: 4K H.264, every picture a key
#                      frame, about 270 Mbit/s; mjpeg: 4K Motion JPEG, about
#                      2 MB a picture
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
cd "$root"
# shellcheck source=../common/streams.sh
source "$root/bench/common/streams.sh"
build="${TMC_BENCH_BUILD:-build-speed}"
work="${TMC_BENCH_DIR:-/tmp/tmc-speed-bench}"
runs="${TMC_BENCH_RUNS:-3}"
read -r -a formats <<< "${TMC_BENCH_FORMATS:-mkv avi mp4}"
read -r -a jobFormats <<< "${TMC_BENCH_JOBS-${TMC_BENCH_FORMATS:-mkv avi mp4}}"
video="${TMC_BENCH_VIDEO:-1080p}"
# The video's maker, its elementary-stream format and extension, its length
# in seconds, its name in ffprobe and in the tables.
case "$video" in
  1080p) makeVideo=bench_make_gop; vfmt=h264; vext=h264; clip=10; vcodec=h264; vname="1080p H.264 8 Mbit/s" ;;
  4k-intra) makeVideo=bench_make_4k_intra; vfmt=h264; vext=h264; clip=2; vcodec=h264; vname="4K all-intra H.264 ~270 Mbit/s" ;;
  mjpeg) makeVideo=bench_make_mjpeg; vfmt=mjpeg; vext=mjpeg; clip=2; vcodec=mjpeg; vname="4K Motion JPEG ~2 MB pictures" ;;
  *) echo "bench: TMC_BENCH_VIDEO must be 1080p, 4k-intra or mjpeg" >&2; exit 1 ;;
esac
[ $# -gt 0 ] || set -- 256M

die() { echo "bench: $*" >&2; exit 1; }
[[ "$runs" =~ ^[1-9][0-9]*$ ]] || die "TMC_BENCH_RUNS must be a positive number"
for f in "${formats[@]}" "${jobFormats[@]}"; do
  case "$f" in mkv|avi|mp4) ;; *) die "unknown container '$f'" ;; esac
done
for tool in ffmpeg ffprobe cmake ninja /usr/bin/time; do
  command -v "$tool" >/dev/null || die "$tool is missing (tools/setup.sh installs it)"
done

export CCACHE_BASEDIR="${CCACHE_BASEDIR:-/work}"
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release "${launcher[@]}" \
  -DTMC_BUILD_APP=OFF -DTMC_BUILD_BENCH=ON -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" -j2 --target telvan-medra-converter-cli kel_bench_make audio_snr >/dev/null
cli="$root/$build/cli/telvan-medra-converter-cli"
[ "${build:0:1}" = / ] && cli="$build/cli/telvan-medra-converter-cli"
make="$(dirname "$cli")/../bench/kel/kel_bench_make"
snr="$(dirname "$cli")/../bench/speed/audio_snr"

mkdir -p "$work"
summary="$work/summary.md"
: > "$summary"
revision="$(git -C "$root" rev-parse --short HEAD 2>/dev/null || echo unknown)"
[ -z "$(git -C "$root" status --porcelain --untracked-files=no 2>/dev/null)" ] || revision="$revision+changes"

bytes_of() {  # 256M, 1G, 300000000 -> bytes
  case "$1" in
    *[Gg]) echo $(( ${1%[Gg]} * 1073741824 )) ;;
    *[Mm]) echo $(( ${1%[Mm]} * 1048576 )) ;;
    *[!0-9]*|"") die "size '$1' is not 256M, 1G or a number of bytes" ;;
    *) echo "$1" ;;
  esac
}

# The sound of a recording: DURATION seconds of 8 kHz mono mu-law, SEED picks
# the noise. The loudness envelope and the sweep never line up the same way
# twice within a minute, so the encoder sees no short loop.
make_sound() {  # seed, seconds, output
  ffmpeg -hide_banner -loglevel error -y \
    -f lavfi -i "anoisesrc=color=pink:sample_rate=8000:amplitude=0.6:seed=$1:nb_samples=80:duration=$2" \
    -f lavfi -i "aevalsrc='0.3*(0.6+0.4*sin(2*PI*t/4.3))*sin(2*PI*(300*mod(t,7)+80*mod(t,7)*mod(t,7)))':s=8000:d=$2:n=80" \
    -filter_complex "[0:a]volume='0.45+0.4*sin(2*PI*t/3.1)*sin(2*PI*t/0.37)':eval=frame[n];[n][1:a]amix=inputs=2:normalize=0[m]" \
    -map '[m]' -ac 1 -ar 8000 -f mulaw "$3"
}

# Makes $dir/{a,b}.kel, a's elementary streams and the expected counts, unless
# a previous run left them for the same size.
make_inputs() {  # dir, bytes
  local dir="$1" target="$2"
  local stamp="$target bytes, $video, recipe 2"  # count the recipe up when the recordings change
  [ -s "$dir/inputs.done" ] && [ "$(cat "$dir/inputs.done")" = "$stamp" ] && return
  rm -rf "$dir"; mkdir -p "$dir"
  echo "making two Kel recordings of $target bytes ($video) in $dir"
  "$makeVideo" "$dir/clip.$vext"
  # Long enough for the whole file: the video's byte rate from the clip, plus
  # 8000 bytes a second of sound and the record headers, and a margin.
  local gop seconds
  gop=$(stat -c %s "$dir/clip.$vext")
  seconds=$(( target / (gop / clip + 8000 + 75 * 53) + 30 ))
  make_sound 11 "$seconds" "$dir/sound-a.ul"
  make_sound 23 "$seconds" "$dir/sound-b.ul"
  "$make" "$dir/clip.$vext" "$dir/sound-a.ul" "$target" "$dir/a.kel" "$dir/a.$vext" "$dir/a.ul" 1451703845 \
    > "$dir/a.counts" || die "kel_bench_make failed for a.kel"
  "$make" "$dir/clip.$vext" "$dir/sound-b.ul" "$target" "$dir/b.kel" "$dir/b.$vext" "$dir/b.ul" 1451790245 \
    > "$dir/b.counts" || die "kel_bench_make failed for b.kel"
  rm -f "$dir/sound-a.ul" "$dir/sound-b.ul"
  echo "$stamp" > "$dir/inputs.done"
}

# "F video frames, B audio blocks, ..." -> "F B"
counts_of() { awk '{ print $1, $4 }' "$1"; }

# Checks the files one conversion wrote: video of the recording's codec with
# the expected frame count and sound of the expected codec and length, summed over split files.
check_outputs() {  # label, format, counts file, files...
  local label="$1" fmt="$2" counts="$3"; shift 3
  [ $# -gt 0 ] || die "$label: no output file"
  local frames blocks
  read -r frames blocks < <(counts_of "$counts")
  local acodec=pcm_mulaw
  [ "$fmt" = mp4 ] && acodec=aac
  local f video=0 audioPackets=0 audioBytes=0 rate=0 v ap ab
  for f in "$@"; do
    [ -s "$f" ] || die "$label: $f is missing or empty"
    local streams
    streams=$(ffprobe -v error -show_entries stream=codec_type,codec_name,sample_rate,channels -of csv=p=0 "$f") \
      || die "$label: ffprobe cannot read $f"
    grep -q "^$vcodec,video" <<< "$streams" || die "$label: no $vcodec video in $f: $streams"
    grep -q "^$acodec,audio" <<< "$streams" || die "$label: no $acodec sound in $f: $streams"
    rate=$(awk -F, -v c="$acodec" '$1 == c && $2 == "audio" { print $3; exit }' <<< "$streams")
    read -r v ap ab < <(ffprobe -v error -show_entries packet=codec_type,size -of csv=p=0 "$f" |
      awk -F, '$1 == "video" && $2 > 0 { v++ } $1 == "audio" { a++; b += $2 } END { print v + 0, a + 0, b + 0 }')
    video=$((video + v)); audioPackets=$((audioPackets + ap)); audioBytes=$((audioBytes + ab))
  done
  # Frames: exact is expected; a few off is reported, more is a failure.
  local slack=$(( frames / 200 > 2 ? frames / 200 : 2 ))
  (( video >= frames - slack && video <= frames + slack )) ||
    die "$label: $video video frames, expected $frames ($*)"
  (( video == frames )) || echo "  note: $label has $video video frames, the input $frames" >&2
  # Sound: mu-law is a byte a sample; AAC frames hold 1024 samples. Priming,
  # padding and the last partial frame allow 2 % and a few frames.
  local expected have
  if [ "$fmt" = mp4 ]; then
    expected=$(( blocks * 320 * rate / 8000 )); have=$(( audioPackets * 1024 ))
  else
    expected=$(( blocks * 320 )); have=$audioBytes
  fi
  local aslack=$(( expected / 50 + 4096 ))
  (( have >= expected - aslack && have <= expected + aslack )) ||
    die "$label: $have sound samples, expected about $expected ($*)"
}

# Runs a command under /usr/bin/time; appends "wall user sys rssKB" to
# $times/NAME. A failure prints the command's output and stops the run.
timed() {  # name, command...
  local name="$1"; shift
  local log="$times/$name.log"
  if ! /usr/bin/time -f '%e %U %S %M' -o "$times/$name.last" "$@" > /dev/null 2> "$log"; then
    echo "bench: $name failed: $*" >&2
    tail -n 20 "$log" >&2
    exit 1
  fi
  tail -n 1 "$times/$name.last" >> "$times/$name"
}

# Median wall, user, sys, the largest RSS (MB) and the smallest wall of a case's runs.
stats() {  # name -> "wall user sys peakMB minWall"
  awk '
    function med(a, n,   i, j, t) {
      for (i = 2; i <= n; i++) { t = a[i]; for (j = i - 1; j >= 1 && a[j] > t; j--) a[j + 1] = a[j]; a[j + 1] = t }
      return n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2
    }
    { n++; w[n] = $1; u[n] = $2; s[n] = $3; if ($4 > r) r = $4; if (n == 1 || $1 < m) m = $1 }
    END { printf "%.2f %.2f %.2f %.1f %.2f\n", med(w, n), med(u, n), med(s, n), r / 1024, m }' "$times/$1"
}

# Sets mux to the ffmpeg command that muxes the elementary streams of
# recording a (or the one named).
ffmpeg_mux() {  # dir, format, output [, recording]
  local dir="$1" fmt="$2" out="$3" rec="${4:-a}" audio=(-c:a copy)
  [ "$fmt" = mp4 ] && audio=(-c:a aac -ar "$aacRate" -ac "$aacChannels")
  mux=(ffmpeg -hide_banner -loglevel error -nostdin -y
    -f "$vfmt" -framerate 25 -i "$dir/$rec.$vext" -f mulaw -ar 8000 -ac 1 -i "$dir/$rec.ul"
    -map 0:v -map 1:a -c:v copy "${audio[@]}" "$out")
}


# SNR of the sound of one MP4, or of the files of one split MP4 played one
# after the other (their first sound tracks), against a's mu-law at the same rate.
aac_snr() {  # dir, mp4 file... -> "snr_db=..."
  local dir="$1" f; shift
  [ -s "$dir/reference.s16" ] || ffmpeg -hide_banner -loglevel error -nostdin -y \
    -f mulaw -ar 8000 -ac 1 -i "$dir/a.ul" -ar "$aacRate" -ac 1 -f s16le "$dir/reference.s16"
  : > "$dir/decoded.s16"
  for f in "$@"; do
    ffmpeg -hide_banner -loglevel error -nostdin -y -i "$f" -map 0:a:0 -ac 1 -ar "$aacRate" -f s16le - \
      >> "$dir/decoded.s16" || die "cannot decode the sound of $f"
  done
  "$snr" "$dir/reference.s16" "$dir/decoded.s16" || die "audio_snr failed on $*"
  rm -f "$dir/decoded.s16"
}

# "snr_db=S ... worst_db=W ..." -> "S dB (W dB)"
snr_text() { sed 's/^snr_db=\([^ ]*\).*worst_db=\([^ ]*\).*/\1 dB (\2 dB)/' <<< "$1"; }

echo "load before: $(uptime)"
loadBefore="$(uptime | sed 's/.*load average: //')"

for sizeArg in "$@"; do
  target=$(bytes_of "$sizeArg")
  dir="$work/$sizeArg"
  make_inputs "$dir" "$target"
  times="$dir/times"; rm -rf "$times"; mkdir -p "$times"
  out="$dir/out"; rm -rf "$out" "$dir/reference.s16"
  size=$(stat -c %s "$dir/a.kel")
  read -r frames blocks < <(counts_of "$dir/a.counts")

  # The converter's MP4 sound decides ffmpeg's AAC rate and channels.
  aacRate=16000; aacChannels=1
  if [[ " ${formats[*]} ${jobFormats[*]} " == *" mp4 "* ]]; then
    mkdir -p "$out"
    "$cli" -q -f mp4 -o "$out" "$dir/a.kel" > /dev/null || die "the converter failed on $dir/a.kel (mp4)"
    first=$(ls "$out"/a_channel_*.mp4 | head -n 1)
    read -r aacRate aacChannels < <(ffprobe -v error -select_streams a:0 -show_entries stream=sample_rate,channels \
      -of csv=p=0 "$first" | tr , ' ')
    [ -n "$aacRate" ] && [ -n "$aacChannels" ] || die "no sound in the converter's $first"
    rm -rf "$out"
  fi

  # Warm the page cache with everything the runs read.
  cat "$dir/a.kel" "$dir/b.kel" "$dir/a.$vext" "$dir/a.ul" "$dir/b.$vext" "$dir/b.ul" > /dev/null

  snrOurs="" snrFfmpeg=""
  for ((round = 1; round <= runs; round++)); do
    echo "size $sizeArg: round $round of $runs"
    timed cat cat "$dir/a.kel"
    timed cp cp "$dir/a.kel" "$dir/copy.kel"
    rm -f "$dir/copy.kel"
    for fmt in "${formats[@]}"; do
      mkdir -p "$out"
      timed "ours-$fmt" "$cli" -q -f "$fmt" -o "$out" "$dir/a.kel"
      check_outputs "converter $fmt" "$fmt" "$dir/a.counts" "$out"/a_channel_*."$fmt"
      if [ "$fmt" = mp4 ] && [ -z "$snrOurs" ]; then
        # Split files are named with their index, so the glob is in order.
        snrOurs=$(aac_snr "$dir" "$out"/a_channel_*.mp4)
      fi
      rm -rf "$out"
      ffmpeg_mux "$dir" "$fmt" "$dir/ffmpeg.$fmt"
      timed "ffmpeg-$fmt" "${mux[@]}"
      check_outputs "ffmpeg $fmt" "$fmt" "$dir/a.counts" "$dir/ffmpeg.$fmt"
      if [ "$fmt" = mp4 ] && [ -z "$snrFfmpeg" ]; then snrFfmpeg=$(aac_snr "$dir" "$dir/ffmpeg.mp4"); fi
      rm -f "$dir/ffmpeg.$fmt"
    done
    for fmt in "${jobFormats[@]}"; do
      mkdir -p "$out"
      if [[ " ${formats[*]} " != *" $fmt "* ]]; then
        timed "ours-$fmt" "$cli" -q -f "$fmt" -o "$out" "$dir/a.kel"
        check_outputs "converter $fmt" "$fmt" "$dir/a.counts" "$out"/a_channel_*."$fmt"
        rm -rf "$out"; mkdir -p "$out"
      fi
      timed "ours-b-$fmt" "$cli" -q -f "$fmt" -o "$out" "$dir/b.kel"
      check_outputs "converter $fmt (b)" "$fmt" "$dir/b.counts" "$out"/b_channel_*."$fmt"
      rm -rf "$out"; mkdir -p "$out"
      timed "j2-$fmt" "$cli" -q -j 2 -f "$fmt" -o "$out" "$dir/a.kel" "$dir/b.kel"
      check_outputs "converter -j 2 $fmt (a)" "$fmt" "$dir/a.counts" "$out"/a_channel_*."$fmt"
      check_outputs "converter -j 2 $fmt (b)" "$fmt" "$dir/b.counts" "$out"/b_channel_*."$fmt"
      rm -rf "$out"
      # The same two muxes by two ffmpeg processes side by side.
      ffmpeg_mux "$dir" "$fmt" "$dir/ffmpeg-a.$fmt" a; muxA=$(printf '%q ' "${mux[@]}")
      ffmpeg_mux "$dir" "$fmt" "$dir/ffmpeg-b.$fmt" b; muxB=$(printf '%q ' "${mux[@]}")
      timed "ffmpeg-j2-$fmt" bash -c "$muxA & a=\$!; $muxB & b=\$!; wait \$a && wait \$b"
      check_outputs "ffmpeg side by side $fmt (a)" "$fmt" "$dir/a.counts" "$dir/ffmpeg-a.$fmt"
      check_outputs "ffmpeg side by side $fmt (b)" "$fmt" "$dir/b.counts" "$dir/ffmpeg-b.$fmt"
      rm -f "$dir/ffmpeg-a.$fmt" "$dir/ffmpeg-b.$fmt"
    done
  done

  mb=$(awk -v b="$size" 'BEGIN { printf "%.0f", b / 1048576 }')
  read -r cpWall cpUser cpSys cpRss _ < <(stats cp)
  read -r catWall catUser catSys catRss _ < <(stats cat)
  echo
  echo "== $sizeArg: $size bytes, $frames frames ($vname), $blocks mu-law blocks; $runs runs, medians =="
  printf '%-22s %8s %8s %8s %9s %8s %10s %9s\n' run "wall s" "user s" "sys s" "peak MB" "MB/s" "ours/ffm" "thr/cp"
  row() {  # label, case, ffmpeg case or ""
    local w u s r ratio="" vscp=""
    read -r w u s r _ < <(stats "$2")
    if [ -n "$3" ]; then
      ratio=$(awk -v a="$w" -v b="$(stats "$3" | cut -d' ' -f1)" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }')
      vscp=$(awk -v a="$w" -v c="$cpWall" 'BEGIN { printf "%.2f", (a > 0 ? c / a : 0) }')
    fi
    awk -v l="$1" -v w="$w" -v u="$u" -v s="$s" -v r="$r" -v b="$size" -v q="$ratio" -v c="$vscp" \
      'BEGIN { printf "%-22s %8.2f %8.2f %8.2f %9.1f %8.0f %10s %9s\n", l, w, u, s, r, (w > 0 ? b / 1048576 / w : 0), q, c }'
  }
  row "cat > /dev/null" cat ""
  row "cp" cp ""
  for fmt in "${formats[@]}"; do
    row "converter $fmt" "ours-$fmt" "ffmpeg-$fmt"
    row "ffmpeg $fmt" "ffmpeg-$fmt" ""
  done
  for fmt in "${jobFormats[@]}"; do
    row "converter $fmt (b)" "ours-b-$fmt" ""
    row "converter -j 2 $fmt" "j2-$fmt" "ffmpeg-j2-$fmt"
    row "ffmpeg x2 side by side $fmt" "ffmpeg-j2-$fmt" ""
  done

  {
    echo "**$mb MB** Kel ($vname + G.711 µ-law 8 kHz, noise and sweep), Release \`$revision\`, medians of $runs (smallest in brackets), warm cache; load before: $loadBefore"
    echo
    echo "| container | converter wall | ffmpeg wall | ratio | CPU ours vs ffmpeg | vs cp | peak MB ours vs ffmpeg |"
    echo "|---|---|---|---|---|---|---|"
    for fmt in "${formats[@]}"; do
      read -r w u s r m < <(stats "ours-$fmt")
      read -r fw fu fs fr fm < <(stats "ffmpeg-$fmt")
      awk -v f="$fmt" -v w="$w" -v u="$u" -v s="$s" -v r="$r" -v m="$m" -v fw="$fw" -v fu="$fu" -v fs="$fs" \
          -v fr="$fr" -v fm="$fm" -v c="$cpWall" '
        BEGIN {
          name = (f == "mkv") ? "Matroska" : ((f == "avi") ? "AVI" : "MP4")
          printf "| %s | %.2f s (%.2f) | %.2f s (%.2f) | %.2f (%.2f) | %.2f s vs %.2f s | %.2f | %.0f vs %.0f |\n",
                 name, w, m, fw, fm, (fw > 0 ? w / fw : 0), (fm > 0 ? m / fm : 0), u + s, fu + fs,
                 (w > 0 ? c / w : 0), r, fr
        }'
    done
    echo
    if [ ${#jobFormats[@]} -gt 0 ]; then
      echo "| \`-j 2\`, two files | together | one after the other | ratio | two ffmpeg side by side | ratio to them | peak MB: our one process vs each ffmpeg |"
      echo "|---|---|---|---|---|---|---|"
      for fmt in "${jobFormats[@]}"; do
        read -r jw _ _ jr jm < <(stats "j2-$fmt")
        read -r aw _ < <(stats "ours-$fmt")
        read -r bw _ < <(stats "ours-b-$fmt")
        read -r fw _ _ fr fm < <(stats "ffmpeg-j2-$fmt")
        awk -v f="$fmt" -v j="$jw" -v jm="$jm" -v a="$aw" -v b="$bw" -v fw="$fw" -v fm="$fm" -v jr="$jr" -v fr="$fr" \
          'BEGIN { printf "| %s | %.2f s (%.2f) | %.2f s | %.2f | %.2f s (%.2f) | %.2f (%.2f) | %.0f vs %.0f |\n",
                   f, j, jm, a + b, (a + b > 0 ? j / (a + b) : 0), fw, fm, (fw > 0 ? j / fw : 0), (fm > 0 ? jm / fm : 0), jr, fr }'
      done
      echo
    fi
    awk -v c="$cpWall" -v k="$catWall" -v b="$size" 'BEGIN {
      printf "cp %.2f s (%.0f MB/s), cat %.2f s (%.0f MB/s).", c, (c > 0 ? b / 1048576 / c : 0), k, (k > 0 ? b / 1048576 / k : 0) }'
    if [ -n "$snrOurs" ]; then
      echo " MP4 sound, SNR against the µ-law input at ${aacRate} Hz (in brackets its worst stretch of 16384 samples): ours $(snr_text "$snrOurs"), ffmpeg $(snr_text "$snrFfmpeg")."
    else
      echo
    fi
    echo
  } >> "$summary"
  [ -z "$snrOurs" ] || { echo "AAC ours:   $snrOurs"; echo "AAC ffmpeg: $snrFfmpeg"; }
done

echo "load after: $(uptime)"
echo "load after: $(uptime | sed 's/.*load average: //')" >> "$summary"
echo
cat "$summary"
echo "(written to $summary; the recordings stay in $work for the next run)"

#!/usr/bin/env bash
# compare.sh LINUX-CLI WINDOWS-CLI WORK-DIR
# Converts the same inputs with the Linux and the Windows command-line
# programs (the latter under wine) into every container and compares what
# Linux's ffprobe reads: the files written and their recording dates, every
# stream's parameters, and every video and subtitle packet (times, flags,
# size, payload hash). Sound packets are counted only: the AAC encoder rounds
# differently from one build to the next. Then the Windows program converts a
# recording into a folder past Windows' classic path limit.
set -euo pipefail
linux_cli=$(realpath "$1") windows_cli=$(realpath "$2") work=$3
root=$(pwd)
rm -rf "$work"
mkdir -p "$work/inputs"
work=$(realpath "$work")
in=$work/inputs

# The bundled recordings, one of them under a name in several scripts.
cp "$root"/samples/sample.kel "$root"/samples/sample.rvf "$root"/samples/sample.vk "$in/"
cp "$root/samples/sample.kel" "$in/Kamera überwachung 夜.kel"

# Ordinary inputs: small, made the same way each time (one encoder thread).
gen() { ffmpeg -v error -y -threads 1 "$@"; }
video=(-f lavfi -i "testsrc=size=160x120:rate=25:duration=2")
tone=(-f lavfi -i "sine=frequency=440:sample_rate=8000:duration=2")
cat > "$work/subtitles.srt" <<'SRT'
1
00:00:00,200 --> 00:00:00,900
first line

2
00:00:01,100 --> 00:00:01,800
second line
SRT
gen "${video[@]}" "${tone[@]}" -i "$work/subtitles.srt" -map 0 -map 1 -map 2 \
  -c:v libx264 -x264-params threads=1 -bf 2 -g 25 -c:a aac -c:s mov_text \
  -metadata creation_time=2021-03-04T05:06:07Z "$in/phone.mp4"
gen "${video[@]}" "${tone[@]}" -c:v libx264 -x264-params threads=1 -g 25 -c:a mp2 -ar 16000 "$in/broadcast.ts"
gen "${video[@]}" "${tone[@]}" -i "$work/subtitles.srt" -map 0 -map 1 -map 2 \
  -c:v libx265 -x265-params pools=1:frame-threads=1:log-level=error -c:a ac3 -ar 48000 -c:s srt "$in/hevc.mkv"
gen "${video[@]}" "${tone[@]}" -c:v mjpeg -q:v 5 -c:a pcm_mulaw "$in/camera.avi"
gen "${video[@]}" -c:v libx264 -x264-params threads=1 -bf 2 -g 25 -f h264 "$in/raw.h264"

inputs=()
while IFS= read -r -d '' f; do inputs+=("inputs/${f##*/}"); done < <(find "$in" -type f -print0 | sort -z)

# What a player reads of one file; the sound's packets are only counted.
describe() {
  local file=$1
  ffprobe -v error -show_entries format=format_name:format_tags=creation_time,date \
    -show_entries stream=index,codec_type,codec_name,codec_tag_string,width,height,time_base,sample_rate,channels:stream_disposition=default \
    -of compact=p=0 "$file"
  ffprobe -v error -count_packets -select_streams a -show_entries stream=index,nb_read_packets -of compact=p=0 "$file"
  local type
  for type in v s; do
    ffprobe -v error -select_streams "$type" -show_packets -show_data_hash md5 \
      -show_entries packet=stream_index,pts,dts,duration,flags,size,data_hash -of compact=p=0 "$file"
  done
}

failures=0
for format in mp4 mkv avi; do
  for side in linux windows; do
    mkdir -p "$work/$side-$format"
  done
  # Result lines name the files written. Windows' are the same paths in its
  # own form: line ends CR LF, folders separated by backslashes (never
  # escaped there: no name can hold one), and absolute paths on the drive
  # Wine maps to Linux's root, Z:.
  (cd "$work" && "$linux_cli" -f "$format" -o "linux-$format" "${inputs[@]}" \
      > "linux-$format.results" 2> "linux-$format.log") || true
  (cd "$work" && wine "$windows_cli" -f "$format" -o "windows-$format" "${inputs[@]}" \
      > "windows-$format.results" 2> "windows-$format.log") || true
  sed -e 's/\r$//' -e 's/linux-'"$format"'/OUT/g' "$work/linux-$format.results" > "$work/linux-$format.lines"
  sed -e 's/\r$//' -e 's/windows-'"$format"'/OUT/g' -e 's|Z:\\|/|g' -e 's|\\|/|g' "$work/windows-$format.results" > "$work/windows-$format.lines"
  if ! diff -u "$work/linux-$format.lines" "$work/windows-$format.lines"; then
    echo "FAIL $format: the result lines differ" >&2
    failures=$((failures + 1))
  fi
  (cd "$work/linux-$format" && find . -type f | sort) > "$work/linux-$format.files"
  (cd "$work/windows-$format" && find . -type f | sort) > "$work/windows-$format.files"
  if ! diff -u "$work/linux-$format.files" "$work/windows-$format.files"; then
    echo "FAIL $format: the files written differ" >&2
    failures=$((failures + 1))
  fi
  if [ ! -s "$work/linux-$format.files" ]; then
    echo "FAIL $format: nothing was written" >&2
    failures=$((failures + 1))
  fi
  while IFS= read -r name; do
    [ -f "$work/windows-$format/$name" ] || continue
    # A file ffprobe cannot read is a difference, not the end of the run.
    describe "$work/linux-$format/$name" > "$work/linux.probe" 2>&1 || true
    describe "$work/windows-$format/$name" > "$work/windows.probe" 2>&1 || true
    if ! diff -u "$work/linux.probe" "$work/windows.probe" | head -n 40; then :; fi
    if ! cmp -s "$work/linux.probe" "$work/windows.probe"; then
      echo "FAIL $format: $name differs" >&2
      failures=$((failures + 1))
    else
      echo "same: $format/$name ($(grep -c 'data_hash' "$work/linux.probe") video and subtitle packets)"
    fi
  done < "$work/linux-$format.files"
done

# A folder past the classic 260-character limit, made by the program.
deep=deep
for i in 1 2 3 4 5 6; do deep="$deep/folder-$i-$(printf 'x%.0s' $(seq 40))"; done
(cd "$work" && wine "$windows_cli" -f mkv -o "$deep" inputs/sample.kel > long.results 2> long.log) || true
written=$(find "$work/$deep" -name '*.mkv' 2>/dev/null | sort | head -n 1)
if [ -z "$written" ] || ! grep -q '^Complete' "$work/long.results"; then
  echo "FAIL: converting into a folder of $(( ${#work} + ${#deep} + 1 )) characters" >&2
  cat "$work/long.results" "$work/long.log" >&2
  failures=$((failures + 1))
elif ! cmp -s <(describe "$written") <(describe "$work/linux-mkv/${written##*/}"); then
  echo "FAIL: the file written past the path limit differs from Linux's ${written##*/}" >&2
  failures=$((failures + 1))
else
  echo "same: mkv/${written##*/} written into a folder of $(( ${#work} + ${#deep} + 1 )) characters"
fi

if [ "$failures" -gt 0 ]; then
  echo "$failures differences between the Windows and the Linux build" >&2
  exit 1
fi
echo "the Windows build writes what the Linux build writes"

# Shell functions of the benchmark scripts (sourced, not run): the video that
# every large recording repeats.

# A 10-second group of pictures of 1080p H.264 at 8 Mbit/s with a key frame
# each second and the parameter sets before each, as recorders write it.
bench_make_gop() {  # output file
  ffmpeg -hide_banner -loglevel error -y -f lavfi -i testsrc2=size=1920x1080:rate=25 -t 10 \
    -c:v libx264 -preset ultrafast -b:v 8M -maxrate 8M -bufsize 8M -g 25 -bf 0 \
    -x264-params repeat-headers=1:scenecut=0 -f h264 "$1"
}

# Shell functions of the benchmark scripts (sourced, not run): the video that
# every large recording repeats.

# A 10-second group of pictures of 1080p H.264 at 8 Mbit/s with a key frame
# each second and the parameter sets before each, as recorders write it.
bench_make_gop() {  # output file
  ffmpeg -hide_banner -loglevel error -y -f lavfi -i testsrc2=size=1920x1080:rate=25 -t 10 \
    -c:v libx264 -preset ultrafast -b:v 8M -maxrate 8M -bufsize 8M -g 25 -bf 0 \
    -x264-params repeat-headers=1:scenecut=0 -f h264 "$1"
}

# Two seconds of 4K (3840x2160) H.264, every picture a key frame, about 1.35 MB
# a picture (some 270 Mbit/s at 25 fps), as 4K cameras record all-intra.
bench_make_4k_intra() {  # output file
  ffmpeg -hide_banner -loglevel error -y -f lavfi -i testsrc2=size=3840x2160:rate=25 -t 2 \
    -vf noise=alls=4:allf=t -c:v libx264 -preset ultrafast -qp 21 -g 1 -bf 0 \
    -x264-params repeat-headers=1:scenecut=0 -f h264 "$1"
}

# Two seconds of 4K Motion JPEG, about 2 MB a picture.
bench_make_mjpeg() {  # output file
  ffmpeg -hide_banner -loglevel error -y -f lavfi -i testsrc2=size=3840x2160:rate=25 -t 2 \
    -vf noise=alls=10:allf=t -c:v mjpeg -q:v 3 -f mjpeg "$1"
}

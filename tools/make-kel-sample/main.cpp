// make-kel-sample OUTPUT [SECONDS]
//
// Writes a Kel recording of H.264 video (352x240, 25 fps, a key frame every
// second) with G.711 mu-law audio, recorded at 2016-01-02 03:04:05, so that
// converted files carry that date and time in their names.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

extern "C" {
#include <libavutil/log.h>
}

#include "KelWriter.h"

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: %s OUTPUT [SECONDS]\n", argv[0]);
        return 2;
    }
    const int seconds = argc == 3 ? std::atoi(argv[2]) : 4;
    if (seconds < 1 || seconds > 600) {
        std::fprintf(stderr, "SECONDS must be between 1 and 600\n");
        return 2;
    }
    av_log_set_level(AV_LOG_ERROR);
    try {
        telvan::testing::VideoSpec video;
        video.codec = AV_CODEC_ID_H264;
        video.width = 352;
        video.height = 240;
        video.fps = 25;
        video.gop = 25;
        video.frames = seconds * video.fps;
        telvan::testing::AudioSpec audio;
        audio.codec = AV_CODEC_ID_PCM_MULAW;
        audio.sampleRate = 8000;
        audio.seconds = seconds;
        audio.frequency = 440.0;
        auto rec = telvan::testing::MakeKelRecording(video, &audio, 1451703845);
        rec.writer.info.text1 = "SAMPLE-RECORDER";
        rec.writer.info.text2 = "front door";
        rec.writer.WriteFile(argv[1]);
        std::printf("%s: %zu video frames, %zu audio blocks, %llu bytes of media\n", argv[1],
                    rec.frames.size(), rec.audio.blocks.size(),
                    static_cast<unsigned long long>(rec.writer.MediaSize()));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "make-kel-sample: %s\n", e.what());
        return 1;
    }
    return 0;
}

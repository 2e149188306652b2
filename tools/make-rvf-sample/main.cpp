// make-rvf-sample OUTPUT.rvf OUTPUT.vk [SECONDS]
//
// Writes two recordings of H.264 video (352x240, 25 fps, a key frame every
// second) recorded at 2016-01-02 03:04:05, so that converted files carry that
// date and time in their names:
//   OUTPUT.rvf  DVR layout, G.726 audio (24 kbit/s), a few bytes of debris
//               between some records, as DVR exports often have;
//   OUTPUT.vk   NVR layout, G.711 mu-law audio.
// The converter recognises each kind by itself (or give -k rvf-dvr / vk-nvr).
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

extern "C" {
#include <libavutil/log.h>
}

#include "RvfWriter.h"

namespace {

telvan::testing::RvfRecordingSpec SampleSpec(telvan::testing::RvfTestLayout layout, int seconds) {
    telvan::testing::RvfRecordingSpec spec;
    spec.layout = layout;
    spec.video.codec = AV_CODEC_ID_H264;
    spec.video.width = 352;
    spec.video.height = 240;
    spec.video.fps = 25;
    spec.video.gop = 25;
    spec.video.frames = seconds * spec.video.fps;
    telvan::testing::AudioSpec audio;
    audio.sampleRate = 8000;
    audio.seconds = seconds;
    audio.frequency = 440.0;
    if (layout == telvan::testing::RvfTestLayout::Dvr) {
        audio.codec = AV_CODEC_ID_ADPCM_G726;
        audio.bitsPerCodedSample = 3;
        spec.garbageEvery = 20;
        spec.garbageSize = 13;
    } else {
        audio.codec = AV_CODEC_ID_PCM_MULAW;
    }
    spec.audio = audio;
    spec.recordTime = 1451703845;
    return spec;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3 || argc > 4) {
        std::fprintf(stderr, "usage: %s OUTPUT.rvf OUTPUT.vk [SECONDS]\n", argv[0]);
        return 2;
    }
    const int seconds = argc == 4 ? std::atoi(argv[3]) : 4;
    if (seconds < 1 || seconds > 600) {
        std::fprintf(stderr, "SECONDS must be between 1 and 600\n");
        return 2;
    }
    av_log_set_level(AV_LOG_ERROR);
    try {
        const struct {
            telvan::testing::RvfTestLayout layout;
            const char* path;
        } outputs[] = {{telvan::testing::RvfTestLayout::Dvr, argv[1]},
                       {telvan::testing::RvfTestLayout::Nvr, argv[2]}};
        for (const auto& o : outputs) {
            auto rec = telvan::testing::MakeRvfRecording(SampleSpec(o.layout, seconds));
            rec.writer.WriteFile(o.path);
            std::printf("%s: %zu video frames, %zu audio blocks, %zu bytes\n", o.path, rec.frames.size(),
                        rec.audio.blocks.size(), rec.writer.Build().size());
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "make-rvf-sample: %s\n", e.what());
        return 1;
    }
    return 0;
}

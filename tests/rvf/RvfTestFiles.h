// Helpers of the Rvf tests: temporary files and a job wired to a real Rvf
// reader and the capture sink.
#pragma once

#include <memory>
#include <string>

#include "MediaSourceData.h"
#include "ReaderJob.h"
#include "RvfMedraReader.h"
#include "RvfWriter.h"

namespace telvan::testing {

using namespace telvan::application::medra;
using namespace std::chrono_literals;

inline std::string RvfTempPath(const std::string& name) { return TestTempPath("rvf", name); }

// A short recording of the layout's own codecs (H.264 video; G.726 sound from
// DVRs, G.711 from NVRs), `frames` long with a key frame every `gop`.
inline RvfRecordingSpec ShortRvfSpec(RvfTestLayout layout, bool swapped, int frames, int gop) {
    RvfRecordingSpec spec;
    spec.layout = layout;
    spec.swapped = swapped;
    spec.video.frames = frames;
    spec.video.gop = gop;
    AudioSpec audio;
    audio.codec = layout == RvfTestLayout::Dvr ? AV_CODEC_ID_ADPCM_G726 : AV_CODEC_ID_PCM_MULAW;
    audio.bitsPerCodedSample = 3;
    audio.seconds = frames / 25.0;
    spec.audio = audio;
    return spec;
}

class RvfFactory : public ReaderFactory<RvfMedraReader> {
public:
    RvfFactory() : ReaderFactory(std::make_shared<CaptureWriter>(20s)) {}
    std::shared_ptr<IMedraReader> CreateReader(const InputConfig&,
                                               boost::asio::io_context& service) override {
        auto reader = std::make_shared<RvfMedraReader>(service);
        writer->service = &service;
        if (stopFirst) reader->Stop();  // the first read's completion finds the flag
        Remember(reader);
        return reader;
    }
    std::shared_ptr<RvfMedraReader> Reader() { return LastReader(); }

    bool stopFirst = false;
};

// A job with a real Rvf reader and the capture sink, and the events it relays.
class RvfJob : public ReaderJob<RvfFactory> {
public:
    using ReaderJob::ReaderJob;
    void Run(const std::string& path, std::int32_t inputType) { ReaderJob::Run(path, inputType, "rvf.mkv"); }
};

}  // namespace telvan::testing

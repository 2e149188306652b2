// Helpers of the Rvf tests: temporary files and a job wired to a real Rvf
// reader and the capture sink.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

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

// How a reading ended: the samples delivered, and either the end of the
// input or the failure events.
struct RvfOutcome {
    std::vector<CapturedSample> samples;
    std::vector<ConverterEventInfo> failures;
    bool readEnd = false;
    int endOfStream = 0;
};

inline RvfOutcome ReadRvfToEnd(const std::string& path, std::int32_t inputType) {
    RvfJob job;
    job.Run(path, inputType);
    // The wait for the one returns as soon as the other ends the run.
    const bool ended = job.WaitForEvent(EVENT_READ_END) || job.WaitForEvent(EVENT_READ_FAILED);
    EXPECT_TRUE(ended) << "reading never ended";
    if (!job.EventsOf(EVENT_READ_END).empty()) {
        EXPECT_TRUE(job.Sink().WaitForEnd()) << "no end of stream after the end of the input";
    }
    RvfOutcome o;
    o.samples = job.Sink().Samples();
    o.failures = job.EventsOf(EVENT_READ_FAILED);
    o.readEnd = !job.EventsOf(EVENT_READ_END).empty();
    o.endOfStream = job.Sink().EndOfStreamCount();
    return o;
}

// "file ends inside a record at byte 265,304: 199 records converted"
inline std::string RvfCutOffMessage(std::uint64_t fileSize, std::uint64_t converted) {
    std::string bytes = std::to_string(fileSize);
    for (std::size_t at = bytes.size(); at > 3; at -= 3) bytes.insert(at - 3, ",");
    return "file ends inside a record at byte " + bytes + ": " + std::to_string(converted) +
           (converted == 1 ? " record converted" : " records converted");
}

}  // namespace telvan::testing

// What the Rvf reader tests share: recordings written by our Rvf writer, the
// payloads the reader must deliver for them, and a run of one file through a
// job whose writer is a capture sink.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>

#include <sys/stat.h>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "RvfTestFiles.h"
#include "RvfWriter.h"

namespace rvf_reader_test {

using namespace telvan::testing;
using namespace telvan::media;

constexpr std::uint32_t kRecordTime = 1451703845;  // 2016-01-02 03:04:05

inline std::int32_t RvfInputType(RvfTestLayout layout, bool vk) {
    if (layout == RvfTestLayout::Dvr) return vk ? INPUT_VK_DVR : INPUT_RVF_DVR;
    return vk ? INPUT_VK_NVR : INPUT_RVF_NVR;
}

inline std::string Write(const RvfWriter& writer, const std::string& name) {
    const auto path = RvfTempPath(name);
    writer.WriteFile(path);
    return path;
}

// The records of a writer the reader must deliver, in file order.
inline std::vector<const RvfTestRecord*> Deliverable(const RvfWriter& writer) {
    std::vector<const RvfTestRecord*> out;
    for (const auto& r : writer.Records()) {
        if (!r.bytesOnly && (IsRvfVideoId(r.streamId) || IsRvfAudioId(r.streamId))) out.push_back(&r);
    }
    return out;
}

// Payload the reader hands on for a record: DVR key frames of six sizes get
// the fixed parameter sets in front.
inline std::vector<std::uint8_t> ExpectedPayload(const RvfWriter& writer, const RvfTestRecord& r) {
    std::vector<std::uint8_t> out;
    if (writer.Layout() == RvfTestLayout::Dvr && IsRvfVideoId(r.streamId) && r.frameType == 1) {
        const auto size = RvfDvrResolution(r.dvrResolution, r.dvrLine576);
        const auto prefix = RvfH264Prefix(size.width, size.height);
        out.assign(prefix.begin(), prefix.end());
    }
    out.insert(out.end(), r.payload.begin(), r.payload.end());
    return out;
}

inline void ExpectSameRecords(const std::vector<CapturedSample>& got, const RvfWriter& writer,
                       const std::vector<const RvfTestRecord*>& want) {
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        const auto& r = *want[i];
        const bool video = IsRvfVideoId(r.streamId);
        EXPECT_EQ(got[i].mediaType, video ? MEDIA_VIDEO : MEDIA_AUDIO) << i;
        EXPECT_EQ(got[i].channel, r.streamId & 0x0F) << i;
        EXPECT_EQ(got[i].timestampMs, r.pts / 90) << i;
        EXPECT_EQ(got[i].recordTime, video ? r.recordTime : 0) << i;
        if (video) {
            EXPECT_EQ(got[i].frameType, r.frameType) << i;
        }
        EXPECT_EQ(got[i].channels, 0) << i;
        EXPECT_EQ(got[i].sampleRate, 0) << i;
        EXPECT_TRUE(got[i].payload == ExpectedPayload(writer, r)) << "payload of sample " << i;
    }
}

inline void ExpectSameRecords(const std::vector<CapturedSample>& got, const RvfWriter& writer) {
    ExpectSameRecords(got, writer, Deliverable(writer));
}

inline RvfRecordingSpec SmallSpec(RvfTestLayout layout, bool swapped, int frames = 8) {
    return ShortRvfSpec(layout, swapped, frames, 4);
}

// Runs a file through a job and returns what the sink saw.
struct Run {
    std::vector<CapturedSample> samples;
    std::vector<ConverterEventInfo> events;
    int endOfStream = 0;
};

inline Run ReadFile(const std::string& path, std::int32_t inputType) {
    RvfJob job;
    job.Run(path, inputType);
    Run r;
    EXPECT_TRUE(job.Sink().WaitForEnd()) << "no end of stream";
    EXPECT_TRUE(job.WaitForEvent(EVENT_READ_END));
    r.samples = job.Sink().Samples();
    r.events = job.Events();
    r.endOfStream = job.Sink().EndOfStreamCount();
    return r;
}

}  // namespace rvf_reader_test

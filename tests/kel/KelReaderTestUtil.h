// What the Kel reader tests share: recordings written by our Kel writer and
// the records the capture sink must see of them.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "KelTestFiles.h"
#include "KelWriter.h"

namespace kel_reader_test {

using namespace telvan::testing;
using namespace telvan::media;

constexpr std::int64_t kRecordTime = 1451703845;  // 2016-01-02 03:04:05

// Video and audio records of a writer, in file order: what the sink must see.
inline std::vector<const KelRecord*> Delivered(const KelWriter& writer) {
    std::vector<const KelRecord*> out;
    for (const auto& r : writer.Records()) {
        if (r.streamId == 0xE0 || r.streamId == 0xC0) out.push_back(&r);
    }
    return out;
}

inline void ExpectSameRecords(const std::vector<CapturedSample>& got, const KelWriter& writer) {
    const auto want = Delivered(writer);
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        const auto& r = *want[i];
        EXPECT_EQ(got[i].mediaType, r.streamId == 0xE0 ? MEDIA_VIDEO : MEDIA_AUDIO) << i;
        EXPECT_EQ(got[i].recordTime, r.recordTime) << i;
        EXPECT_EQ(got[i].timestampMs, r.mediaTimeMs) << i;
        EXPECT_EQ(got[i].channel, 0) << i;
        EXPECT_TRUE(got[i].payload == r.payload) << "payload of sample " << i << " differs";
    }
}

// A small recording of H.264 with G.711 A-law.
inline KelWriter SmallRecording(int frames = 6) {
    return MakeKelRecording(176, 144, frames, 3, AV_CODEC_ID_PCM_ALAW, kRecordTime).writer;
}

inline std::string WriteKel(const KelWriter& writer, const std::string& name) {
    const auto path = KelTempPath(name);
    writer.WriteFile(path);
    return path;
}

}  // namespace kel_reader_test

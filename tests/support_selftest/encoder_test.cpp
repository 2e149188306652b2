// The test encoders must give what recorders give: Annex B H.264 with
// parameter sets before every key frame, key frames where asked, and tones of
// the asked frequency.
#include <gtest/gtest.h>

#include "TestEncoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

using namespace telvan::testing;

namespace {
// Matches a three-byte start code 00 00 01 and compares the low five bits of the next byte (the
// NAL unit type) with type; a four-byte start code also matches through its last three bytes.
bool HasNal(const std::vector<std::uint8_t>& d, int type) {
    for (std::size_t i = 0; i + 4 < d.size(); ++i) {
        if (d[i] == 0 && d[i + 1] == 0 && d[i + 2] == 1 && (d[i + 3] & 0x1F) == type) return true;
    }
    return false;
}
}  // namespace

TEST(TestEncoder, H264IsAnnexBWithParameterSetsBeforeEveryKeyFrame) {
    // Fields run codec, width, height, frames, gop, fps: 30 frames with gop 10 put key frames at
    // 0, 10 and 20.
    auto frames = EncodeVideo({AV_CODEC_ID_H264, 352, 240, 30, 10, 25});
    ASSERT_EQ(frames.size(), 30u);
    for (std::size_t i = 0; i < frames.size(); ++i) {
        EXPECT_EQ(frames[i].key, i % 10 == 0) << i;
        if (frames[i].key) {
            EXPECT_TRUE(HasNal(frames[i].data, 7)) << "SPS in frame " << i;
            EXPECT_TRUE(HasNal(frames[i].data, 8)) << "PPS in frame " << i;
            EXPECT_TRUE(HasNal(frames[i].data, 5)) << "IDR in frame " << i;
        }
    }
}

TEST(TestEncoder, Mpeg4AndMjpegFrames) {
    // With gop 6, frames 0 and 6 are key frames and frame 1 is not.
    auto m4 = EncodeVideo({AV_CODEC_ID_MPEG4, 704, 480, 12, 6, 25});
    ASSERT_EQ(m4.size(), 12u);
    EXPECT_TRUE(m4[0].key);
    EXPECT_TRUE(m4[6].key);
    EXPECT_FALSE(m4[1].key);
    auto mj = EncodeVideo({AV_CODEC_ID_MJPEG, 352, 240, 3, 1, 25});
    ASSERT_EQ(mj.size(), 3u);
    EXPECT_EQ(mj[0].data[0], 0xFF);
    EXPECT_EQ(mj[0].data[1], 0xD8);  // JPEG SOI
}

TEST(TestEncoder, AudioBlocksAndAacConfig) {
    // 8000 Hz for 1 s gives 8000 samples, so 8000 / 320 = 25 blocks of one mu-law byte per sample.
    auto mulaw = EncodeAudio({AV_CODEC_ID_PCM_MULAW, 8000, 1, 1.0, 1000, 4, 320});
    EXPECT_EQ(mulaw.blocks.size(), 25u);
    EXPECT_EQ(mulaw.blocks[0].size(), 320u);
    // The last field, 0, does not set AAC's block length, which is always 1024 samples.
    auto aac = EncodeAudio({AV_CODEC_ID_AAC, 48000, 2, 0.5, 1000, 4, 0});
    EXPECT_FALSE(aac.blocks.empty());
    ASSERT_GE(aac.config.size(), 2u);
    EXPECT_EQ(aac.config[0], 0x11);  // AAC LC, 48 kHz index 3
    EXPECT_EQ(aac.config[1], 0x90);  // 2 channels
    auto g726 = EncodeAudio({AV_CODEC_ID_ADPCM_G726, 8000, 1, 0.5, 1000, 4, 320});
    ASSERT_FALSE(g726.blocks.empty());
    // 320 samples at 4 bits each is 1280 bits, or 160 bytes.
    EXPECT_EQ(g726.blocks[0].size(), 160u);  // 4 bits a sample
}

TEST(TestEncoder, DominantFrequencyFindsTheTone) {
    std::vector<std::int16_t> s(8000);
    // One second of a 1000 Hz sine; the 2 Hz tolerance covers the scan's 1 Hz steps.
    for (std::size_t i = 0; i < s.size(); ++i) s[i] = static_cast<std::int16_t>(10000 * std::sin(2 * M_PI * 1000 * i / 8000.0));
    EXPECT_NEAR(DominantFrequency(s, 8000), 1000, 2);
}

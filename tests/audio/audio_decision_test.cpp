// The pure rules of the audio path, as tables: codec mapping, copy-or-encode
// decision, decoder settings, the AAC configuration, the audio time line and
// the codec-change test.
#include <gtest/gtest.h>

#include "AudioDecision.h"
#include "MediaSourceData.h"
#include "MedraConverter.h"

using namespace telvan::application::medra;
using namespace telvan::media;

namespace {

// Both G.726 variants map to the same FFmpeg codec. Codes outside the known ones, such as 6 and
// -1, give AV_CODEC_ID_NONE.
TEST(AudioCodecId, MapsEveryRecorderCode) {
    EXPECT_EQ(AudioCodecId(AUDIO_G711U), AV_CODEC_ID_PCM_MULAW);
    EXPECT_EQ(AudioCodecId(AUDIO_G711A), AV_CODEC_ID_PCM_ALAW);
    EXPECT_EQ(AudioCodecId(AUDIO_G726_A), AV_CODEC_ID_ADPCM_G726);
    EXPECT_EQ(AudioCodecId(AUDIO_G726_B), AV_CODEC_ID_ADPCM_G726);
    EXPECT_EQ(AudioCodecId(AUDIO_AAC), AV_CODEC_ID_AAC);
    EXPECT_EQ(AudioCodecId(AUDIO_UNKNOWN), AV_CODEC_ID_NONE);
    EXPECT_EQ(AudioCodecId(6), AV_CODEC_ID_NONE);
    EXPECT_EQ(AudioCodecId(-1), AV_CODEC_ID_NONE);
}

// A row pairs an output container and a recorder codec with the action DecideAudio must choose for
// them.
struct DecisionCase {
    std::int32_t format;
    std::int32_t codec;
    AudioAction action;
};

class AudioDecisionTable : public ::testing::TestWithParam<DecisionCase> {};

TEST_P(AudioDecisionTable, CopyOrEncode) {
    const auto& c = GetParam();
    EXPECT_EQ(DecideAudio(c.format, c.codec), c.action) << "format " << c.format << " codec " << c.codec;
}

// Short aliases keep each table row on one line.
constexpr auto COPY = AudioAction::Copy;
constexpr auto MULAW = AudioAction::EncodeMulaw;
constexpr auto AAC = AudioAction::EncodeAac;

// MP4 copies only AAC and encodes every other codec to AAC. AVI and MKV copy only G.711 mu-law and
// encode every other codec, AAC included, to mu-law.
INSTANTIATE_TEST_SUITE_P(
    Containers, AudioDecisionTable,
    ::testing::Values(DecisionCase{OUTPUT_MP4, AUDIO_G711U, AAC}, DecisionCase{OUTPUT_MP4, AUDIO_G711A, AAC},
                      DecisionCase{OUTPUT_MP4, AUDIO_G726_A, AAC}, DecisionCase{OUTPUT_MP4, AUDIO_G726_B, AAC},
                      DecisionCase{OUTPUT_MP4, AUDIO_AAC, COPY}, DecisionCase{OUTPUT_AVI, AUDIO_G711U, COPY},
                      DecisionCase{OUTPUT_AVI, AUDIO_G711A, MULAW}, DecisionCase{OUTPUT_AVI, AUDIO_G726_A, MULAW},
                      DecisionCase{OUTPUT_AVI, AUDIO_G726_B, MULAW}, DecisionCase{OUTPUT_AVI, AUDIO_AAC, MULAW},
                      DecisionCase{OUTPUT_MKV, AUDIO_G711U, COPY}, DecisionCase{OUTPUT_MKV, AUDIO_G711A, MULAW},
                      DecisionCase{OUTPUT_MKV, AUDIO_G726_A, MULAW}, DecisionCase{OUTPUT_MKV, AUDIO_G726_B, MULAW},
                      DecisionCase{OUTPUT_MKV, AUDIO_AAC, MULAW},
                      // A container chosen from the file name takes mu-law like AVI.
                      DecisionCase{7, AUDIO_G711U, COPY}, DecisionCase{7, AUDIO_AAC, MULAW}));

// Mu-law output is 8000 Hz with 16-bit integer samples, and AAC output is 16000 Hz planar float.
// Copy needs no encoder, so its codec is AV_CODEC_ID_NONE.
TEST(AudioEncoderSettings, MulawAndAac) {
    const auto mulaw = EncoderSettingsFor(AudioAction::EncodeMulaw);
    EXPECT_EQ(mulaw.codec, AV_CODEC_ID_PCM_MULAW);
    EXPECT_EQ(mulaw.sampleRate, 8000);
    EXPECT_EQ(mulaw.sampleFormat, AV_SAMPLE_FMT_S16);
    const auto aac = EncoderSettingsFor(AudioAction::EncodeAac);
    EXPECT_EQ(aac.codec, AV_CODEC_ID_AAC);
    EXPECT_EQ(aac.sampleRate, 16000);
    EXPECT_EQ(aac.sampleFormat, AV_SAMPLE_FMT_FLTP);
    EXPECT_EQ(EncoderSettingsFor(AudioAction::Copy).codec, AV_CODEC_ID_NONE);
}

// A row gives the recorder's codec, rate and bit depth, together with the FFmpeg codec, rate and
// bits per coded sample expected back.
struct DecoderCase {
    std::int32_t codec, rate, bits;
    AVCodecID id;
    int expectRate, expectBits;
};

class DecoderSettingsTable : public ::testing::TestWithParam<DecoderCase> {};

TEST_P(DecoderSettingsTable, RateAndBits) {
    const auto& c = GetParam();
    const auto s = DecoderSettingsFor(c.codec, c.rate, c.bits);
    EXPECT_EQ(s.codec, c.id);
    EXPECT_EQ(s.sampleRate, c.expectRate);
    EXPECT_EQ(s.bitsPerCodedSample, c.expectBits);
}

// Rate 0 becomes 8000 and other rates pass through. Bits are kept only for G.726, where 0 becomes
// 3 for AUDIO_G726_A but stays 0 for AUDIO_G726_B. A-law drops its 4, and unknown code 9 gives
// AV_CODEC_ID_NONE but keeps its rate.
INSTANTIATE_TEST_SUITE_P(
    Codes, DecoderSettingsTable,
    ::testing::Values(DecoderCase{AUDIO_G711U, 0, 0, AV_CODEC_ID_PCM_MULAW, 8000, 0},
                      DecoderCase{AUDIO_G711A, 16000, 4, AV_CODEC_ID_PCM_ALAW, 16000, 0},
                      DecoderCase{AUDIO_G726_A, 0, 0, AV_CODEC_ID_ADPCM_G726, 8000, 3},
                      DecoderCase{AUDIO_G726_A, 8000, 4, AV_CODEC_ID_ADPCM_G726, 8000, 4},
                      DecoderCase{AUDIO_G726_B, 8000, 0, AV_CODEC_ID_ADPCM_G726, 8000, 0},
                      DecoderCase{AUDIO_G726_B, 8000, 2, AV_CODEC_ID_ADPCM_G726, 8000, 2},
                      DecoderCase{AUDIO_AAC, 48000, 0, AV_CODEC_ID_AAC, 48000, 0},
                      DecoderCase{9, 8000, 0, AV_CODEC_ID_NONE, 8000, 0}));

// The index is the position in the AAC sampling-frequency table, from 96000 at 0 down to 7350 at
// 12. Any other rate, near misses such as 8001 included, falls back to 8, the index of 16000.
TEST(AacSampleRateIndex, TableAndOutside) {
    const int rates[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000, 7350};
    for (int i = 0; i < 13; ++i) EXPECT_EQ(AacSampleRateIndex(rates[i]), i) << rates[i];
    for (int other : {0, -1, 15000, 50000, 192000, 8001}) EXPECT_EQ(AacSampleRateIndex(other), 8) << other;
}

struct ConfigCase {
    int rate, channels;
    std::uint8_t b0, b1;
};

class AacConfigTable : public ::testing::TestWithParam<ConfigCase> {};

// Worked example: 48000 Hz has index 3 (0011). Byte 0 is 00010 followed by 001, giving 0x11. Byte
// 1 is the low index bit 1, then channels 0010, then 000, giving 0x90. With 9 channels only 0001
// remains, giving 0x88.
TEST_P(AacConfigTable, FirstTwoBytesThenZeros) {
    const auto& c = GetParam();
    const auto config = AacCodecConfig(c.rate, c.channels);
    ASSERT_EQ(config.size(), 16u);
    EXPECT_EQ(config[0], c.b0);
    EXPECT_EQ(config[1], c.b1);
    for (std::size_t i = 2; i < config.size(); ++i) EXPECT_EQ(config[i], 0) << i;
}

// byte 0: 00010 FFF ; byte 1: F CCCC 000 (object type 2, index F, channels C)
INSTANTIATE_TEST_SUITE_P(Rates, AacConfigTable,
                         ::testing::Values(ConfigCase{48000, 2, 0x11, 0x90},   // F 3
                                           ConfigCase{16000, 1, 0x14, 0x08},   // F 8
                                           ConfigCase{8000, 1, 0x15, 0x88},    // F 11
                                           ConfigCase{44100, 2, 0x12, 0x10},   // F 4
                                           ConfigCase{96000, 6, 0x10, 0x30},   // F 0
                                           ConfigCase{7350, 1, 0x16, 0x08},    // F 12
                                           ConfigCase{15000, 1, 0x14, 0x08},   // outside: F 8
                                           ConfigCase{48000, 9, 0x11, 0x88})); // channels masked to 3 bits

// A row is the timeline before the step, the incoming stamp and the video state, with the running
// pts and last step expected after it.
struct TimeCase {
    const char* name;
    AudioTimeline before;
    std::int64_t stamp;
    VideoTimeline video;
    std::int64_t runningPts;  // after
    std::int64_t lastDelta;   // after
};

class AudioTimeTable : public ::testing::TestWithParam<TimeCase> {};

// The first sample gives 0. A step from the last stamp of 10 to 2999 is taken as is. A step of
// zero, under 10, backward, or 3000 and over repeats the last step, or 10 when that step lies
// outside 10 to 2999. Video is used only on an equal stamp, with pts 0 counting as no video. Video
// ahead of the running time makes it jump there; video at or behind steps 10.
TEST_P(AudioTimeTable, Step) {
    const auto& c = GetParam();
    AudioTimeline t = c.before;
    // After any step the old current stamp becomes the previous one. The first sample has no
    // earlier stamp, so the stamp itself is expected there.
    const std::int64_t previous = c.before.first ? c.stamp : c.before.currentStamp;
    EXPECT_EQ(AdvanceAudioTime(t, c.stamp, c.video), c.runningPts);
    EXPECT_EQ(t.runningPts, c.runningPts);
    EXPECT_EQ(t.lastDelta, c.lastDelta);
    EXPECT_FALSE(t.first);
    EXPECT_EQ(t.currentStamp, c.stamp);
    EXPECT_EQ(t.previousStamp, previous);
}

// A timeline that has seen a sample at stamp 1000 and stands at 200 ms after a step of `delta`.
constexpr AudioTimeline At200(std::int64_t delta) { return AudioTimeline{false, 1000, 960, delta, 200}; }
// NO_VIDEO means no video frame has been seen; VideoAt marks video as present at the given pts.
constexpr VideoTimeline NO_VIDEO{false, 0};
constexpr VideoTimeline VideoAt(std::int64_t pts) { return VideoTimeline{true, pts}; }

INSTANTIATE_TEST_SUITE_P(
    Cases, AudioTimeTable,
    ::testing::Values(
        TimeCase{"FirstSampleStartsAtZero", AudioTimeline{}, 123456, VideoAt(900), 0, 0},
        TimeCase{"FirstSampleOfAFileKeepsZeroWhateverTheStamp", AudioTimeline{true, 0, 0, 77, 0}, -5, NO_VIDEO, 0, 0},
        TimeCase{"SameStampNoVideoRepeatsStep", At200(40), 1000, NO_VIDEO, 240, 40},
        TimeCase{"SameStampNoVideoSmallStepGivesTen", At200(8), 1000, NO_VIDEO, 210, 10},
        TimeCase{"SameStampVideoAtZeroRepeatsStep", At200(40), 1000, VideoAt(0), 240, 40},
        TimeCase{"SameStampVideoAheadJumpsToVideo", At200(40), 1000, VideoAt(520), 520, 40},
        TimeCase{"SameStampVideoBehindStepsTen", At200(40), 1000, VideoAt(150), 210, 10},
        TimeCase{"SameStampVideoLevelStepsTen", At200(40), 1000, VideoAt(200), 210, 10},
        TimeCase{"SmallStepRepeatsStep", At200(40), 1005, NO_VIDEO, 240, 40},
        TimeCase{"SmallStepAfterSmallStepGivesTen", At200(10), 1009, NO_VIDEO, 210, 10},
        TimeCase{"BackwardStepRepeatsStep", At200(64), 900, VideoAt(5000), 264, 64},
        TimeCase{"StepOfTenIsTaken", At200(40), 1010, NO_VIDEO, 210, 10},
        TimeCase{"StepIsTaken", At200(40), 1064, VideoAt(5000), 264, 64},
        TimeCase{"LargestStepIsTaken", At200(40), 3999, NO_VIDEO, 3199, 2999},
        TimeCase{"GapRepeatsStep", At200(40), 4000, NO_VIDEO, 240, 40},
        TimeCase{"GapAfterLargestStepRepeatsIt", At200(2999), 9000, NO_VIDEO, 3199, 2999},
        TimeCase{"GapWithoutStepGivesTen", At200(0), 9000, NO_VIDEO, 210, 10},
        TimeCase{"GapAfterJumpSizedStepGivesTen", At200(3000), 9000, NO_VIDEO, 210, 10}),
    [](const ::testing::TestParamInfo<TimeCase>& info) { return std::string(info.param.name); });

// With steady 40 ms stamps every step is taken, so the running time is the stamp minus the first
// stamp: 5000 gives 0 and 5040 gives 40.
TEST(AudioTime, SteadyBlocksFollowTheirStamps) {
    AudioTimeline t;
    for (int i = 0; i < 10; ++i) EXPECT_EQ(AdvanceAudioTime(t, 5000 + 40 * i, NO_VIDEO), 40 * i);
}

TEST(AudioTime, BlocksStampedAlikeFollowTheVideo) {
    // Recorders that stamp a burst of blocks with one capture time: the
    // first catches up with the video, the rest step by the last step.
    AudioTimeline t;
    // Trace: the first block gives 0 with a last step of 0.
    EXPECT_EQ(AdvanceAudioTime(t, 100, VideoAt(0)), 0);
    // Equal stamp with video at 400, ahead of 0, so the time jumps to 400.
    EXPECT_EQ(AdvanceAudioTime(t, 100, VideoAt(400)), 400);
    // Equal stamp again with video level at 400, so the time steps 10 to 410.
    EXPECT_EQ(AdvanceAudioTime(t, 100, VideoAt(400)), 410);
    // A 40 ms step is taken as is, 410 + 40 = 450; the video at 440 does not pull it back.
    EXPECT_EQ(AdvanceAudioTime(t, 140, VideoAt(440)), 450);
}

// A row is the open stream's facts and the recorder's new codec, rate, channels and bits, with
// whether a change must be reported.
struct ChangeCase {
    const char* name;
    AudioStreamFacts stream;
    std::int32_t codec, rate, channels, bits;
    bool changed;
};

class AudioChangeTable : public ::testing::TestWithParam<ChangeCase> {};

TEST_P(AudioChangeTable, Compare) {
    const auto& c = GetParam();
    // The new codec is compared with the stream's source codec, not its output, so mu-law arriving
    // at an A-law-to-mu-law stream counts as changed. A missing stream or an unknown code counts
    // as a change, and rate 0 counts as 8000. Channels matter only for AAC. For G.726 both
    // variants match when their bits agree, with bits 0 meaning 3.
    EXPECT_EQ(AudioCodecChanged(c.stream, c.codec, c.rate, c.channels, c.bits), c.changed);
}

// Each constant gives the output codec, the source codec the stream was opened from, and whether
// the stream is transcoded.
constexpr AudioStreamFacts MULAW_COPIED{true, AV_CODEC_ID_PCM_MULAW, AV_CODEC_ID_PCM_MULAW, false, 8000, 1, 0};
constexpr AudioStreamFacts ALAW_TO_MULAW{true, AV_CODEC_ID_PCM_MULAW, AV_CODEC_ID_PCM_ALAW, true, 8000, 1, 0};
constexpr AudioStreamFacts ALAW_TO_AAC{true, AV_CODEC_ID_AAC, AV_CODEC_ID_PCM_ALAW, true, 8000, 1, 0};
constexpr AudioStreamFacts AAC_COPIED{true, AV_CODEC_ID_AAC, AV_CODEC_ID_AAC, false, 48000, 2, 0};
constexpr AudioStreamFacts G726_TO_MULAW{true, AV_CODEC_ID_PCM_MULAW, AV_CODEC_ID_ADPCM_G726, true, 8000, 1, 3};

INSTANTIATE_TEST_SUITE_P(
    Cases, AudioChangeTable,
    ::testing::Values(
        ChangeCase{"NoAudioStream", AudioStreamFacts{}, AUDIO_G711U, 8000, 1, 0, true},
        ChangeCase{"SameCopiedCodec", MULAW_COPIED, AUDIO_G711U, 8000, 1, 0, false},
        ChangeCase{"RateZeroIs8000", MULAW_COPIED, AUDIO_G711U, 0, 1, 0, false},
        ChangeCase{"G711ChannelsIgnored", MULAW_COPIED, AUDIO_G711U, 8000, 2, 0, false},
        ChangeCase{"OtherCodecThanCopied", MULAW_COPIED, AUDIO_G711A, 8000, 1, 0, true},
        ChangeCase{"TranscodedSourceCodec", ALAW_TO_MULAW, AUDIO_G711A, 8000, 1, 0, false},
        ChangeCase{"OutputCodecIntoTranscodedStream", ALAW_TO_MULAW, AUDIO_G711U, 8000, 1, 0, true},
        ChangeCase{"AacIntoAacEncodedStream", ALAW_TO_AAC, AUDIO_AAC, 8000, 1, 0, true},
        ChangeCase{"UnknownCodec", ALAW_TO_MULAW, AUDIO_UNKNOWN, 8000, 1, 0, true},
        ChangeCase{"RateChanged", ALAW_TO_MULAW, AUDIO_G711A, 16000, 1, 0, true},
        ChangeCase{"SameAac", AAC_COPIED, AUDIO_AAC, 48000, 2, 0, false},
        ChangeCase{"AacChannelsChanged", AAC_COPIED, AUDIO_AAC, 48000, 1, 0, true},
        ChangeCase{"AacRateChanged", AAC_COPIED, AUDIO_AAC, 44100, 2, 0, true},
        ChangeCase{"G726BothVariantsSameBits", G726_TO_MULAW, AUDIO_G726_B, 8000, 1, 3, false},
        ChangeCase{"G726DefaultBits", G726_TO_MULAW, AUDIO_G726_A, 8000, 1, 0, false},
        ChangeCase{"G726OtherBits", G726_TO_MULAW, AUDIO_G726_A, 8000, 1, 4, true}),
    [](const ::testing::TestParamInfo<ChangeCase>& info) { return std::string(info.param.name); });

}  // namespace

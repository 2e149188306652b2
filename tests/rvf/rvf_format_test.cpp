// The Rvf/vk decoders on crafted header bytes, and on headers our writer makes.
#include <gtest/gtest.h>

#include <vector>

#include "MediaSourceData.h"
#include "RvfFormat.h"
#include "RvfWriter.h"

using namespace telvan::application::medra;
using namespace telvan::media;
using telvan::testing::RvfTestLayout;
using telvan::testing::RvfTestRecord;
using telvan::testing::RvfWriter;

namespace {

using Bytes = std::vector<std::uint8_t>;

// Returns a zeroed 48-byte buffer. That is the shortest length the DVR decoder accepts (47 bytes
// is refused below), so each test only sets the bytes it exercises and every other field decodes
// from zeros.
Bytes Header48() { return Bytes(48, 0); }

}  // namespace

// ---- start codes --------------------------------------------------------------

struct StartCodeCase {
    // Also becomes the gtest parameter name through the instantiation lambda, so it must be a
    // unique identifier.
    const char* name;
    Bytes bytes;
    // The byte order already settled for the stream: Unknown lets either layout match, while a
    // known order makes the opposite layout fail.
    RvfByteOrder known;
    // When false, id and order are not checked, so their values in those cases carry no meaning.
    bool found;
    std::uint8_t id;
    RvfByteOrder order;
};

class RvfStartCodes : public ::testing::TestWithParam<StartCodeCase> {};

// Presence is asserted first, because reading streamId or order from an empty optional would be
// invalid.
TEST_P(RvfStartCodes, Recognised) {
    const auto& c = GetParam();
    const auto got = FindRvfStartCode(c.bytes, c.known);
    ASSERT_EQ(got.has_value(), c.found);
    if (c.found) {
        EXPECT_EQ(got->streamId, c.id);
        EXPECT_EQ(got->order, c.order);
    }
}

// Standard order is 00 00 01 followed by the id; swapped order puts the id first, then 01 00 00.
// The cases show that any id byte is returned (0xB5 is in the end-mark range), that four bytes are
// needed, that one wrong byte fails, and that a known order refuses the other layout.
INSTANTIATE_TEST_SUITE_P(
    Rvf, RvfStartCodes,
    ::testing::Values(
        StartCodeCase{"standard_unknown", {0, 0, 1, 0xE0}, RvfByteOrder::Unknown, true, 0xE0, RvfByteOrder::Standard},
        StartCodeCase{"swapped_unknown", {0xC3, 1, 0, 0}, RvfByteOrder::Unknown, true, 0xC3, RvfByteOrder::Swapped},
        StartCodeCase{"standard_known", {0, 0, 1, 0xEF}, RvfByteOrder::Standard, true, 0xEF, RvfByteOrder::Standard},
        StartCodeCase{"standard_when_swapped_known", {0, 0, 1, 0xE0}, RvfByteOrder::Swapped, false, 0, RvfByteOrder::Unknown},
        StartCodeCase{"swapped_when_standard_known", {0xE0, 1, 0, 0}, RvfByteOrder::Standard, false, 0, RvfByteOrder::Unknown},
        StartCodeCase{"any_id_is_returned", {0, 0, 1, 0xB5}, RvfByteOrder::Unknown, true, 0xB5, RvfByteOrder::Standard},
        StartCodeCase{"three_bytes_only", {0, 0, 1}, RvfByteOrder::Unknown, false, 0, RvfByteOrder::Unknown},
        StartCodeCase{"near_miss", {0, 1, 1, 0xE0}, RvfByteOrder::Unknown, false, 0, RvfByteOrder::Unknown},
        StartCodeCase{"near_miss_swapped", {0xE0, 1, 0, 1}, RvfByteOrder::Unknown, false, 0, RvfByteOrder::Unknown}),
    [](const auto& info) { return std::string(info.param.name); });

// Sweeps all 256 byte values so each range is pinned at both bounds: video E0–EF, audio C0–CF, end
// marks B0–BF. The id is streamed on failure to name the offending value.
TEST(RvfStreamIds, VideoAudioAndEndMarks) {
    for (int id = 0; id < 256; ++id) {
        const auto b = static_cast<std::uint8_t>(id);
        EXPECT_EQ(IsRvfVideoId(b), id >= 0xE0 && id <= 0xEF) << id;
        EXPECT_EQ(IsRvfAudioId(b), id >= 0xC0 && id <= 0xCF) << id;
        EXPECT_EQ(IsRvfEndId(b), id >= 0xB0 && id <= 0xBF) << id;
    }
}

// ---- presentation time stamp ------------------------------------------------------

struct PtsCase {
    const char* name;
    // The header bytes at offsets 14 to 18; every other byte of the test header stays zero.
    std::uint8_t r14, r15, r16, r17, r18;
    std::uint32_t pts;
    // Expected milliseconds: pts / 90, truncated, so 9000 ticks give 100.
    std::int64_t ms;
};

class RvfPts : public ::testing::TestWithParam<PtsCase> {};

TEST_P(RvfPts, Decoded) {
    const auto& c = GetParam();
    // 19 bytes is the shortest buffer that reaches offset 18.
    Bytes h(19, 0);
    h[14] = c.r14;
    h[15] = c.r15;
    h[16] = c.r16;
    h[17] = c.r17;
    h[18] = c.r18;
    EXPECT_EQ(DecodeRvfPts(h), c.pts);
    EXPECT_EQ(DecodeRvfTimestampMs(h), c.ms);
}

// From these cases, the layout is as follows. R14 bits 2-1 are PTS bits 31-30. R15 is bits 29-22.
// R16 bits 7-1 are bits 21-15. R17 is bits 14-7. R18 bits 7-1 are bits 6-0. The set low bits of
// R14, R16 and R18 add nothing. Trace of hundred_ms: 0x46 << 7 = 8960, plus 0x51 >> 1 = 40, gives
// 9000, and 9000 / 90 = 100.
INSTANTIATE_TEST_SUITE_P(
    Rvf, RvfPts,
    ::testing::Values(PtsCase{"zero", 0x21, 0x00, 0x01, 0x00, 0x01, 0, 0},
                      PtsCase{"hundred_ms", 0x21, 0x00, 0x01, 0x46, 0x51, 9000, 100},
                      // Bit 32 (R14 bit 3) is dropped; marker bits never count.
                      PtsCase{"bit32_dropped", 0x29, 0x00, 0x01, 0x00, 0x01, 0, 0},
                      PtsCase{"top_bits", 0x27, 0xFF, 0xFF, 0xFF, 0xFF, 0xFFFFFFFFu, 0xFFFFFFFFu / 90},
                      PtsCase{"bit30", 0x23, 0x00, 0x01, 0x00, 0x01, 1u << 30, (1u << 30) / 90},
                      PtsCase{"r16_low_bit_ignored", 0x21, 0x00, 0x03, 0x00, 0x00, 1u << 15, (1u << 15) / 90}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RvfPts, ShortHeaderDecodesNothing) {
    // 18 bytes stop one short of offset 18, so neither decoder returns a value.
    EXPECT_FALSE(DecodeRvfPts(Bytes(18, 0)).has_value());
    EXPECT_FALSE(DecodeRvfTimestampMs(Bytes(18, 0)).has_value());
}

// Only the top two bits count: 01 gives 1, 10 gives 2, and both 00 and 11 give 3. The low six bits
// never change the result (0x7F gives 1, 0x3F gives 3).
TEST(RvfFrameType, TwoBitCode) {
    EXPECT_EQ(RvfFrameType(0x40), 1);
    EXPECT_EQ(RvfFrameType(0x7F), 1);
    EXPECT_EQ(RvfFrameType(0x80), 2);
    EXPECT_EQ(RvfFrameType(0x00), 3);
    EXPECT_EQ(RvfFrameType(0xC0), 3);
    EXPECT_EQ(RvfFrameType(0x3F), 3);
}

// ---- DVR header -------------------------------------------------------------------

struct DvrLengthCase {
    std::uint8_t r24, r25, r26;
    std::uint32_t length;
    // L rounded up to a multiple of 16: 33 and 47 give 48, 1000 gives 1008 (63 × 16), and 0 stays
    // 0.
    std::uint64_t padded;
};

// L is (R24 & 0x7F) << 15 | (R25 >> 4) << 11 | (R25 & 7) << 8 | R26. For example, R25 = 0x0C
// contributes 4 << 8 = 1024, while its bit 3 is dropped.
TEST(RvfDvrHeader, LengthAndPaddedSize) {
    const DvrLengthCase cases[] = {
        {0x00, 0x00, 0x00, 0, 0},
        {0x00, 0x00, 33, 33, 48},
        {0x00, 0x00, 47, 47, 48},
        {0x00, 0x00, 48, 48, 48},
        {0x00, 0x03, 0xE8, 1000, 1008},   // 1000 = 0x3E8
        {0x00, 0x04, 0x00, 1024, 1024},
        // R24 bit 7 and R25 bit 3 are not part of L.
        {0x80, 0x0C, 0x00, 1024, 1024},
        // Every bit: (0x7F << 15) + (0xF << 11) + (7 << 8) + 0xFF.
        {0x7F, 0xF7, 0xFF, 0x3FFFFF, 0x400000},
        {0x01, 0x10, 0x00, (1u << 15) + (1u << 11), (1u << 15) + (1u << 11)},
    };
    for (const auto& c : cases) {
        auto h = Header48();
        h[24] = c.r24;
        h[25] = c.r25;
        h[26] = c.r26;
        // 0xE0 is a video id; the length and its padding are checked here under that id only.
        const auto d = DecodeRvfDvrHeader(h, 0xE0);
        ASSERT_TRUE(d.has_value());
        EXPECT_EQ(d->length, c.length);
        EXPECT_EQ(d->PaddedSize(), c.padded) << c.length;
    }
    // One byte short of the 48-byte header, so nothing is decoded.
    EXPECT_FALSE(DecodeRvfDvrHeader(Bytes(47, 0), 0xE0).has_value());
}

TEST(RvfDvrHeader, RecordingTimeAndIgnoredBits) {
    auto h = Header48();
    // 1451703845 = 0x5686_1E25: (R27 & 0x7F) << 25 | R28 << 17 | (R29 & 0x7F) << 10 | R30 << 2 | (R31 >> 5) & 3
    const std::uint32_t t = 1451703845;
    // Bit 7 of R27 is set as filler, to show it is masked off; R29 gets the same treatment.
    h[27] = static_cast<std::uint8_t>(0x80 | (t >> 25));
    h[28] = static_cast<std::uint8_t>(t >> 17);
    h[29] = static_cast<std::uint8_t>(0x80 | ((t >> 10) & 0x7F));
    h[30] = static_cast<std::uint8_t>(t >> 2);
    // 0x9F fills every bit of R31 except bits 6-5, so only the two time bits placed there can
    // count.
    h[31] = static_cast<std::uint8_t>(0x9F | (t & 3) << 5);
    EXPECT_EQ(DecodeRvfDvrHeader(h, 0xE0)->recordTime, t);
    // Audio records have no recording time, frame type or size.
    const auto audio = DecodeRvfDvrHeader(h, 0xC0);
    EXPECT_EQ(audio->recordTime, 0u);
    EXPECT_EQ(audio->frameType, 0);
    EXPECT_EQ(audio->width, 0);
}

struct DvrSizeCase {
    // Goes into the low nibble of R37.
    std::uint8_t code;
    // Bit 4 of R38; when set, the 576-line family of heights is chosen over the 480 family.
    bool line576;
    std::int32_t width, height;
};

// Codes 5, 11 and 12 give the same size in both families. Codes 0, 3, 4 and 15 give no size (0 ×
// 0), whichever family bit is set.
TEST(RvfDvrHeader, ResolutionTable) {
    const DvrSizeCase cases[] = {
        {1, true, 704, 288},    {1, false, 704, 240},   {2, true, 352, 288},    {2, false, 352, 240},
        {5, true, 176, 112},    {5, false, 176, 112},   {9, true, 704, 576},    {9, false, 704, 480},
        {10, true, 928, 576},   {10, false, 928, 480},  {11, true, 1280, 720},  {11, false, 1280, 720},
        {12, true, 1920, 1080}, {12, false, 1920, 1080}, {13, true, 1280, 576}, {13, false, 1280, 480},
        {0, true, 0, 0},        {3, true, 0, 0},        {4, false, 0, 0},       {15, true, 0, 0},
    };
    for (const auto& c : cases) {
        auto h = Header48();
        h[37] = static_cast<std::uint8_t>(0xF0 | c.code);  // bits 7-4 are not the code
        // 0x40 puts 01 in bits 7-6, frame type 1, which every case checks next to the size.
        h[38] = static_cast<std::uint8_t>(0x40 | (c.line576 ? 0x10 : 0));
        // 0xE3 shows that any id in E0–EF takes the video branch.
        const auto d = DecodeRvfDvrHeader(h, 0xE3);
        EXPECT_EQ(d->width, c.width) << int(c.code) << " " << c.line576;
        EXPECT_EQ(d->height, c.height) << int(c.code) << " " << c.line576;
        EXPECT_EQ(d->frameType, 1);
    }
}

TEST(RvfDvrHeader, KeyFrameOf704x576GetsThe22BytePrefix) {
    auto h = Header48();
    h[37] = 9;
    h[38] = 0x50;  // frame type 01, line family set
    const auto d = DecodeRvfDvrHeader(h, 0xE0);
    EXPECT_EQ(d->frameType, 1);
    EXPECT_EQ(d->width, 704);
    EXPECT_EQ(d->height, 576);
    const Bytes want = {0, 0, 0, 1, 0x67, 0x42, 0x00, 0x1e, 0x9a, 0x74, 0x05,
                        0x80, 0x93, 0x20, 0, 0, 0, 1, 0x68, 0xce, 0x32, 0x28};
    // The prefix is chosen from width and height alone, not from header bytes.
    const auto prefix = RvfH264Prefix(d->width, d->height);
    EXPECT_EQ(Bytes(prefix.begin(), prefix.end()), want);
    // Code 3 is no size, and no size has no prefix.
    h[37] = 3;
    const auto none = DecodeRvfDvrHeader(h, 0xE0);
    EXPECT_EQ(none->width, 0);
    EXPECT_TRUE(RvfH264Prefix(none->width, none->height).empty());
}

// Six sizes have a prefix of 21 or 22 bytes. Its first five bytes and last eight bytes are the
// same for all six sizes, and among the bytes checked, only offsets 11 and 12 vary with the size.
TEST(RvfH264Prefix, SixSizes) {
    const struct {
        std::int32_t width, height;
        std::size_t length;
        std::uint8_t spsTail0, spsTail1;  // the size-dependent bytes before the PPS
    } cases[] = {
        {704, 480, 22, 0x81, 0xec}, {704, 576, 22, 0x80, 0x93}, {704, 288, 22, 0x81, 0x2c},
        {704, 240, 21, 0x83, 0xf2}, {352, 240, 21, 0x0f, 0xc8}, {352, 288, 21, 0x04, 0xb2},
    };
    for (const auto& c : cases) {
        const auto p = RvfH264Prefix(c.width, c.height);
        ASSERT_EQ(p.size(), c.length) << c.width << "x" << c.height;
        EXPECT_EQ(Bytes(p.begin(), p.begin() + 5), (Bytes{0, 0, 0, 1, 0x67}));
        EXPECT_EQ(p[11], c.spsTail0);
        EXPECT_EQ(p[12], c.spsTail1);
        EXPECT_EQ(Bytes(p.end() - 8, p.end()), (Bytes{0, 0, 0, 1, 0x68, 0xce, 0x32, 0x28}));
    }
    // Includes 576 × 704: the lookup matches width and height in order, not as an unordered pair.
    for (const auto& [w, h] : {std::pair{176, 112}, {1280, 720}, {1920, 1080}, {0, 0}, {576, 704}}) {
        EXPECT_TRUE(RvfH264Prefix(w, h).empty()) << w << "x" << h;
    }
}

// ---- NVR header --------------------------------------------------------------------

TEST(RvfNvrHeader, CodecTables) {
    // Codes that decode to no codec map to 0. Video: 0 is MJPEG, 1-2 are MPEG4, 5-8 are H264.
    const std::int32_t video[16] = {VIDEO_MJPEG, VIDEO_MPEG4, VIDEO_MPEG4, 0, 0, VIDEO_H264, VIDEO_H264,
                                    VIDEO_H264,  VIDEO_H264,  0,           0, 0, 0,          0,
                                    0,           0};
    // Audio: 0 and 3 are G711U, 1 is G726_A, 5 is G711A, 10 is G726_B; every other code is 0.
    const std::int32_t audio[16] = {AUDIO_G711U, AUDIO_G726_A, 0, AUDIO_G711U, 0, AUDIO_G711A, 0, 0,
                                    0,           0,            AUDIO_G726_B, 0, 0, 0, 0, 0};
    for (std::uint8_t code = 0; code < 16; ++code) {
        EXPECT_EQ(RvfNvrVideoCodec(code), video[code]) << int(code);
        EXPECT_EQ(RvfNvrAudioCodec(code), audio[code]) << int(code);
        // Only bits 3-0 of R21 are the code.
        Bytes h(48, 0);
        // The high nibble is set to prove it is masked off.
        h[21] = static_cast<std::uint8_t>(0xF0 | code);
        EXPECT_EQ(DecodeRvfNvrHeader(h, 0xE0)->codec, video[code]);
        // 32 bytes still holds offset 21 and is exactly the audio header length.
        h.resize(32);
        EXPECT_EQ(DecodeRvfNvrHeader(h, 0xC0)->codec, audio[code]);
    }
}

TEST(RvfNvrHeader, LengthRecordingTimeFrameTypeAndSize) {
    Bytes h(48, 0);
    // L = R22 << 18 | (R23 >> 4) << 14 | (R23 & 7) << 11 | (R24 & 0x7F) << 4 | R25 >> 4
    h[22] = 0x01;
    h[23] = 0x2D;  // 0010 1 101: 2 << 14, bit 3 ignored, 5 << 11
    h[24] = 0x83;  // bit 7 ignored, 3 << 4
    h[25] = 0x9F;  // 9, low nibble ignored
    // Adds up to 262144 + 32768 + 10240 + 48 + 9 = 305209.
    const std::uint32_t length = (1u << 18) + (2u << 14) + (5u << 11) + (3u << 4) + 9u;
    // Recording time = R27 << 24 | (R28 >> 1) << 17 | (R29 >> 1) << 10 | R30 << 2 | (R31 >> 1) & 3
    const std::uint32_t t = 0xDEADBEEF;
    h[27] = static_cast<std::uint8_t>(t >> 24);
    // R28 and R29 carry seven time bits each in bits 7-1; bit 0 is set as filler that must be
    // ignored.
    h[28] = static_cast<std::uint8_t>(((t >> 17) & 0x7F) << 1 | 1);
    h[29] = static_cast<std::uint8_t>(((t >> 10) & 0x7F) << 1 | 1);
    h[30] = static_cast<std::uint8_t>(t >> 2);
    // 0x80 | 0x39 puts 10 in bits 7-6, frame type 2, plus filler in bits 5-3 and 0. The two lowest
    // time bits go to bits 2-1.
    h[31] = static_cast<std::uint8_t>(0x80 | (t & 3) << 1 | 0x39);  // frame type 10
    // R37 low seven bits hold height / 8 and R39 low seven bits hold width / 8 (480 / 8 = 60 =
    // 0x3c, 704 / 8 = 88 = 0x58). R38 holds their higher bits.
    h[37] = 0x3c;
    h[38] = 0x00;
    h[39] = 0x58;
    const auto d = DecodeRvfNvrHeader(h, 0xE7);
    ASSERT_TRUE(d.has_value());
    EXPECT_EQ(d->length, length);
    EXPECT_EQ(d->recordTime, t);
    EXPECT_EQ(d->frameType, 2);
    EXPECT_EQ(d->width, 704);
    EXPECT_EQ(d->height, 480);
    EXPECT_EQ(d->HeaderSize(), 48u);
    // The payload is L minus the 48-byte video header, computed as a signed 64-bit value.
    EXPECT_EQ(d->PayloadSize(), static_cast<std::int64_t>(length) - 48);
    // An audio header is 32 bytes and has neither time nor size.
    const auto a = DecodeRvfNvrHeader(Bytes(h.begin(), h.begin() + 32), 0xC2);
    ASSERT_TRUE(a.has_value());
    EXPECT_EQ(a->length, length);
    EXPECT_EQ(a->HeaderSize(), 32u);
    EXPECT_EQ(a->recordTime, 0u);
    // The shortest accepted lengths are 48 for video and 32 for audio.
    EXPECT_FALSE(DecodeRvfNvrHeader(Bytes(47, 0), 0xE0).has_value());
    EXPECT_FALSE(DecodeRvfNvrHeader(Bytes(31, 0), 0xC0).has_value());
}

TEST(RvfNvrHeader, SizeBytes) {
    const struct {
        std::uint8_t r37, r38, r39;
        std::int32_t width, height;
        bool accepted;
    } cases[] = {
        {0x5a, 0x00, 0x58, 704, 720, false},
        {0x3c, 0x00, 0x58, 704, 480, true},
        {0x48, 0x00, 0x58, 704, 576, true},
        // 1920 x 1080: 240 = 1 * 128 + 112, 135 = 1 * 128 + 7
        {0x07, 0x09, 0x70, 1920, 1080, true},
        // Bit 7 of R37 and R39 and bits 7-6 of R38 are not part of the size.
        {0x87, 0xC9, 0xF0, 1920, 1080, true},
        {0x00, 0x00, 0x00, 0, 0, false},
    };
    for (const auto& c : cases) {
        Bytes h(48, 0);
        // Code 5 maps to H264, a valid video codec, so the size decides whether the header is
        // accepted.
        h[21] = 5;
        h[25] = 0x30;  // L = 48 + 0: an empty frame
        h[24] = 0x03;
        h[37] = c.r37;
        h[38] = c.r38;
        h[39] = c.r39;
        const auto d = DecodeRvfNvrHeader(h, 0xE0);
        EXPECT_EQ(d->width, c.width);
        EXPECT_EQ(d->height, c.height);
        // Returns null when the header is accepted, otherwise a message; here it must be the exact
        // size message.
        const char* why = RvfNvrRejection(*d);
        if (c.accepted) {
            EXPECT_EQ(why, nullptr) << c.width << "x" << c.height;
        } else {
            ASSERT_NE(why, nullptr);
            EXPECT_STREQ(why, "invalid video reolution...\n");
        }
    }
}

// The accepted set is exact: close sizes such as 1920 × 1088 and 3840 × 2176 are refused, as is
// the transposed 240 × 176.
TEST(RvfNvrHeader, AcceptedSizes) {
    const std::pair<int, int> accepted[] = {
        {176, 120},   {176, 144},   {320, 180},   {320, 240},   {352, 240},   {352, 288},
        {640, 480},   {704, 240},   {704, 288},   {704, 480},   {704, 576},   {720, 576},
        {800, 450},   {800, 600},   {1024, 600},  {1024, 768},  {1280, 720},  {1280, 960},
        {1280, 1024}, {1600, 1200}, {1920, 1080}, {2048, 1536}, {2560, 1080}, {2560, 1440},
        {2560, 1600}, {2560, 2048}, {3840, 2160}, {3996, 2160}, {4096, 1716}, {4096, 2160}};
    for (const auto& [w, h] : accepted) EXPECT_TRUE(IsRvfNvrSizeAccepted(w, h)) << w << "x" << h;
    for (const auto& [w, h] : {std::pair{704, 720}, {720, 480}, {1920, 1088}, {3840, 2176}, {240, 176}}) {
        EXPECT_FALSE(IsRvfNvrSizeAccepted(w, h)) << w << "x" << h;
    }
}

struct ValidityCase {
    const char* name;
    std::uint8_t streamId;
    std::uint8_t codecCode;
    std::uint32_t length;
    // Expected exact rejection text.
    const char* message;  // null: accepted
};

class RvfNvrValidity : public ::testing::TestWithParam<ValidityCase> {};

// Headers written by our writer, so the length travels through its encoding.
TEST_P(RvfNvrValidity, Judged) {
    const auto& c = GetParam();
    // NVR layout in standard order; the round-trip test shows that true selects Swapped.
    RvfWriter w(RvfTestLayout::Nvr, false);
    RvfTestRecord r;
    r.streamId = c.streamId;
    r.codecCode = c.codecCode;
    r.width = 704;
    r.height = 576;
    r.declaredLength = c.length;
    const auto bytes = w.Header(r);
    const auto d = DecodeRvfNvrHeader(bytes, c.streamId);
    ASSERT_TRUE(d.has_value());
    // The declared length must survive the writer's encoding before the judgement means anything.
    EXPECT_EQ(d->length, c.length);
    const char* why = RvfNvrRejection(*d);
    if (c.message == nullptr) {
        EXPECT_EQ(why, nullptr);
    } else {
        ASSERT_NE(why, nullptr);
        EXPECT_STREQ(why, c.message);
    }
}

constexpr const char* kBadVideo = "invalid video information...\n";
constexpr const char* kBadAudio = "Invalid audio packet!!\n";

// Bounds traced: a video payload of 10240000 bytes (L = 10240048) passes, and one more byte fails.
// An audio payload of 102431 − 32 = 102399 passes, and 102400 fails. Zero, and lengths under the
// header size (47, 31), fail. Codec codes that map to 0 (video 4 and 9, audio 2) fail.
INSTANTIATE_TEST_SUITE_P(
    Rvf, RvfNvrValidity,
    ::testing::Values(ValidityCase{"video_ok", 0xE0, 5, 1000, nullptr},
                      ValidityCase{"video_empty_payload", 0xE0, 5, 48, nullptr},
                      ValidityCase{"video_length_zero", 0xE0, 5, 0, kBadVideo},
                      ValidityCase{"video_shorter_than_header", 0xE0, 5, 47, kBadVideo},
                      ValidityCase{"video_codec_4", 0xE0, 4, 1000, kBadVideo},
                      ValidityCase{"video_codec_9", 0xE0, 9, 1000, kBadVideo},
                      ValidityCase{"video_largest_payload", 0xE0, 0, 10240000 + 48, nullptr},
                      ValidityCase{"video_payload_too_large", 0xE0, 0, 10240000 + 49, kBadVideo},
                      ValidityCase{"audio_ok", 0xC0, 5, 352, nullptr},
                      ValidityCase{"audio_empty_payload", 0xC0, 0, 32, nullptr},
                      ValidityCase{"audio_length_zero", 0xC0, 0, 0, kBadAudio},
                      ValidityCase{"audio_shorter_than_header", 0xC0, 0, 31, kBadAudio},
                      ValidityCase{"audio_codec_2", 0xC0, 2, 352, kBadAudio},
                      ValidityCase{"audio_payload_102399", 0xC0, 10, 102431, nullptr},
                      ValidityCase{"audio_payload_102400", 0xC0, 10, 102432, kBadAudio}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- our writer's headers decode to what was written ---------------------------------

TEST(RvfWriterHeaders, RoundTripInBothLayoutsAndOrders) {
    // The writer runs in each byte order. The start code must report that order, and the header
    // decoders then read the same bytes with no further order hint.
    for (const bool swapped : {false, true}) {
        RvfWriter dvr(RvfTestLayout::Dvr, swapped);
        RvfTestRecord v;
        v.streamId = 0xE5;
        v.frameType = 2;
        v.recordTime = 1451703845;
        v.pts = 123456789;
        // Code 9 with the 576 family decodes to 704 × 576 in the resolution table.
        v.dvrResolution = 9;
        v.dvrLine576 = true;
        // 952 payload bytes, so L = 48 + 952 = 1000.
        v.payload.assign(1000 - 48, 7);
        const auto h = dvr.Header(v);
        const auto start = FindRvfStartCode(h, RvfByteOrder::Unknown);
        ASSERT_TRUE(start.has_value());
        EXPECT_EQ(start->streamId, 0xE5);
        EXPECT_EQ(start->order, swapped ? RvfByteOrder::Swapped : RvfByteOrder::Standard);
        const auto d = DecodeRvfDvrHeader(h, start->streamId);
        EXPECT_EQ(d->length, 1000u);
        EXPECT_EQ(d->recordTime, 1451703845u);
        EXPECT_EQ(d->frameType, 2);
        EXPECT_EQ(d->width, 704);
        EXPECT_EQ(d->height, 576);
        EXPECT_EQ(DecodeRvfPts(h), 123456789u);

        RvfWriter nvr(RvfTestLayout::Nvr, swapped);
        // The same record is reused with code 6 (H264) and 2560 × 1440, an accepted size, so no
        // rejection is expected.
        v.codecCode = 6;
        v.width = 2560;
        v.height = 1440;
        v.frameType = 3;
        const auto n = nvr.Header(v);
        const auto nd = DecodeRvfNvrHeader(n, FindRvfStartCode(n, RvfByteOrder::Unknown)->streamId);
        EXPECT_EQ(nd->length, 1000u);
        EXPECT_EQ(nd->codec, VIDEO_H264);
        EXPECT_EQ(nd->recordTime, 1451703845u);
        EXPECT_EQ(nd->frameType, 3);
        EXPECT_EQ(nd->width, 2560);
        EXPECT_EQ(nd->height, 1440);
        EXPECT_EQ(RvfNvrRejection(*nd), nullptr);
    }
}

// Kel decoders over crafted bytes.
#include <gtest/gtest.h>

#include <vector>

#include "KelFormat.h"
#include "KelWriter.h"

using namespace telvan::application::medra;
using namespace telvan::media;
using Bytes = std::vector<std::uint8_t>;

// ---- packed values: b0*2^25 + b1*2^17 + (b2&0x7F)*2^10 + b3*2^2 + ((b4>>5)&3) ----

struct PackedCase {
    // Input given to both decoders; five bytes make one value, and any fewer decode to nothing, as
    // KelPacked.ShortInputDecodesNothing checks.
    Bytes bytes;
    // Expected ReadPacked result: the low 32 bits taken as a signed number, so a pattern with bit
    // 31 set reads negative.
    std::int64_t value;
    // Expected ReadPackedUnsigned result from the same bits; it differs from value only when bit
    // 31 is set, e.g. all bits set give -1 in value and 4294967295 here.
    std::int64_t unsignedValue;
};

class PackedTable : public ::testing::TestWithParam<PackedCase> {};

// Each row goes through both decoders, so the signed and unsigned readings of one byte pattern
// stay in step.
TEST_P(PackedTable, Decodes) {
    const auto& c = GetParam();
    EXPECT_EQ(ReadPacked(c.bytes), c.value);
    EXPECT_EQ(ReadPackedUnsigned(c.bytes), c.unsignedValue);
}

// Worked row by the formula above: 2A B6 12 50 00 gives 42·2^25 + 182·2^17 + 18·2^10 + 80·4 + 0 =
// 1433160000. The first row shows b0's top bit, worth 2^32, falling outside the 32-bit result; the
// third shows that b2's top bit and b4's low five bits never count.
INSTANTIATE_TEST_SUITE_P(
    Kel, PackedTable,
    ::testing::Values(
        PackedCase{{0x80, 0x00, 0x00, 0x00, 0x00}, 0, 0},                   // bit 32 dropped
        PackedCase{{0x40, 0x00, 0x00, 0x00, 0x00}, -2147483648LL, 2147483648LL},  // bit 31: sign
        PackedCase{{0x00, 0x00, 0x80, 0x00, 0x1F}, 0, 0},                   // unused bits ignored
        PackedCase{{0x2A, 0xB6, 0x12, 0x50, 0x00}, 1433160000, 1433160000},  // 2015-06-01 12:00:00
        PackedCase{{0x00, 0x00, 0x00, 0x0A, 0x00}, 40, 40},
        PackedCase{{0x00, 0x00, 0x00, 0x00, 0x60}, 3, 3},                   // b4 bits 5-6
        PackedCase{{0x00, 0x50, 0x00, 0x00, 0x00}, 10485760, 10485760},
        PackedCase{{0x3F, 0xFF, 0x7F, 0xFF, 0x60}, 2147483647, 2147483647},
        PackedCase{{0x7F, 0xFF, 0x7F, 0xFF, 0x60}, -1, 4294967295LL}));

// Four bytes are one short of a value and an empty input has none; both decoders report this with
// an empty optional, not with zero.
TEST(KelPacked, ShortInputDecodesNothing) {
    const Bytes four{0, 0, 0, 1};
    EXPECT_FALSE(ReadPacked(four).has_value());
    EXPECT_FALSE(ReadPackedUnsigned(Bytes{}).has_value());
}

// The values cover zero, small numbers, both signed extremes and -1, so the encoder must write bit
// 31 and the b4 bits that the reader takes back.
TEST(KelPacked, WriterEncodingRoundTrips) {
    for (std::int64_t v : {0LL, 1LL, 3LL, 40LL, 1433160000LL, 2147483647LL, -1LL, -2147483648LL}) {
        const auto p = telvan::testing::EncodeKelPacked(v);
        EXPECT_EQ(ReadPacked(p), v) << v;
    }
}

// ---- locator: A (packed) then B (packed) ----

TEST(KelLocator, AnnotatedExample) {
    // A = B = 10485760 (0xA00000)
    const Bytes locator{0x00, 0x50, 0x00, 0x00, 0x00, 0x00, 0x50, 0x00, 0x00, 0x00};
    // Ten bytes, A's five then B's five, while nine are refused; with no tail flag the media area
    // ends at B, so MediaEnd equals B.
    KelFileLayout layout;
    ASSERT_TRUE(layout.DecodeLocator(locator));
    EXPECT_EQ(layout.A(), 10485760);
    EXPECT_EQ(layout.B(), 10485760);
    EXPECT_EQ(layout.MediaEnd(), 10485760);
    EXPECT_FALSE(layout.DecodeLocator(Bytes(9, 0)));
}

// ---- locator positions placed in the file: the high bits are implied ----

constexpr std::int64_t kGiB = 1LL << 30;
// Period of packed positions: two offsets 2^32 apart encode to the same bytes.
constexpr std::int64_t kWrap = 1LL << 32;

struct PlaceCase {
    const char* name;
    std::int64_t position;  // where the block really is; the packed value keeps its low 32 bits
    // Upper bound handed to PlaceKelPosition; in these rows it plays the file size.
    std::int64_t limit;
    // Expected result: the largest value not above limit that shares the read value's low 32 bits,
    // or the value as read when that value would be negative. E.g. 3 GiB with a 1 GiB limit: 3 GiB
    // is too high and 3 GiB − 2^32 = −1 GiB is negative, so −1 GiB, exactly what was read, stays.
    std::int64_t placed;
};

class PlaceTable : public ::testing::TestWithParam<PlaceCase> {};

// The true position is encoded, so only its low 32 bits survive, then read back signed: 3 GiB
// returns as −1 GiB, and PlaceKelPosition must restore the lost multiple of 2^32 from the limit
// alone.
TEST_P(PlaceTable, ImpliesTheHighBitsFromTheLimit) {
    const auto& c = GetParam();
    const auto asRead = ReadPacked(telvan::testing::EncodeKelPacked(c.position));
    ASSERT_TRUE(asRead.has_value());
    EXPECT_EQ(PlaceKelPosition(*asRead, static_cast<std::uint64_t>(c.limit)), c.placed);
}

INSTANTIATE_TEST_SUITE_P(
    Kel, PlaceTable,
    ::testing::Values(
        PlaceCase{"small_file", 5000, 6000, 5000},
        PlaceCase{"at_the_limit", 6000, 6000, 6000},
        PlaceCase{"past_the_limit_kept_as_read", 6001, 6000, 6001},
        PlaceCase{"negative_as_read_in_a_small_file", -5, 6000, -5},
        PlaceCase{"zero", 0, 6000, 0},
        PlaceCase{"past_2_GiB", 3 * kGiB, 3 * kGiB + 900, 3 * kGiB},
        PlaceCase{"past_2_GiB_in_a_smaller_file_kept_as_read", 3 * kGiB, 1 * kGiB,
                  3 * kGiB - kWrap},
        PlaceCase{"just_below_4_GiB_in_a_file_past_it", kWrap - 100, kWrap + 50, kWrap - 100},
        PlaceCase{"exactly_4_GiB", kWrap, kWrap + 900, kWrap},
        PlaceCase{"past_4_GiB", kWrap + 7 * kGiB / 2, kWrap + 4 * kGiB, kWrap + 7 * kGiB / 2},
        PlaceCase{"past_8_GiB_bit_32_and_33_lost", 2 * kWrap + 123456, 2 * kWrap + 200000,
                  2 * kWrap + 123456},
        PlaceCase{"ten_gigabytes", 10'000'000'000LL - 1200, 10'000'000'000LL - 15,
                  10'000'000'000LL - 1200},
        // Nearest below the limit: a block more than 4 GiB before it is not
        // told from one 4 GiB nearer.
        PlaceCase{"more_than_4_GiB_below_the_limit", kWrap + 100, 2 * kWrap + 200, 2 * kWrap + 100}),
    [](const auto& info) { return std::string(info.param.name); });

// The packed value's bit 32 (b0's top bit), which some writers may set for
// offsets from 4 GiB on, is dropped by the format and implied by the place.
TEST(KelLocator, Bit32OfThePackedValueIsImpliedByThePlace) {
    const std::int64_t position = kWrap + 1000;
    auto bytes = telvan::testing::EncodeKelPacked(position);  // low 32 bits
    // Setting b0's top bit adds exactly 2^32 to the bytes' weight, which the reader drops, so the
    // read value stays 1000 and only the limit 2^32 + 5000 brings back the real position.
    bytes[0] |= 0x80;
    EXPECT_EQ(ReadPacked(bytes), 1000);
    EXPECT_EQ(PlaceKelPosition(*ReadPacked(bytes), kWrap + 5000), position);
}

// A and B of a 10 GB file: A where a lead block fits before the locator, B
// not past the locator's start.
TEST(KelLocator, PlacedInALargeFile) {
    // Both A and B lie past 2^33, so decoding alone loses two high bits and PlaceLocator with the
    // file size must restore them.
    const std::int64_t size = 10'000'000'000LL;
    const std::int64_t a = size - 10 - 1200;
    const std::int64_t b = a - 300;
    const auto pa = telvan::testing::EncodeKelPacked(a);
    const auto pb = telvan::testing::EncodeKelPacked(b);
    Bytes locator(pa.begin(), pa.end());
    locator.insert(locator.end(), pb.begin(), pb.end());
    KelFileLayout layout;
    ASSERT_TRUE(layout.DecodeLocator(locator));
    // Decoded positions are not yet usable in a file past 4 GiB; PlaceLocator has to run after
    // DecodeLocator and before A, B or MediaEnd are read.
    EXPECT_NE(layout.A(), a) << "the packed values hold the low 32 bits only";
    layout.PlaceLocator(static_cast<std::uint64_t>(size));
    EXPECT_EQ(layout.A(), a);
    EXPECT_EQ(layout.B(), b);
    EXPECT_EQ(layout.MediaEnd(), b);
    // The lead block is one packed value L: 04 in b3 and 20 in b4 give 4·4 + ((0x20 >> 5) & 3) =
    // 17, and P(1) = A + 5 + L.
    ASSERT_TRUE(layout.DecodeLeadBlock(Bytes{0, 0, 0, 0x04, 0x20}));  // L = 17
    EXPECT_EQ(layout.P(1), a + 5 + 17);
}

// Where the packed values fit a small file nothing changes; where they do not,
// they stay as read (the reader then recovers or reads to the file's end).
TEST(KelLocator, PlacingInASmallFileKeepsWhatWasRead) {
    // Each pair either fits the 1000-byte file or cannot be brought under it by subtracting
    // multiples of 2^32 without going negative, so both values must come back as decoded.
    struct Case {
        std::int64_t a, b, size;
    };
    for (const Case& c : {Case{900, 800, 1000}, Case{986, 990, 1000}, Case{2000, 1500, 1000},
                          Case{-5, 1100, 1000}, Case{100000000, 2000000000, 1000}}) {
        const auto pa = telvan::testing::EncodeKelPacked(c.a);
        const auto pb = telvan::testing::EncodeKelPacked(c.b);
        Bytes locator(pa.begin(), pa.end());
        locator.insert(locator.end(), pb.begin(), pb.end());
        KelFileLayout layout;
        ASSERT_TRUE(layout.DecodeLocator(locator));
        // The table expects A and B unchanged even where B exceeds A (986, 990) or either lies
        // past the file's end.
        layout.PlaceLocator(static_cast<std::uint64_t>(c.size));
        EXPECT_EQ(layout.A(), c.a) << c.a;
        EXPECT_EQ(layout.B(), c.b) << c.b;
    }
}

// ---- record headers ----

// 0-2: 00 E0 00 | 3: codec 3 (H.264) | 4: frame type 1 | 5: 00
// 6-10: 2A B6 12 50 00 = 1433160000 s | 11-15: 00 00 00 0A 00 = 40 ms
// 16-24: nine 00 | 25-28: 00 00 07 80 = 1920 | 29-32: 00 00 04 38 = 1080
// 33-48: sixteen 00 | 49-52: 00 00 AF C8 = 45000
const Bytes kVideoHeader{
    0x00, 0xE0, 0x00, 0x03, 0x01, 0x00, 0x2A, 0xB6, 0x12, 0x50, 0x00, 0x00, 0x00, 0x00,
    0x0A, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x07,
    0x80, 0x00, 0x00, 0x04, 0x38, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xAF, 0xC8};

// Worked from the byte map above: byte 1 picks the header kind, record time and milliseconds are
// packed values (0A in b3 gives 40), width, height and payload size are big-endian 32-bit fields,
// and 00 00 AF C8 = 45000 becomes both the sample size and PayloadSize.
TEST(KelVideoHeader, AnnotatedExample) {
    ASSERT_EQ(kVideoHeader.size(), 53u);
    auto header = MakeKelMediaHeader(kVideoHeader[1]);
    ASSERT_NE(header, nullptr);
    ASSERT_TRUE(header->Decode(kVideoHeader));
    // Sample() returns the common base type; the cast holds because id 0xE0 makes a video header,
    // as StreamIdTable checks.
    auto& v = static_cast<VideoSourceData&>(header->Sample());
    EXPECT_EQ(v.mediaType, MEDIA_VIDEO);
    EXPECT_EQ(v.codec, VIDEO_H264);
    EXPECT_EQ(v.frameType, 1);
    EXPECT_EQ(v.time.recordTime, 1433160000);
    EXPECT_EQ(v.timestampMs, 40);
    EXPECT_EQ(v.width, 1920);
    EXPECT_EQ(v.height, 1080);
    EXPECT_EQ(v.size, 45000);
    EXPECT_EQ(header->PayloadSize(), 45000u);
    // The writer of the test files produces the same bytes.
    telvan::testing::KelRecord r{0xE0, 3, 1, 1433160000, 40, 1920, 1080, {}, 45000};
    const auto written = telvan::testing::EncodeKelRecordHeader(r);
    EXPECT_EQ(Bytes(written.begin(), written.end()), kVideoHeader);
}

// 52 bytes is one short of the fixed 53-byte header; Decode fails and the sample's size stays zero
// instead of holding a partly read value.
TEST(KelMediaHeader, ShortHeaderIsRefused) {
    auto header = MakeKelMediaHeader(0xE0);
    EXPECT_FALSE(header->Decode(Bytes(kVideoHeader.begin(), kVideoHeader.begin() + 52)));
    EXPECT_EQ(header->Sample().size, 0);
}

struct StreamIdCase {
    std::uint8_t id;
    std::int32_t mediaType;  // -1: no header
};

class StreamIdTable : public ::testing::TestWithParam<StreamIdCase> {};

// Only 0xE0, 0xC0 and 0xB0 make a header; a neighbouring id (0xE1) and both byte extremes give
// null, which is how a caller tells an unknown stream id.
TEST_P(StreamIdTable, MakesTheMatchingHeader) {
    auto header = MakeKelMediaHeader(GetParam().id);
    if (GetParam().mediaType < 0) {
        EXPECT_EQ(header, nullptr);
    } else {
        ASSERT_NE(header, nullptr);
        EXPECT_EQ(header->Sample().mediaType, GetParam().mediaType);
    }
}

INSTANTIATE_TEST_SUITE_P(Kel, StreamIdTable,
                         ::testing::Values(StreamIdCase{0xE0, MEDIA_VIDEO},
                                           StreamIdCase{0xC0, MEDIA_AUDIO},
                                           StreamIdCase{0xB0, MEDIA_METADATA},
                                           StreamIdCase{0x00, -1}, StreamIdCase{0xE1, -1},
                                           StreamIdCase{0xFF, -1}));

// Codec, frame type and the two 32-bit fields are written but never checked; the metadata sample
// is expected to carry only its times and size.
TEST(KelMetaHeader, KeepsTimesAndSizeOnly) {
    telvan::testing::KelRecord r{0xB0, 3, 1, 77, 1234, 640, 480, {}, 99};
    const auto bytes = telvan::testing::EncodeKelRecordHeader(r);
    auto header = MakeKelMediaHeader(0xB0);
    ASSERT_TRUE(header->Decode(bytes));
    EXPECT_EQ(header->Sample().mediaType, MEDIA_METADATA);
    EXPECT_EQ(header->Sample().time.recordTime, 77);
    EXPECT_EQ(header->Sample().timestampMs, 1234);
    EXPECT_EQ(header->Sample().size, 99);
}

// ---- code tables ----

struct VideoCodeCase {
    std::uint8_t code;
    std::int32_t codec;
};

class VideoCodeTable : public ::testing::TestWithParam<VideoCodeCase> {};

// Only codes 2, 3, 4 and 10 name a codec; neighbours and both byte extremes give VIDEO_UNKNOWN.
TEST_P(VideoCodeTable, Maps) { EXPECT_EQ(KelVideoCodec(GetParam().code), GetParam().codec); }

INSTANTIATE_TEST_SUITE_P(Kel, VideoCodeTable,
                         ::testing::Values(VideoCodeCase{2, VIDEO_MJPEG}, VideoCodeCase{3, VIDEO_H264},
                                           VideoCodeCase{4, VIDEO_MPEG4}, VideoCodeCase{10, VIDEO_OTHER},
                                           VideoCodeCase{0, VIDEO_UNKNOWN}, VideoCodeCase{1, VIDEO_UNKNOWN},
                                           VideoCodeCase{5, VIDEO_UNKNOWN},
                                           VideoCodeCase{255, VIDEO_UNKNOWN}));

TEST(KelFrameType, OneToThreeKeptOthersZero) {
    // Indexed by the mode byte: 1 to 3 pass through, while 0, 4, 5 and 255 become 0.
    const std::int32_t expected[] = {0, 1, 2, 3, 0, 0};
    for (std::uint8_t m = 0; m < 6; ++m) EXPECT_EQ(KelFrameType(m), expected[m]) << int(m);
    EXPECT_EQ(KelFrameType(255), 0);
}

struct AudioCodeCase {
    std::uint8_t code;
    std::int32_t codec;
};

class AudioCodeTable : public ::testing::TestWithParam<AudioCodeCase> {};

// Several codes share a codec: 2 and 10 are μ-law G.711, 6 and 7 the first G.726 kind, 4 and 11
// the second; gaps such as 3, 5, 8 and 9 stay unknown.
TEST_P(AudioCodeTable, Maps) { EXPECT_EQ(KelAudioCodec(GetParam().code), GetParam().codec); }

INSTANTIATE_TEST_SUITE_P(
    Kel, AudioCodeTable,
    ::testing::Values(AudioCodeCase{1, AUDIO_G711A}, AudioCodeCase{2, AUDIO_G711U},
                      AudioCodeCase{10, AUDIO_G711U}, AudioCodeCase{6, AUDIO_G726_A},
                      AudioCodeCase{7, AUDIO_G726_A}, AudioCodeCase{4, AUDIO_G726_B},
                      AudioCodeCase{11, AUDIO_G726_B}, AudioCodeCase{12, AUDIO_AAC},
                      AudioCodeCase{0, AUDIO_UNKNOWN}, AudioCodeCase{3, AUDIO_UNKNOWN},
                      AudioCodeCase{5, AUDIO_UNKNOWN}, AudioCodeCase{8, AUDIO_UNKNOWN},
                      AudioCodeCase{9, AUDIO_UNKNOWN}, AudioCodeCase{13, AUDIO_UNKNOWN},
                      AudioCodeCase{255, AUDIO_UNKNOWN}));

// Audio header fields as a whole: codec code (byte 3), channel code (byte 4),
// bits (25..28), sample-rate code (29..32, signed).
struct AudioHeaderCase {
    std::uint8_t code;
    std::uint8_t channelCode;
    std::uint32_t bits;
    // Read as signed, so 0xFFFFFFFF stands for −1.
    std::uint32_t rateCode;
    std::int32_t codec;
    std::int32_t channels;
    std::int32_t sampleRate;
};

class AudioHeaderTable : public ::testing::TestWithParam<AudioHeaderCase> {};

TEST_P(AudioHeaderTable, Decodes) {
    const auto& c = GetParam();
    // The record's two 32-bit fields are bytes 25-28 and 29-32, so width and height here carry the
    // bit count and the rate code; record time 5 and milliseconds 6 are not checked.
    telvan::testing::KelRecord r{0xC0, c.code, c.channelCode, 5, 6, c.bits, c.rateCode, {}, 320};
    const auto bytes = telvan::testing::EncodeKelRecordHeader(r);
    auto header = MakeKelMediaHeader(0xC0);
    ASSERT_TRUE(header->Decode(bytes));
    auto& a = static_cast<AudioSourceData&>(header->Sample());
    EXPECT_EQ(a.codec, c.codec);
    EXPECT_EQ(a.channels, c.channels);
    EXPECT_EQ(a.sampleRate, c.sampleRate);
    // bitsPerCodedSample comes straight from bytes 25-28 for every codec in the table.
    EXPECT_EQ(a.bitsPerCodedSample, static_cast<std::int32_t>(c.bits));
    EXPECT_EQ(a.size, 320);
}

// Worked rows: the second G.726 kind with rate code 16 gives 16 × 1000 = 16000 and mode 2 gives
// two channels, mode 3 zero; AAC code 3 is the MPEG-4 index of 48000 Hz and 12 of 7350. Unknown
// codecs read the code as signed kHz: −1 gives 0, and so does 0x7FFFFFFF, whose thousandfold does
// not fit 32 bits.
INSTANTIATE_TEST_SUITE_P(
    Kel, AudioHeaderTable,
    ::testing::Values(
        // G.711: one channel and 8000 Hz whatever the mode byte and the rate code hold.
        AudioHeaderCase{1, 2, 8, 44, AUDIO_G711A, 1, 8000},
        AudioHeaderCase{1, 0, 8, 0xFFFFFFFF, AUDIO_G711A, 1, 8000},
        AudioHeaderCase{2, 1, 8, 16, AUDIO_G711U, 1, 8000},
        AudioHeaderCase{10, 7, 8, 0, AUDIO_G711U, 1, 8000},
        AudioHeaderCase{6, 2, 2, 16, AUDIO_G726_A, 1, 8000},
        // G.726 (second kind): channels from the mode byte, rate in kHz.
        AudioHeaderCase{4, 1, 4, 8, AUDIO_G726_B, 1, 8000},
        AudioHeaderCase{11, 2, 5, 16, AUDIO_G726_B, 2, 16000},
        AudioHeaderCase{4, 3, 4, 8, AUDIO_G726_B, 0, 8000},
        // AAC: sampling-frequency index; anything outside 0..12 gives 16000.
        AudioHeaderCase{12, 1, 16, 0, AUDIO_AAC, 1, 96000},
        AudioHeaderCase{12, 2, 16, 3, AUDIO_AAC, 2, 48000},
        AudioHeaderCase{12, 1, 16, 11, AUDIO_AAC, 1, 8000},
        AudioHeaderCase{12, 1, 16, 12, AUDIO_AAC, 1, 7350},
        AudioHeaderCase{12, 1, 16, 13, AUDIO_AAC, 1, 16000},
        AudioHeaderCase{12, 1, 16, 0xFFFFFFFF, AUDIO_AAC, 1, 16000},
        AudioHeaderCase{12, 0, 16, 4, AUDIO_AAC, 0, 44100},
        // Unknown codec: one channel, rate in kHz; a code that makes no rate gives 0.
        AudioHeaderCase{0, 2, 8, 8, AUDIO_UNKNOWN, 1, 8000},
        AudioHeaderCase{3, 2, 8, 0xFFFFFFFF, AUDIO_UNKNOWN, 1, 0},
        AudioHeaderCase{3, 2, 8, 0x7FFFFFFF, AUDIO_UNKNOWN, 1, 0}));

// ---- text block: four slots of 256, 256, 20, 20 bytes ----

TEST(KelTextBlock, TextsEndAtNulOrOneBeforeTheSlotEnd) {
    // 552 bytes is the four slots end to end, 256 + 256 + 20 + 20. A text stops at its first NUL
    // or after slot length minus one characters, so a full 256-byte slot yields 255 and a full
    // 20-byte slot 19.
    Bytes block(552, 0);
    const std::string shortText = "front door";
    std::copy(shortText.begin(), shortText.end(), block.begin());
    std::fill(block.begin() + 256, block.begin() + 512, 'x');  // text 2: no NUL at all
    std::fill(block.begin() + 512, block.begin() + 532, 'y');  // text 3: no NUL
    block[532] = 'z';                                          // text 4: one character
    KelFileLayout layout;
    // A = 0 and L = 4 put P(1) at 0 + 5 + 4 = 9; decoding the text block sets P(2) to 9 + 552, and
    // one byte short is refused.
    ASSERT_TRUE(layout.DecodeLocator(Bytes(10, 0)));
    ASSERT_TRUE(layout.DecodeLeadBlock(Bytes{0, 0, 0, 0x01, 0}));  // L = 4
    ASSERT_TRUE(layout.DecodeTextBlock(block));
    EXPECT_EQ(layout.Info().text1, shortText);
    EXPECT_EQ(layout.Info().text2, std::string(255, 'x'));
    EXPECT_EQ(layout.Info().text3, std::string(19, 'y'));
    EXPECT_EQ(layout.Info().text4, "z");
    EXPECT_EQ(layout.P(1), 9);
    EXPECT_EQ(layout.P(2), 9 + 552);
    EXPECT_FALSE(layout.DecodeTextBlock(Bytes(551, 0)));
}

// ---- info blocks and the end of the info area ----

// Positions with A = 1000, L = 20: P1 = 1025, P2 = 1577, P3 = 1582 + K, P4 = P3 + 196,
// P5 = P4 + 261, P6 = P5 + 4 + 17 C.
struct InfoEndCase {
    int blocks;            // blocks decoded
    std::int64_t position; // compared with the ends computed so far
    bool end;
};

class InfoEndTable : public ::testing::TestWithParam<InfoEndCase> {};

// Only ends computed so far count: one block gives P1 = 1025; two add P2 = 1577, and the table
// also accepts 1578 but not 1579 or the still unknown P3; three add P3 = 1582, flag clear so K =
// 0, and P4 = 1778; P5 = 1778 + 261 = 2039 counts only after the tail block.
TEST_P(InfoEndTable, ComparesOnlyComputedEnds) {
    const auto& c = GetParam();
    KelFileLayout layout;
    // A = 1000 (0x3E8 = 0xFA << 2), B = 900.
    ASSERT_TRUE(layout.DecodeLocator(Bytes{0, 0, 0, 0xFA, 0, 0, 0, 0, 0xE1, 0}));
    // 05 in b3 gives L = 5·4 = 20, so P1 = 1000 + 5 + 20 = 1025.
    ASSERT_TRUE(layout.DecodeLeadBlock(Bytes{0, 0, 0, 0x05, 0}));  // L = 20
    if (c.blocks >= 2) {
        ASSERT_TRUE(layout.DecodeTextBlock(Bytes(552, 0)));
    }
    if (c.blocks >= 3) {
        // Byte 0 is the encryption flag; it is clear, so the 9 in the last byte adds nothing and
        // P3 = P2 + 5.
        ASSERT_TRUE(layout.DecodeEncryptionBlock(Bytes{0, 0, 0, 0, 9}));
    }
    if (c.blocks >= 4) {
        // Tail flag at byte 0 and M as a big-endian value in bytes 257-260, here 100; P5 moves by
        // the block's 261 bytes whatever M is.
        Bytes tail(261, 0);
        tail[0] = 1;
        tail[260] = 100;  // M = 100
        ASSERT_TRUE(layout.DecodeTailBlock(tail));
    }
    EXPECT_EQ(layout.IsInfoEnd(c.position), c.end) << c.blocks << " " << c.position;
}

INSTANTIATE_TEST_SUITE_P(
    Kel, InfoEndTable,
    ::testing::Values(InfoEndCase{1, 1025, true}, InfoEndCase{1, 1577, false},
                      InfoEndCase{1, 1024, false}, InfoEndCase{2, 1577, true},
                      InfoEndCase{2, 1578, true}, InfoEndCase{2, 1579, false},
                      InfoEndCase{2, 1582, false}, InfoEndCase{3, 1582, true},   // P3 (K not taken)
                      InfoEndCase{3, 1778, true}, InfoEndCase{3, 2039, false},  // P4; P5 not yet
                      InfoEndCase{4, 2039, true}, InfoEndCase{4, 2040, false}));

TEST(KelInfoBlocks, EncryptionTakesKOnlyWithTheFlag) {
    KelFileLayout layout;
    ASSERT_TRUE(layout.DecodeLocator(Bytes(10, 0)));
    ASSERT_TRUE(layout.DecodeLeadBlock(Bytes(5, 0)));
    ASSERT_TRUE(layout.DecodeTextBlock(Bytes(552, 0)));
    // With A = L = 0, P(2) = 5 + 552 and the five-byte block adds 5; K, read big-endian from bytes
    // 1-4, is added only when byte 0 sets the flag, 00 00 01 00 giving 256. A second decode
    // replaces the first, and four bytes are refused.
    ASSERT_TRUE(layout.DecodeEncryptionBlock(Bytes{0, 0, 0, 1, 0}));  // flag clear, K ignored
    EXPECT_FALSE(layout.Info().encrypted);
    EXPECT_EQ(layout.P(3), 5 + 552 + 5);
    ASSERT_TRUE(layout.DecodeEncryptionBlock(Bytes{1, 0, 0, 1, 0}));  // flag set, K = 256
    EXPECT_TRUE(layout.Info().encrypted);
    EXPECT_EQ(layout.Info().encryptionLength, 256);
    EXPECT_EQ(layout.P(3), 5 + 552 + 5 + 256);
    EXPECT_EQ(layout.P(4), layout.P(3) + 196);
    EXPECT_FALSE(layout.DecodeEncryptionBlock(Bytes(4, 1)));
}

TEST(KelInfoBlocks, TailShortensTheMediaAreaOnlyWithTheFlag) {
    KelFileLayout layout;
    // A = 6000, B = 5000
    auto a = telvan::testing::EncodeKelPacked(6000);
    auto b = telvan::testing::EncodeKelPacked(5000);
    Bytes locator(a.begin(), a.end());
    locator.insert(locator.end(), b.begin(), b.end());
    ASSERT_TRUE(layout.DecodeLocator(locator));
    Bytes tail(261, 0);
    // M is the big-endian value of bytes 257-260, 01 at byte 259 giving 256; with the flag clear
    // MediaEnd stays at B = 5000, and once byte 0 sets it MediaEnd becomes B − M = 4744. 260 bytes
    // are refused.
    tail[259] = 0x01;  // M = 256, flag clear: ignored
    ASSERT_TRUE(layout.DecodeTailBlock(tail));
    EXPECT_EQ(layout.MediaEnd(), 5000);
    tail[0] = 1;
    ASSERT_TRUE(layout.DecodeTailBlock(tail));
    EXPECT_EQ(layout.M(), 256);
    EXPECT_EQ(layout.MediaEnd(), 5000 - 256);
    EXPECT_FALSE(layout.DecodeTailBlock(Bytes(260, 0)));
}

TEST(KelInfoBlocks, PrivacyCountAndNextPosition) {
    KelFileLayout layout;
    // C is the big-endian count in the four bytes and each mask takes 17 bytes: three masks give
    // P(6) = P(5) + 4 + 51.
    ASSERT_TRUE(layout.DecodePrivacyBlock(Bytes{0, 0, 0, 3}));
    EXPECT_EQ(layout.Info().privacyMaskCount, 3u);
    EXPECT_EQ(layout.P(6), layout.P(5) + 4 + 51);
    // 0xFFFFFFFF masks give 17 × 4294967295 = 73014444015 bytes, which only a 64-bit position can
    // hold; three bytes are refused.
    ASSERT_TRUE(layout.DecodePrivacyBlock(Bytes{0xFF, 0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(layout.P(6), layout.P(5) + 4 + 17LL * 0xFFFFFFFFLL);  // no 32-bit wrap
    EXPECT_FALSE(layout.DecodePrivacyBlock(Bytes{0, 0, 0}));
}

// H.264 repacked for MP4 and Matroska before the muxer: the files must be the
// very bytes the muxers write when they are handed Annex B and convert it
// themselves, whatever the profile and however odd the access units.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
}

#include "H264Packaging.h"
#include "OutputRules.h"
#include "OutputTestUtil.h"

namespace {

using telvan::application::medra::ExtractH264ParameterSets;
using telvan::application::medra::FindAnnexBStartCode;
using telvan::application::medra::LengthPrefixedRepacker;
using telvan::application::medra::MakeAvcDecoderConfiguration;
using telvan::application::medra::NalUnitSpan;
using telvan::application::medra::SplitAnnexB;
using Bytes = std::vector<std::uint8_t>;

struct Unit {
    std::size_t offset;
    std::size_t size;
    bool operator==(const Unit& other) const { return offset == other.offset && size == other.size; }
};

std::ostream& operator<<(std::ostream& out, const Unit& unit) {
    return out << "{" << unit.offset << ", " << unit.size << "}";
}

struct SplitCase {
    const char* name;
    Bytes data;
    std::vector<Unit> units;
};

// Odd access units a damaged or unusual recorder may send; their expected units
// follow the muxers' rule: a unit runs up to the next start code, which takes
// one zero before its 00 00 01 as its own.
const std::vector<SplitCase>& SplitCases() {
    static const std::vector<SplitCase> cases = {
        {"FourByteStartCodes", {0, 0, 0, 1, 0x67, 1, 2, 0, 0, 0, 1, 0x68, 3, 0, 0, 0, 1, 0x65, 4, 5}, {{4, 3}, {11, 2}, {17, 3}}},
        {"ThreeByteStartCodesAfterGarbage", {0xAA, 0xBB, 0, 0, 1, 0x41, 1, 2, 3, 0, 0, 1, 0x41, 4, 5}, {{5, 4}, {12, 3}}},
        {"ZerosBeforeAThreeByteCodeStayInTheUnit", {0, 0, 0, 1, 0x41, 9, 9, 0, 0, 0, 0, 1, 0x41, 7, 0, 0}, {{4, 4}, {12, 4}}},
        {"StartCodeRightAfterAStartCode", {0, 0, 1, 0, 0, 1, 0x41, 5}, {{3, 0}, {6, 2}}},
        // With nothing after it, 00 00 01 is part of the unit.
        {"EndsInAStartCode", {0, 0, 0, 1, 0x41, 6, 0, 0, 1}, {{4, 5}}},
        {"EndsInAStartCodeAndAByte", {0, 0, 0, 1, 0x41, 6, 0, 0, 1, 0x41}, {{4, 2}, {9, 1}}},
        {"NoStartCode", {0x41, 1, 2, 3, 0, 0}, {}},
        {"OnlyZeros", {0, 0, 0, 0, 0}, {}},
        {"TooShort", {0, 1}, {}},
        {"OneIsNotAStartCodeWithoutTwoZerosBeforeIt", {0, 0, 1, 0x41, 0, 1, 1, 0, 2, 1}, {{3, 7}}},
    };
    return cases;
}

TEST(H264Packaging, SplitsAccessUnitsWhereTheMuxersDo) {
    std::vector<NalUnitSpan> spans;
    for (const SplitCase& c : SplitCases()) {
        SCOPED_TRACE(c.name);
        SplitAnnexB(c.data.data(), c.data.size(), spans);
        std::vector<Unit> units;
        for (const NalUnitSpan& span : spans) {
            units.push_back({static_cast<std::size_t>(span.data - c.data.data()), span.size});
        }
        EXPECT_EQ(units, c.units);
    }
    const Bytes none;
    SplitAnnexB(nullptr, 0, spans);
    EXPECT_TRUE(spans.empty());
    EXPECT_EQ(FindAnnexBStartCode(none.data(), none.data()), none.data());
}

// The definition, byte by byte: the first 00 00 01 with a byte after it, and
// one zero before it taken along.
const std::uint8_t* PlainStartCode(const std::uint8_t* begin, const std::uint8_t* end) {
    for (const std::uint8_t* p = begin; end - p >= 4; ++p) {
        if (p[0] == 0 && p[1] == 0 && p[2] == 1) {
            return p > begin && p[-1] == 0 ? p - 1 : p;
        }
    }
    return end;
}

// The scan tests many bytes at a time: start codes at every offset of a
// block, across block ends, near the buffer's end, behind decoys (lone zeros,
// 00 01, 00 00 02) and in random bytes rich in zeros must all be found where
// the byte-wise definition finds them.
TEST(H264Packaging, FindsTheFirstStartCodeWhereverItLies) {
    std::uint32_t seed = 12345;
    const auto next = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return seed >> 24;
    };
    int checked = 0;
    for (std::size_t length = 0; length <= 70; ++length) {
        for (std::size_t at = 0; at <= length; ++at) {
            for (int kind = 0; kind < 4; ++kind) {
                Bytes data(length);
                for (auto& byte : data) {
                    byte = static_cast<std::uint8_t>(0x40 | (next() & 0x3F));  // no zero, no 01
                }
                // kind 0: a 3-byte code, 1: a 4-byte code, 2: decoys, 3: random zeros.
                const Bytes pattern = kind == 0 ? Bytes{0, 0, 1} : kind == 1 ? Bytes{0, 0, 0, 1} : Bytes{0, 0x7F, 0, 1, 0, 0, 2};
                for (std::size_t i = 0; i < pattern.size() && at + i < length; ++i) {
                    data[at + i] = pattern[i];
                }
                if (kind == 3) {
                    for (auto& byte : data) {
                        const std::uint32_t r = next();
                        byte = r < 96 ? 0 : r < 128 ? 1 : byte;
                    }
                }
                for (std::size_t from = 0; from <= std::min<std::size_t>(length, 3); ++from) {
                    const std::uint8_t* begin = data.data() + from;
                    const std::uint8_t* end = data.data() + length;
                    ASSERT_EQ(FindAnnexBStartCode(begin, end) - data.data(), PlainStartCode(begin, end) - data.data())
                        << "length " << length << ", pattern at " << at << ", kind " << kind << ", from " << from;
                    ++checked;
                }
            }
        }
    }
    EXPECT_GT(checked, 10000);
}

TEST(H264Packaging, RepackedPayloadHasEveryUnitBehindItsLengthAndZeroPadding) {
    const Bytes annexB{0, 0, 0, 1, 0x67, 1, 2, 0, 0, 1, 0x65, 7};
    AVPacket* packet = av_packet_alloc();
    ASSERT_NE(packet, nullptr);
    LengthPrefixedRepacker repacker;
    ASSERT_TRUE(repacker.Repack(annexB.data(), annexB.size(), packet));
    ASSERT_NE(packet->buf, nullptr);
    const Bytes expected{0, 0, 0, 3, 0x67, 1, 2, 0, 0, 0, 2, 0x65, 7};
    EXPECT_EQ(Bytes(packet->data, packet->data + packet->size), expected);
    ASSERT_GE(packet->buf->size, static_cast<std::size_t>(packet->size) + AV_INPUT_BUFFER_PADDING_SIZE);
    for (int i = 0; i < AV_INPUT_BUFFER_PADDING_SIZE; ++i) {
        ASSERT_EQ(packet->data[packet->size + i], 0) << "padding byte " << i;
    }
    // A second packet replaces the first one's reference.
    const Bytes none{1, 2, 3};
    ASSERT_TRUE(repacker.Repack(none.data(), none.size(), packet));
    EXPECT_EQ(packet->size, 0);
    av_packet_free(&packet);
}

// An SPS (type 7) of `size` bytes whose first bytes are profile 66, flags, level.
Bytes Sps(std::size_t size) {
    Bytes unit{0x67, 66, 0xC0, 30};
    unit.resize(size, 0x11);
    return unit;
}

// An SPS of profile 66 whose id (the first Exp-Golomb code after the level)
// is `id`, followed by one bits up to 8 bytes.
Bytes SpsWithId(std::uint32_t id, std::uint8_t fill = 0xFF) {
    std::vector<bool> bits;
    const std::uint32_t code = id + 1;
    int width = 0;
    while ((code >> width) > 1) ++width;
    for (int i = 0; i < width; ++i) bits.push_back(false);
    for (int i = width; i >= 0; --i) bits.push_back(((code >> i) & 1) != 0);
    Bytes unit{0x67, 66, 0xC0, 30};
    std::uint8_t byte = 0;
    int used = 0;
    for (std::size_t i = 0; i < 32; ++i) {
        const bool bit = i < bits.size() ? bits[i] : ((fill >> (7 - i % 8)) & 1) != 0;
        byte = static_cast<std::uint8_t>(byte << 1 | (bit ? 1 : 0));
        if (++used == 8) {
            unit.push_back(byte);
            byte = 0;
            used = 0;
        }
    }
    return unit;
}

Bytes WithStartCodes(const std::vector<Bytes>& units) {
    Bytes out;
    for (const Bytes& unit : units) {
        out.insert(out.end(), {0, 0, 0, 1});
        out.insert(out.end(), unit.begin(), unit.end());
    }
    return out;
}

TEST(H264Packaging, DecoderConfigurationIsRefusedWhenTheRecordCannotHoldTheSets) {
    const Bytes pps{0x68, 0xCE, 0x3C, 0x80};
    struct Case {
        const char* name;
        Bytes sets;
        bool made;
    };
    // Every id an SPS may have (0 to 31) is one more than the 5-bit count holds.
    std::vector<Bytes> thirtyOne;
    for (std::uint32_t id = 0; id < 31; ++id) thirtyOne.push_back(SpsWithId(id));
    thirtyOne.push_back(pps);
    std::vector<Bytes> thirtyTwo = thirtyOne;
    thirtyTwo.insert(thirtyTwo.end() - 1, SpsWithId(31));
    const std::vector<Case> cases = {
        {"SpsAndPps", WithStartCodes({Sps(8), pps}), true},
        {"NoPps", WithStartCodes({Sps(8), Sps(9)}), false},
        {"NoSps", WithStartCodes({pps, pps}), false},
        {"SpsTooShortForItsProfile", WithStartCodes({Sps(3), pps}), false},
        {"NoStartCodeFirst", Bytes{0x67, 66, 0xC0, 30, 0, 0, 0, 1, 0x68, 1, 2}, false},
        {"ThirtyOneSps", WithStartCodes(thirtyOne), true},
        {"ThirtyTwoSps", WithStartCodes(thirtyTwo), false},
        {"SpsLongerThanSixteenBitsCount", WithStartCodes({Sps(70000), pps}), false},
        {"EmptyUnit", Bytes{0, 0, 1, 0, 0, 1, 0x67, 66, 0xC0, 30, 1, 0, 0, 1, 0x68, 1}, false},
        {"TooShortToHoldAnything", Bytes{0, 0, 0, 1, 0x67, 66}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes record = MakeAvcDecoderConfiguration(c.sets.data(), c.sets.size());
        EXPECT_EQ(!record.empty(), c.made);
    }
    const Bytes sets = WithStartCodes({Sps(8), pps});
    const Bytes record = MakeAvcDecoderConfiguration(sets.data(), sets.size());
    const Bytes expected{1, 66, 0xC0, 30, 0xFF, 0xE1, 0, 8, 0x67, 66, 0xC0, 30, 0x11, 0x11, 0x11, 0x11,
                         1, 0, 4, 0x68, 0xCE, 0x3C, 0x80};
    EXPECT_EQ(record, expected);
}

// A recorder that sends its SPS twice in an access unit (the same id) gets a
// record with one SPS, the one standing last; the PPS likewise.
TEST(H264Packaging, DecoderConfigurationListsEachParameterSetIdOnce) {
    const Bytes firstSps = SpsWithId(0, 0xAA);
    const Bytes lastSps = SpsWithId(0, 0xFF);
    const Bytes otherSps = SpsWithId(1);
    const Bytes pps0{0x68, 0xCE, 0x3C, 0x80};  // id 0 (first bit 1)
    const Bytes pps0Again{0x68, 0xCE, 0x38, 0x80};
    const Bytes sets = WithStartCodes({firstSps, pps0, lastSps, otherSps, pps0Again});
    const Bytes record = MakeAvcDecoderConfiguration(sets.data(), sets.size());
    ASSERT_GE(record.size(), 7u);
    EXPECT_EQ(record[5], 0xE2) << "two SPS ids";
    Bytes expected{1, 66, 0xC0, 30, 0xFF, 0xE2, 0, static_cast<std::uint8_t>(lastSps.size())};
    expected.insert(expected.end(), lastSps.begin(), lastSps.end());
    expected.insert(expected.end(), {0, static_cast<std::uint8_t>(otherSps.size())});
    expected.insert(expected.end(), otherSps.begin(), otherSps.end());
    expected.insert(expected.end(), {1, 0, 4});
    expected.insert(expected.end(), pps0Again.begin(), pps0Again.end());
    EXPECT_EQ(record, expected);
}

struct Frame {
    Bytes data;
    bool key = false;
};

void Check(int result, const char* what) {
    if (result < 0) {
        throw std::runtime_error(what);
    }
}

// A few frames from libx264 with the given profile and picture format, with
// the parameter sets in band before every key frame as recorders send them.
std::vector<Frame> Encode(const char* preset, const char* profile, AVPixelFormat format) {
    const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
    if (codec == nullptr) {
        throw std::runtime_error("no libx264");
    }
    AVCodecContext* context = avcodec_alloc_context3(codec);
    context->width = 176;
    context->height = 144;
    context->time_base = AVRational{1, 25};
    context->framerate = AVRational{25, 1};
    context->gop_size = 4;
    context->max_b_frames = 0;
    context->pix_fmt = format;
    context->thread_count = 1;
    av_opt_set(context->priv_data, "preset", preset, 0);
    if (profile != nullptr) {
        av_opt_set(context->priv_data, "profile", profile, 0);
    }
    av_opt_set(context->priv_data, "x264-params", "repeat-headers=1:scenecut=0", 0);
    Check(avcodec_open2(context, codec, nullptr), "open encoder");
    AVFrame* picture = av_frame_alloc();
    picture->format = format;
    picture->width = context->width;
    picture->height = context->height;
    Check(av_frame_get_buffer(picture, 0), "frame buffer");
    const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(format);
    const bool wide = descriptor->comp[0].depth > 8;
    AVPacket* packet = av_packet_alloc();
    std::vector<Frame> frames;
    auto drain = [&] {
        while (avcodec_receive_packet(context, packet) >= 0) {
            frames.push_back({Bytes(packet->data, packet->data + packet->size), (packet->flags & AV_PKT_FLAG_KEY) != 0});
            av_packet_unref(packet);
        }
    };
    for (int n = 0; n < 10; ++n) {
        Check(av_frame_make_writable(picture), "writable");
        for (int plane = 0; plane < 3; ++plane) {
            const int height = plane == 0 ? picture->height : AV_CEIL_RSHIFT(picture->height, descriptor->log2_chroma_h);
            const int width = plane == 0 ? picture->width : AV_CEIL_RSHIFT(picture->width, descriptor->log2_chroma_w);
            for (int y = 0; y < height; ++y) {
                std::uint8_t* row = picture->data[plane] + y * picture->linesize[plane];
                for (int x = 0; x < width; ++x) {
                    const int value = (x * (plane + 1) + y * 2 + n * 5) & 0xFF;
                    if (wide) {
                        reinterpret_cast<std::uint16_t*>(row)[x] = static_cast<std::uint16_t>(value << 2);
                    } else {
                        row[x] = static_cast<std::uint8_t>(value);
                    }
                }
            }
        }
        picture->pts = n;
        Check(avcodec_send_frame(context, picture), "send frame");
        drain();
    }
    Check(avcodec_send_frame(context, nullptr), "flush");
    drain();
    av_packet_free(&packet);
    av_frame_free(&picture);
    avcodec_free_context(&context);
    return frames;
}

// Muxes the frames into `path`. Without `repack` the muxer gets Annex B
// parameter sets and Annex B packets and converts them itself; with it, the
// avcC record and packets repacked beforehand.
void Mux(const std::string& path, const char* format, const std::vector<Frame>& frames, bool repack) {
    AVFormatContext* muxer = nullptr;
    Check(avformat_alloc_output_context2(&muxer, nullptr, format, path.c_str()), "output context");
    muxer->flags |= AVFMT_FLAG_BITEXACT;
    AVStream* stream = avformat_new_stream(muxer, nullptr);
    stream->time_base = AVRational{1, 25};
    stream->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
    stream->codecpar->codec_id = AV_CODEC_ID_H264;
    stream->codecpar->width = 176;
    stream->codecpar->height = 144;
    Bytes extradata = ExtractH264ParameterSets(frames.front().data.data(), frames.front().data.size());
    if (repack) {
        extradata = MakeAvcDecoderConfiguration(extradata.data(), extradata.size());
        if (extradata.empty()) {
            throw std::runtime_error("no avcC record");
        }
    }
    stream->codecpar->extradata = static_cast<std::uint8_t*>(av_mallocz(extradata.size() + AV_INPUT_BUFFER_PADDING_SIZE));
    std::memcpy(stream->codecpar->extradata, extradata.data(), extradata.size());
    stream->codecpar->extradata_size = static_cast<int>(extradata.size());
    Check(avio_open(&muxer->pb, path.c_str(), AVIO_FLAG_WRITE), "open file");
    Check(avformat_write_header(muxer, nullptr), "header");
    AVPacket* packet = av_packet_alloc();
    LengthPrefixedRepacker repacker;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        const Bytes& data = frames[i].data;
        if (repack) {
            if (!repacker.Repack(data.data(), data.size(), packet)) {
                throw std::runtime_error("repack");
            }
        } else {
            Check(av_new_packet(packet, static_cast<int>(data.size())), "packet");
            std::memcpy(packet->data, data.data(), data.size());
        }
        packet->pts = packet->dts = static_cast<std::int64_t>(i);
        packet->duration = 1;
        packet->flags = frames[i].key ? AV_PKT_FLAG_KEY : 0;
        packet->stream_index = 0;
        av_packet_rescale_ts(packet, AVRational{1, 25}, stream->time_base);
        Check(av_interleaved_write_frame(muxer, packet), "write packet");
    }
    Check(av_write_trailer(muxer), "trailer");
    av_packet_free(&packet);
    avio_closep(&muxer->pb);
    avformat_free_context(muxer);
}

Bytes FileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct ProfileCase {
    const char* name;
    const char* preset;
    const char* profile;
    AVPixelFormat format;
    std::uint8_t profileIdc;  // what the encoder is expected to declare
};

TEST(H264Packaging, FilesAreTheBytesTheMuxersWriteFromAnnexB) {
    const std::vector<ProfileCase> profiles = {
        {"ConstrainedBaseline", "ultrafast", nullptr, AV_PIX_FMT_YUV420P, 66},
        {"Main", "veryfast", "main", AV_PIX_FMT_YUV420P, 77},
        {"High", "veryfast", "high", AV_PIX_FMT_YUV420P, 100},
        {"High10", "veryfast", "high10", AV_PIX_FMT_YUV420P10LE, 110},
        {"High422", "veryfast", "high422", AV_PIX_FMT_YUV422P, 122},
        {"High444", "veryfast", "high444", AV_PIX_FMT_YUV444P, 244},
    };
    const std::string directory = telvan::testing::FreshDirectory("h264_packaging");
    for (const ProfileCase& profile : profiles) {
        SCOPED_TRACE(profile.name);
        std::vector<Frame> frames = Encode(profile.preset, profile.profile, profile.format);
        ASSERT_GE(frames.size(), 10u);
        const Bytes sets = ExtractH264ParameterSets(frames.front().data.data(), frames.front().data.size());
        const Bytes record = MakeAvcDecoderConfiguration(sets.data(), sets.size());
        ASSERT_GE(record.size(), 7u);
        EXPECT_EQ(record[1], profile.profileIdc);
        // The odd access units go in after the real frames. One without any
        // unit is an empty packet: Matroska keeps it as an empty block either
        // way, while MP4 stores the muxer's own empty result as an empty
        // sample but leaves out an empty packet (its time goes to the frame
        // before), so those are compared in Matroska only.
        std::vector<Frame> withEmpty = frames;
        for (const SplitCase& odd : SplitCases()) {
            withEmpty.push_back({odd.data, false});
            if (!odd.units.empty()) {
                frames.push_back({odd.data, false});
            }
        }
        for (const char* format : {"matroska", "mp4"}) {
            SCOPED_TRACE(format);
            const std::string stem = directory + "/" + profile.name + "_" + format;
            const std::vector<Frame>& input = std::string(format) == "matroska" ? withEmpty : frames;
            Mux(stem + "_muxer", format, input, false);
            Mux(stem + "_ours", format, input, true);
            const Bytes muxers = FileBytes(stem + "_muxer");
            const Bytes ours = FileBytes(stem + "_ours");
            ASSERT_GT(muxers.size(), 1000u);
            ASSERT_EQ(ours.size(), muxers.size());
            const auto difference = std::mismatch(ours.begin(), ours.end(), muxers.begin());
            EXPECT_TRUE(difference.first == ours.end())
                << "first difference at byte " << (difference.first - ours.begin());
        }
    }
}

}  // namespace

// The Rvf reader on files written by our Rvf writer, driven through a job
// whose writer is a capture sink.
#include "RvfReaderTestUtil.h"

using namespace rvf_reader_test;


// ---- real recordings: every record reaches the sink, fields decoded ----

struct NvrCase {
    const char* name;
    AVCodecID video;
    AVCodecID audio;
    bool g726B;
    bool swapped;
    std::int32_t videoCodec;
    std::int32_t audioCodec;
};

class RvfNvrRecording : public ::testing::TestWithParam<NvrCase> {};

TEST_P(RvfNvrRecording, DeliversEveryFrameAndBlockUnchanged) {
    const auto& c = GetParam();
    RvfRecordingSpec s = SmallSpec(RvfTestLayout::Nvr, c.swapped, 10);
    s.video.codec = c.video;
    s.video.width = 320;
    s.video.height = 240;
    s.audio->codec = c.audio;
    s.g726VariantB = c.g726B;
    auto rec = MakeRvfRecording(s);
    const auto path = Write(rec.writer, std::string(c.name) + ".vk");
    const auto run = ReadFile(path, RvfInputType(RvfTestLayout::Nvr, true));
    ExpectSameRecords(run.samples, rec.writer);
    std::size_t videos = 0;
    for (const auto& got : run.samples) {
        if (got.mediaType == MEDIA_VIDEO) {
            EXPECT_EQ(got.codec, c.videoCodec);
            EXPECT_EQ(got.width, 320);
            EXPECT_EQ(got.height, 240);
            EXPECT_EQ(got.frameType, rec.frames[videos].key ? 1 : 2);
            ++videos;
        } else {
            EXPECT_EQ(got.codec, c.audioCodec);
        }
    }
    EXPECT_EQ(videos, rec.frames.size());
    EXPECT_EQ(run.endOfStream, 1);
    std::filesystem::remove(path);
}

INSTANTIATE_TEST_SUITE_P(
    Rvf, RvfNvrRecording,
    ::testing::Values(
        NvrCase{"h264_alaw", AV_CODEC_ID_H264, AV_CODEC_ID_PCM_ALAW, false, false, VIDEO_H264, AUDIO_G711A},
        NvrCase{"mpeg4_mulaw_swapped", AV_CODEC_ID_MPEG4, AV_CODEC_ID_PCM_MULAW, false, true, VIDEO_MPEG4,
                AUDIO_G711U},
        NvrCase{"mjpeg_g726a", AV_CODEC_ID_MJPEG, AV_CODEC_ID_ADPCM_G726, false, false, VIDEO_MJPEG,
                AUDIO_G726_A},
        NvrCase{"h264_g726b_swapped", AV_CODEC_ID_H264, AV_CODEC_ID_ADPCM_G726, true, true, VIDEO_H264,
                AUDIO_G726_B}),
    [](const auto& info) { return std::string(info.param.name); });

// A DVR's 704 x 576 key frames get the fixed parameter sets in front, and the
// result still decodes.
TEST(RvfDvrReader, KeyFramesGetThePrefixAndDecode) {
    for (const bool swapped : {false, true}) {
        RvfRecordingSpec s = SmallSpec(RvfTestLayout::Dvr, swapped, 4);
        s.video.width = 704;
        s.video.height = 576;
        s.video.gop = 2;
        auto rec = MakeRvfRecording(s);
        const auto path = Write(rec.writer, "dvr704.rvf");
        const auto run = ReadFile(path, INPUT_RVF_DVR);
        ExpectSameRecords(run.samples, rec.writer);
        const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
        AVCodecContext* ctx = avcodec_alloc_context3(codec);
        ASSERT_EQ(avcodec_open2(ctx, codec, nullptr), 0);
        AVPacket* pkt = av_packet_alloc();
        AVFrame* frame = av_frame_alloc();
        int keys = 0, decoded = 0;
        for (const auto& got : run.samples) {
            if (got.mediaType != MEDIA_VIDEO) {
                EXPECT_EQ(got.codec, AUDIO_G726_A);
                continue;
            }
            EXPECT_EQ(got.codec, VIDEO_H264);
            EXPECT_EQ(got.width, 704);
            EXPECT_EQ(got.height, 576);
            if (got.frameType == 1) {
                ++keys;
                ASSERT_GE(got.payload.size(), 22u);
                EXPECT_EQ(got.payload[4], 0x67);
                EXPECT_EQ(got.payload[12], 0x93);
            }
            ASSERT_EQ(av_new_packet(pkt, static_cast<int>(got.payload.size())), 0);
            std::copy(got.payload.begin(), got.payload.end(), pkt->data);
            ASSERT_EQ(avcodec_send_packet(ctx, pkt), 0);
            av_packet_unref(pkt);
            while (avcodec_receive_frame(ctx, frame) == 0) {
                EXPECT_EQ(frame->width, 704);
                EXPECT_EQ(frame->height, 576);
                ++decoded;
            }
        }
        avcodec_send_packet(ctx, nullptr);
        while (avcodec_receive_frame(ctx, frame) == 0) ++decoded;
        EXPECT_EQ(keys, 2);
        EXPECT_EQ(decoded, 4);
        av_frame_free(&frame);
        av_packet_free(&pkt);
        avcodec_free_context(&ctx);
        std::filesystem::remove(path);
    }
}

TEST(RvfReader, SeveralChannelsKeepTheirNumbers) {
    for (const auto layout : {RvfTestLayout::Dvr, RvfTestLayout::Nvr}) {
        RvfRecordingSpec s = SmallSpec(layout, false, 4);
        s.channels = 3;
        auto rec = MakeRvfRecording(s);
        const auto path = Write(rec.writer, "channels.rvf");
        const auto run = ReadFile(path, RvfInputType(layout, false));
        ExpectSameRecords(run.samples, rec.writer);
        int perChannel[3] = {0, 0, 0};
        for (const auto& got : run.samples) {
            ASSERT_LT(got.channel, 3);
            ++perChannel[got.channel];
        }
        EXPECT_EQ(perChannel[0], perChannel[1]);
        EXPECT_EQ(perChannel[1], perChannel[2]);
        std::filesystem::remove(path);
    }
}

// ---- resynchronisation ----

struct GarbageCase {
    const char* name;
    RvfTestLayout layout;
    bool swapped;
    int every;
    std::size_t size;
    // The garbage after the first record holds a whole video record in the
    // other byte order: once the first record has fixed the order, it is
    // garbage like the rest.
    bool otherOrderRecord = false;
};

void PrintTo(const GarbageCase& c, std::ostream* os) { *os << c.name; }

// A record valid in both layouts: 704 x 576, H.264 in the NVR layout.
RvfTestRecord BoundRecord(std::uint8_t streamId, std::uint8_t codecCode, std::int32_t frameType,
                          std::size_t payload, std::optional<std::uint32_t> declaredLength = std::nullopt) {
    RvfTestRecord r;
    r.streamId = streamId;
    r.codecCode = codecCode;
    r.frameType = frameType;
    r.recordTime = kRecordTime;
    r.pts = 1800;
    r.width = 704;
    r.height = 576;
    r.dvrResolution = 9;  // 704 x 576 with the line bit
    r.dvrLine576 = true;
    r.payload.assign(payload, 0x6B);
    r.declaredLength = declaredLength;
    return r;
}

// A whole video record (header and payload) in the given layout and order.
std::vector<std::uint8_t> RecordBytes(RvfTestLayout layout, bool swapped) {
    RvfWriter other(layout, swapped);
    const RvfTestRecord v = BoundRecord(0xE0, 5, 2, 100);
    auto bytes = other.Header(v);
    bytes.insert(bytes.end(), v.payload.begin(), v.payload.end());
    return bytes;
}

class RvfGarbage : public ::testing::TestWithParam<GarbageCase> {};

TEST_P(RvfGarbage, BytesBetweenRecordsAreSkipped) {
    const auto& c = GetParam();
    RvfRecordingSpec s = SmallSpec(c.layout, c.swapped, 8);
    s.garbageEvery = c.every;
    s.garbageSize = c.size;
    auto rec = MakeRvfRecording(s);
    // Garbage before the first record as well, and a trailing stretch.
    auto first = rec.writer.Records();
    if (c.otherOrderRecord) {
        const auto other = RecordBytes(c.layout, !c.swapped);
        first[1].before.insert(first[1].before.end(), other.begin(), other.end());
    }
    RvfWriter w(c.layout, c.swapped);
    w.AddBytes(std::vector<std::uint8_t>(5, 0x77));
    for (auto r : first) w.Add(r);
    w.AddBytes(std::vector<std::uint8_t>(70000, 0x42));
    const auto path = Write(w, std::string(c.name) + ".rvf");
    const auto run = ReadFile(path, RvfInputType(c.layout, false));
    ExpectSameRecords(run.samples, w);
    EXPECT_EQ(run.endOfStream, 1);
    std::filesystem::remove(path);
}

INSTANTIATE_TEST_SUITE_P(
    Rvf, RvfGarbage,
    ::testing::Values(GarbageCase{"dvr_standard", RvfTestLayout::Dvr, false, 2, 37},
                      GarbageCase{"dvr_swapped", RvfTestLayout::Dvr, true, 3, 100000},
                      GarbageCase{"nvr_standard", RvfTestLayout::Nvr, false, 2, 1},
                      GarbageCase{"nvr_swapped", RvfTestLayout::Nvr, true, 3, 70001},
                      GarbageCase{"dvr_swapped_skips_a_standard_record", RvfTestLayout::Dvr, true, 3, 5, true},
                      GarbageCase{"dvr_standard_skips_a_swapped_record", RvfTestLayout::Dvr, false, 3, 5, true},
                      GarbageCase{"nvr_swapped_skips_a_standard_record", RvfTestLayout::Nvr, true, 3, 5, true},
                      GarbageCase{"nvr_standard_skips_a_swapped_record", RvfTestLayout::Nvr, false, 3, 5, true}),
    [](const auto& info) { return std::string(info.param.name); });

// Start codes that open no record: end marks (reported), other ids, a DVR
// length below the header, and a stray standard-order code with another id
// before a swapped-order file, which must not fix the order.
TEST(RvfReader, StartCodesThatOpenNoRecordAreSkipped) {
    for (const auto layout : {RvfTestLayout::Dvr, RvfTestLayout::Nvr}) {
        RvfWriter w(layout, true);
        w.AddBytes({0x00, 0x00, 0x01, 0xB5, 0x00, 0x00, 0x01, 0x20});
        RvfTestRecord v;
        v.streamId = 0xE0;
        v.recordTime = kRecordTime;
        v.pts = 900;
        v.width = 704;
        v.height = 576;
        v.dvrResolution = 9;
        v.dvrLine576 = true;
        v.frameType = 2;
        v.payload.assign(300, 0x33);
        w.Add(v);
        w.AddEndMark(0xB0);
        w.AddEndMark(0xBF);
        RvfTestRecord odd = v;
        odd.streamId = 0x20;  // not video nor audio
        w.Add(odd);
        if (layout == RvfTestLayout::Dvr) {
            RvfTestRecord shortRecord = v;
            shortRecord.declaredLength = 33;  // L < 48: no record
            w.Add(shortRecord);
        }
        RvfTestRecord a;
        a.streamId = 0xC1;
        a.codecCode = 0;
        a.pts = 1800;
        a.payload.assign(160, 0x55);
        w.Add(a);
        const auto path = Write(w, "marks.rvf");
        ::testing::internal::CaptureStdout();
        const auto run = ReadFile(path, RvfInputType(layout, false));
        const std::string out = ::testing::internal::GetCapturedStdout();
        std::vector<const RvfTestRecord*> want = {&w.Records()[1], &w.Records().back()};
        ExpectSameRecords(run.samples, w, want);
        if (layout == RvfTestLayout::Nvr) {
            // The stray 0xB5 before the order is known, then the two end marks.
            EXPECT_NE(out.find("reached end of stream... but we wil read until end of file\n"),
                      std::string::npos);
            std::size_t count = 0;
            for (std::size_t at = 0; (at = out.find("reached end of stream", at)) != std::string::npos; ++at)
                ++count;
            EXPECT_EQ(count, 3u) << out;
        }
        std::filesystem::remove(path);
    }
}

// Records at the bounds of their length word, between two good records: an
// empty payload is a record (a DVR key frame of a known size is then its
// parameter sets alone); one byte less is none, or a rejected one; the
// reading goes on either way.
struct LengthBoundCase {
    const char* name;
    RvfTestLayout layout;
    RvfTestRecord record;
    bool delivered;
    const char* message;  // on standard output; null: none looked for
    // The record is found by a search, after garbage, and ends the file; the
    // file is in swapped order (its start code is found a byte after the 0x01
    // that points at it).
    bool lastAfterGarbage = false;
};
void PrintTo(const LengthBoundCase& c, std::ostream* os) { *os << c.name; }

class RvfLengthBounds : public ::testing::TestWithParam<LengthBoundCase> {};

TEST_P(RvfLengthBounds, EmptyPayloadsAreRecordsShorterLengthsAreNot) {
    const auto& c = GetParam();
    RvfWriter w(c.layout, c.lastAfterGarbage);
    RvfTestRecord good = BoundRecord(0xE0, 5, 2, 300);
    w.Add(good);
    RvfTestRecord record = c.record;
    if (c.lastAfterGarbage) record.before.assign(37, 0x42);
    w.Add(record);
    good.pts = 3600;
    if (!c.lastAfterGarbage) w.Add(good);
    const auto path = Write(w, std::string("bound_") + c.name + ".rvf");
    ::testing::internal::CaptureStdout();
    const auto run = ReadFile(path, RvfInputType(c.layout, false));
    const std::string out = ::testing::internal::GetCapturedStdout();
    std::vector<const RvfTestRecord*> want = {&w.Records()[0]};
    if (c.delivered) want.push_back(&w.Records()[1]);
    if (!c.lastAfterGarbage) want.push_back(&w.Records()[2]);
    ExpectSameRecords(run.samples, w, want);
    EXPECT_EQ(run.endOfStream, 1);
    if (c.message != nullptr) {
        EXPECT_NE(out.find(c.message), std::string::npos) << out;
    }
    std::filesystem::remove(path);
}

INSTANTIATE_TEST_SUITE_P(
    Rvf, RvfLengthBounds,
    ::testing::Values(
        LengthBoundCase{"dvr_video_length_48", RvfTestLayout::Dvr, BoundRecord(0xE0, 5, 2, 0), true, nullptr},
        LengthBoundCase{"dvr_key_frame_length_48", RvfTestLayout::Dvr, BoundRecord(0xE0, 5, 1, 0), true, nullptr},
        LengthBoundCase{"dvr_audio_length_48", RvfTestLayout::Dvr, BoundRecord(0xC0, 5, 2, 0), true, nullptr},
        LengthBoundCase{"dvr_length_47", RvfTestLayout::Dvr, BoundRecord(0xE0, 5, 2, 0, 47), false, nullptr},
        // Its 48 bytes are the last a search block holds, at the end of the file.
        LengthBoundCase{"dvr_length_48_found_by_search_at_the_end", RvfTestLayout::Dvr, BoundRecord(0xE0, 5, 2, 0),
                        true, nullptr, true},
        LengthBoundCase{"nvr_video_length_48", RvfTestLayout::Nvr, BoundRecord(0xE0, 5, 2, 0), true, nullptr},
        LengthBoundCase{"nvr_video_length_47", RvfTestLayout::Nvr, BoundRecord(0xE0, 5, 2, 0, 47), false,
                        "invalid video information...\n"},
        LengthBoundCase{"nvr_audio_length_32", RvfTestLayout::Nvr, BoundRecord(0xC0, 0, 2, 0), true, nullptr},
        LengthBoundCase{"nvr_audio_length_31", RvfTestLayout::Nvr, BoundRecord(0xC0, 0, 2, 0, 31), false,
                        "Invalid audio packet!!\n"},
        LengthBoundCase{"nvr_largest_audio_payload", RvfTestLayout::Nvr, BoundRecord(0xC0, 0, 2, 102399), true,
                        nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

struct RejectCase {
    const char* name;
    RvfTestRecord record;
    const char* message;
};

TEST(RvfNvrReader, RejectedRecordsAreSkippedWithTheirMessage) {
    RvfTestRecord good;
    good.streamId = 0xE0;
    good.codecCode = 5;
    good.recordTime = kRecordTime;
    good.width = 640;
    good.height = 480;
    good.payload.assign(400, 0x44);
    RvfTestRecord codec = good;
    codec.codecCode = 4;
    RvfTestRecord size = good;
    size.width = 704;
    size.height = 720;
    RvfTestRecord audio;
    audio.streamId = 0xC0;
    audio.codecCode = 5;
    audio.declaredLength = 102432;
    audio.payload.assign(200, 0x66);
    const RejectCase cases[] = {
        {"codec", codec, "invalid video information...\n"},
        {"size", size, "invalid video reolution...\n"},
        {"audio", audio, "Invalid audio packet!!\n"},
    };
    for (const auto& c : cases) {
        for (const bool swapped : {false, true}) {
            RvfWriter w(RvfTestLayout::Nvr, swapped);
            w.Add(good);
            w.Add(c.record);
            RvfTestRecord after = good;
            after.pts = 3600;
            w.Add(after);
            const auto path = Write(w, std::string("reject_") + c.name + ".vk");
            ::testing::internal::CaptureStdout();
            const auto run = ReadFile(path, INPUT_VK_NVR);
            const std::string out = ::testing::internal::GetCapturedStdout();
            ExpectSameRecords(run.samples, w, {&w.Records()[0], &w.Records()[2]});
            EXPECT_NE(out.find(c.message), std::string::npos) << c.name << ": " << out;
            std::filesystem::remove(path);
        }
    }
}

// ---- the end of the file ----

// An interrupted copy: everything before the cut record is delivered. A cut
// after the record's start code fails the reading with where the file ends
// and how much was converted; two bytes that open no record end it quietly.
TEST(RvfReader, FileEndingInsideARecordDeliversEverythingBefore) {
    for (const auto layout : {RvfTestLayout::Dvr, RvfTestLayout::Nvr}) {
        auto rec = MakeRvfRecording(SmallSpec(layout, false, 6));
        const auto offsets = rec.writer.Offsets();
        const std::size_t last = offsets.size() - 1;
        struct Cut {
            std::size_t at;
            bool insideRecord;
        };
        // Inside the start code, inside the header, inside the payload.
        const Cut cuts[] = {{static_cast<std::size_t>(offsets[last]) + 2, false},
                            {static_cast<std::size_t>(offsets[last]) + 30, true},
                            {static_cast<std::size_t>(offsets[last]) + 49, true}};
        for (const Cut& cut : cuts) {
            RvfWriter w = rec.writer;
            w.truncateTo = cut.at;
            const auto path = Write(w, "cut.rvf");
            const auto run = ReadRvfToEnd(path, RvfInputType(layout, false));
            auto want = Deliverable(w);
            want.pop_back();  // the partial record is dropped
            ExpectSameRecords(run.samples, w, want);
            if (cut.insideRecord) {
                ASSERT_EQ(run.failures.size(), 1u) << cut.at;
                EXPECT_EQ(run.failures[0].message, RvfCutOffMessage(cut.at, want.size()));
                EXPECT_EQ(run.failures[0].position, offsets[last]);
                EXPECT_EQ(run.failures[0].sourcePath, path);
                EXPECT_FALSE(run.readEnd);
            } else {
                EXPECT_TRUE(run.failures.empty()) << cut.at;
                EXPECT_TRUE(run.readEnd);
                EXPECT_EQ(run.endOfStream, 1);
            }
            std::filesystem::remove(path);
        }
    }
}

// The padding is no data: a last DVR record cut right after its payload is whole.
TEST(RvfDvrReader, LastRecordWithoutItsPaddingIsDelivered) {
    RvfWriter w(RvfTestLayout::Dvr, false);
    RvfTestRecord v;
    v.streamId = 0xE0;
    v.dvrResolution = 12;
    v.frameType = 2;
    v.payload.assign(1000 - 48, 0x21);  // L = 1000, padded to 1008
    w.Add(v);
    w.Add(v);
    w.truncateTo = 1008 + 1000;
    const auto path = Write(w, "nopad.rvf");
    const auto run = ReadFile(path, INPUT_RVF_DVR);
    ExpectSameRecords(run.samples, w);
    std::filesystem::remove(path);
}

// A length word far beyond the file, with nothing after it, is a cut-off last
// record; nothing of that size is allocated or read.
TEST(RvfReader, LengthBeyondTheFileEndsWithoutAllocating) {
    for (const auto layout : {RvfTestLayout::Dvr, RvfTestLayout::Nvr}) {
        RvfWriter w(layout, false);
        RvfTestRecord v;
        v.streamId = 0xE0;
        v.codecCode = 5;
        v.width = 1920;
        v.height = 1080;
        v.dvrResolution = 12;
        v.payload.assign(100, 0x10);
        w.Add(v);
        RvfTestRecord huge = v;
        huge.declaredLength = layout == RvfTestLayout::Dvr ? 0x3FFFFFu : 10240048u;
        w.Add(huge);
        const auto path = Write(w, "huge.rvf");
        ::testing::internal::CaptureStdout();
        const auto run = ReadRvfToEnd(path, RvfInputType(layout, false));
        const std::string out = ::testing::internal::GetCapturedStdout();
        ExpectSameRecords(run.samples, w, {&w.Records()[0]});
        ASSERT_EQ(run.failures.size(), 1u);
        EXPECT_EQ(run.failures[0].message, RvfCutOffMessage(w.Build().size(), 1));
        EXPECT_EQ(out.find("buffer resize="), std::string::npos) << out;
        std::filesystem::remove(path);
    }
}

TEST(RvfReader, EmptyFileEndsAtOnce) {
    const auto path = RvfTempPath("empty.rvf");
    std::ofstream(path, std::ios::binary | std::ios::trunc).close();
    for (const auto type : {INPUT_RVF_NVR, INPUT_RVF_DVR, INPUT_VK_NVR, INPUT_VK_DVR}) {
        const auto run = ReadFile(path, type);
        EXPECT_TRUE(run.samples.empty());
        EXPECT_EQ(run.endOfStream, 1);
        bool readEnd = false;
        for (const auto& e : run.events) {
            if (e.eventType == EVENT_READ_END) {
                readEnd = true;
                EXPECT_EQ(e.position, 0u);
                EXPECT_EQ(e.totalSize, 0u);
                EXPECT_EQ(e.sourcePath, path);
            }
        }
        EXPECT_TRUE(readEnd);
    }
    std::filesystem::remove(path);
}

TEST(RvfReader, LargePayloadGrowsTheBuffer) {
    RvfWriter w(RvfTestLayout::Nvr, false);
    RvfTestRecord v;
    v.streamId = 0xE0;
    v.codecCode = 5;
    v.width = 1920;
    v.height = 1080;
    v.payload.resize(200000);
    for (std::size_t i = 0; i < v.payload.size(); ++i) v.payload[i] = static_cast<std::uint8_t>(i * 13);
    w.Add(v);
    const auto path = Write(w, "big.vk");
    ::testing::internal::CaptureStdout();
    const auto run = ReadFile(path, INPUT_VK_NVR);
    const std::string out = ::testing::internal::GetCapturedStdout();
    ExpectSameRecords(run.samples, w);
    EXPECT_NE(out.find("buffer resize=200000\n"), std::string::npos) << out;
    std::filesystem::remove(path);
}

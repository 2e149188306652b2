// The Kel reader on files written by our Kel writer, driven through a job whose
// writer is a capture sink.
#include "KelReaderTestUtil.h"

using namespace kel_reader_test;


// ---- real recordings: every record reaches the sink, fields decoded ----

struct RecordingCase {
    // The videoCodec and audioCodec fields are the codec codes that delivered samples must carry.
    // The expectedRate and expectedChannels fields are the audio fields they must report.
    const char* name;
    AVCodecID video;
    AVCodecID audio;
    int sampleRate;
    int channels;
    std::int32_t videoCodec;
    std::int32_t audioCodec;
    std::int32_t expectedRate;
    std::int32_t expectedChannels;
};

class KelRealRecording : public ::testing::TestWithParam<RecordingCase> {};

TEST_P(KelRealRecording, DeliversEveryFrameAndBlockUnchanged) {
    const auto& c = GetParam();
    // MakeKelRecording encodes 12 frames at 176x144 with gop 6, plus half a second of audio in the
    // given codec, into Kel records. Each case builds its own recording.
    VideoSpec v;
    v.codec = c.video;
    v.width = 176;
    v.height = 144;
    v.frames = 12;
    v.gop = 6;
    AudioSpec a;
    a.codec = c.audio;
    a.sampleRate = c.sampleRate;
    a.channels = c.channels;
    a.seconds = 0.5;
    auto rec = MakeKelRecording(v, &a, kRecordTime);
    rec.writer.AddMeta(kRecordTime, 9999, std::vector<std::uint8_t>(40, 0xB0));  // delivers nothing
    const auto path = WriteKel(rec.writer, std::string(c.name) + ".kel");

    KelJob job;
    job.Run(path);
    ASSERT_TRUE(job.Sink().WaitForEnd()) << "no end of stream";
    const auto got = job.Sink().Samples();
    ExpectSameRecords(got, rec.writer);
    // Video samples are counted in order, so the video-th one is matched against rec.frames and
    // its key flag decides the expected frame type, 1 or 2.
    std::size_t videos = 0, audios = 0;
    for (const auto& s : got) {
        if (s.mediaType == MEDIA_VIDEO) {
            EXPECT_EQ(s.codec, c.videoCodec);
            EXPECT_EQ(s.width, 176);
            EXPECT_EQ(s.height, 144);
            EXPECT_EQ(s.frameType, rec.frames[videos].key ? 1 : 2);
            ++videos;
        } else {
            EXPECT_EQ(s.codec, c.audioCodec);
            EXPECT_EQ(s.sampleRate, c.expectedRate);
            EXPECT_EQ(s.channels, c.expectedChannels);
            ++audios;
        }
    }
    EXPECT_EQ(videos, rec.frames.size());
    EXPECT_EQ(audios, rec.audio.blocks.size());
    EXPECT_EQ(got.front().frameType, 1) << "recordings start with a key frame";
    // This pause gives a second end of stream time to arrive before the count is checked.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(job.Sink().EndOfStreamCount(), 1);
    // Read in well under a second: no progress, and no event at the end.
    EXPECT_TRUE(job.Events().empty());
    std::filesystem::remove(path);
}

// Each case pairs the FFmpeg codec ids used to make the recording with the codec codes and audio
// fields the reader must report for them.
INSTANTIATE_TEST_SUITE_P(
    Kel, KelRealRecording,
    ::testing::Values(
        RecordingCase{"h264_alaw", AV_CODEC_ID_H264, AV_CODEC_ID_PCM_ALAW, 8000, 1, VIDEO_H264,
                      AUDIO_G711A, 8000, 1},
        RecordingCase{"mjpeg_mulaw", AV_CODEC_ID_MJPEG, AV_CODEC_ID_PCM_MULAW, 8000, 1, VIDEO_MJPEG,
                      AUDIO_G711U, 8000, 1},
        RecordingCase{"mpeg4_g726", AV_CODEC_ID_MPEG4, AV_CODEC_ID_ADPCM_G726, 8000, 1, VIDEO_MPEG4,
                      AUDIO_G726_B, 8000, 1},
        RecordingCase{"h264_aac48k", AV_CODEC_ID_H264, AV_CODEC_ID_AAC, 48000, 2, VIDEO_H264,
                      AUDIO_AAC, 48000, 2}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- record kinds and sizes ----

// Runs of records, each ending the media area exactly: every video and audio
// record arrives, empty payloads included, metadata delivers nothing, and the
// reading ends normally even when the last record carries no byte.
struct RecordRunCase {
    const char* name;
    std::function<void(KelWriter&)> records;
};

// A case holds a std::function, which gtest cannot print by itself, so failures name the case by
// its name.
void PrintTo(const RecordRunCase& c, std::ostream* os) { *os << c.name; }

class KelRecordRuns : public ::testing::TestWithParam<RecordRunCase> {};

TEST_P(KelRecordRuns, DeliverEveryVideoAndAudioRecordAndEndNormally) {
    KelWriter w;
    GetParam().records(w);
    const auto path = WriteKel(w, std::string(GetParam().name) + ".kel");
    KelJob job;
    job.Run(path);
    ASSERT_TRUE(job.Sink().WaitForEnd());
    ExpectSameRecords(job.Sink().Samples(), w);
    EXPECT_EQ(job.Sink().EndOfStreamCount(), 1);
    // No event at all is expected: a run this short raises no progress, and a normal end raises
    // nothing.
    EXPECT_TRUE(job.Events().empty());
    std::filesystem::remove(path);
}

INSTANTIATE_TEST_SUITE_P(
    Kel, KelRecordRuns,
    ::testing::Values(
        RecordRunCase{"kinds_and_empty_payloads",
                      [](KelWriter& w) {
                          // Video, metadata and audio records are mixed here, including a video
                          // and a metadata record with empty payloads. Only the three video and
                          // audio records give samples.
                          w.AddVideo(3, 1, 320, 240, kRecordTime, 0, std::vector<std::uint8_t>(500, 0x42));
                          w.AddMeta(kRecordTime, 10, std::vector<std::uint8_t>(100, 0xB0));
                          w.AddVideo(3, 2, 320, 240, kRecordTime, 40, {});  // N = 0
                          w.AddMeta(kRecordTime, 50, {});
                          w.AddAudio(2, 1, 8, 8, kRecordTime + 1, 1000, std::vector<std::uint8_t>(320, 0x7F));
                      }},
        RecordRunCase{"ends_with_an_empty_video_record",
                      [](KelWriter& w) {
                          w.AddVideo(3, 1, 320, 240, kRecordTime, 0, std::vector<std::uint8_t>(500, 0x42));
                          w.AddVideo(3, 2, 320, 240, kRecordTime, 40, {});  // N = 0, the media end
                      }},
        RecordRunCase{"ends_with_an_empty_audio_record",
                      [](KelWriter& w) {
                          w.AddVideo(3, 1, 320, 240, kRecordTime, 0, std::vector<std::uint8_t>(500, 0x42));
                          w.AddAudio(2, 1, 8, 8, kRecordTime, 20, {});
                      }},
        RecordRunCase{"ends_with_an_empty_metadata_record",
                      [](KelWriter& w) {
                          w.AddVideo(3, 1, 320, 240, kRecordTime, 0, std::vector<std::uint8_t>(500, 0x42));
                          w.AddMeta(kRecordTime, 50, {});
                      }},
        RecordRunCase{"only_an_empty_record",
                      [](KelWriter& w) { w.AddVideo(3, 1, 320, 240, kRecordTime, 0, {}); }}),
    [](const auto& info) { return std::string(info.param.name); });

// Reads the file at `path` written from `w`: its video and audio records
// arrive, nothing is printed (the frame buffer never grows for a metadata
// payload) and nothing is raised.
void ExpectMetadataPassedOver(const KelWriter& w, const std::string& path) {
    KelJob job;
    ::testing::internal::CaptureStdout();
    job.Run(path);
    // The captured text is taken back before anything is asserted, so a failing assertion never
    // leaves stdout captured.
    const bool ended = job.Sink().WaitForEnd();
    const std::string out = ::testing::internal::GetCapturedStdout();
    ASSERT_TRUE(ended);
    EXPECT_EQ(out, "") << "the frame buffer never grows for a metadata payload";
    ExpectSameRecords(job.Sink().Samples(), w);
    EXPECT_TRUE(job.Events().empty());
    std::filesystem::remove(path);
}

TEST(KelReader, MetadataPayloadIsPassedOverNotRead) {
    KelWriter w;
    w.AddVideo(3, 1, 320, 240, kRecordTime, 0, std::vector<std::uint8_t>(500, 0x42));
    // At 300000 bytes this metadata payload is larger than either frame, so reading it into the
    // frame buffer would grow the buffer and print a line.
    w.AddMeta(kRecordTime, 10, std::vector<std::uint8_t>(300000, 0xB0));
    w.AddVideo(3, 2, 320, 240, kRecordTime, 40, std::vector<std::uint8_t>(700, 0x43));
    ExpectMetadataPassedOver(w, WriteKel(w, "bigmeta.kel"));
}

// A payload of exactly the largest size a record may carry (64 MiB) is taken:
// here a metadata record's, passed over without being read, in a file whose
// 64 MiB are a hole.
TEST(KelReader, ThePayloadSizeLimitIsInclusive) {
    constexpr std::uint32_t kLargest = 64u * 1024 * 1024;
    KelWriter w;
    w.AddVideo(3, 1, 320, 240, kRecordTime, 0, std::vector<std::uint8_t>(500, 0x42));
    // The record declares 64 MiB but carries no bytes. WriteSparseFile leaves that span as a hole,
    // so the file is long without being written.
    w.Add({0xB0, 0, 0, kRecordTime, 10, 0, 0, {}, kLargest});
    w.AddVideo(3, 2, 320, 240, kRecordTime, 40, std::vector<std::uint8_t>(700, 0x43));
    const auto path = KelTempPath("largest_payload.kel");
    w.WriteSparseFile(path);
    ExpectMetadataPassedOver(w, path);
}

struct EmptyMediaCase {
    const char* name;
    bool zeroB;  // B = 0
    bool tailCoversAll;  // B = M
};

class KelEmptyMedia : public ::testing::TestWithParam<EmptyMediaCase> {};

TEST_P(KelEmptyMedia, EndsAtOnceWithoutSamples) {
    KelWriter w;
    w.AddVideo(3, 1, 320, 240, kRecordTime, 0, std::vector<std::uint8_t>(100, 1));
    // Setting B to 0 leaves the media area empty, even though a record was written.
    if (GetParam().zeroB) w.locatorB = 0;
    if (GetParam().tailCoversAll) {
        // Here the tail area is as long as all the records and B is that same size, so the reader
        // has nothing left to read.
        w.info.tail = true;
        w.info.tailLength = static_cast<std::uint32_t>(w.MediaSize());
        w.locatorB = static_cast<std::int64_t>(w.MediaSize());  // B = M: E = 0
    }
    const auto path = WriteKel(w, std::string(GetParam().name) + ".kel");
    KelJob job;
    job.Run(path);
    ASSERT_TRUE(job.Sink().WaitForEnd());
    // No sample is delivered, yet an end of stream arrives and no event is raised: an empty media
    // area ends normally.
    EXPECT_EQ(job.Sink().Count(), 0u);
    EXPECT_TRUE(job.Events().empty());
    std::filesystem::remove(path);
}

INSTANTIATE_TEST_SUITE_P(Kel, KelEmptyMedia,
                         ::testing::Values(EmptyMediaCase{"b_zero", true, false},
                                           EmptyMediaCase{"b_equals_m", false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(KelReader, LargePayloadGrowsTheFrameBufferOnce) {
    KelWriter w;
    // The two large frames have distinct patterns (i * 13 and i * 7). The buffer grows once, to
    // 200000 bytes, and is reused for the 150000-byte and 1000-byte frames, so exactly one resize
    // line is printed.
    std::vector<std::uint8_t> big(200000), mid(150000);
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<std::uint8_t>(i * 13);
    for (std::size_t i = 0; i < mid.size(); ++i) mid[i] = static_cast<std::uint8_t>(i * 7);
    w.AddVideo(3, 1, 1920, 1080, kRecordTime, 0, big);
    w.AddVideo(3, 2, 1920, 1080, kRecordTime, 40, mid);
    w.AddVideo(3, 2, 1920, 1080, kRecordTime, 80, std::vector<std::uint8_t>(1000, 9));
    const auto path = WriteKel(w, "big.kel");
    KelJob job;
    ::testing::internal::CaptureStdout();
    job.Run(path);
    const bool ended = job.Sink().WaitForEnd();
    const std::string out = ::testing::internal::GetCapturedStdout();
    ASSERT_TRUE(ended);
    EXPECT_EQ(out, "buffer resize=200000\n");
    ExpectSameRecords(job.Sink().Samples(), w);
    std::filesystem::remove(path);
}

// ---- the info area may stop after any block; a tail area is skipped ----

struct InfoCase {
    const char* name;
    int lastBlock;
    bool extraByte;
    bool tail;
};

class KelInfoArea : public ::testing::TestWithParam<InfoCase> {};

TEST_P(KelInfoArea, ReadsAllRecords) {
    auto w = SmallRecording(4);
    // The lastBlock field ends the info area after that block, from 1 (lead) to 5. The extraByte
    // flag adds one stray byte after the text block. The tail flag adds a 777-byte tail area.
    w.info.lastBlock = GetParam().lastBlock;
    w.info.extraByteAfterTextBlock = GetParam().extraByte;
    w.info.tail = GetParam().tail;
    w.info.tailLength = GetParam().tail ? 777 : 0;
    const auto path = WriteKel(w, std::string(GetParam().name) + ".kel");
    KelJob job;
    job.Run(path);
    ASSERT_TRUE(job.Sink().WaitForEnd());
    ExpectSameRecords(job.Sink().Samples(), w);
    // No ending of the info area counts as a fault, so no event is raised in any case.
    EXPECT_TRUE(job.Events().empty());
    std::filesystem::remove(path);
}

INSTANTIATE_TEST_SUITE_P(Kel, KelInfoArea,
                         ::testing::Values(InfoCase{"after_lead", 1, false, false},
                                           InfoCase{"after_text", 2, false, false},
                                           InfoCase{"after_text_plus_one", 2, true, false},
                                           InfoCase{"after_encryption", 3, false, false},
                                           InfoCase{"after_tail", 4, false, true},
                                           InfoCase{"full", 5, false, false},
                                           InfoCase{"full_with_tail", 5, false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- refusals ----

struct RefusalCase {
    const char* name;
    bool encrypted;
    std::uint32_t masks;
    std::int32_t event;
};

class KelRefusal : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(KelRefusal, RaisesOnlyItsEvent) {
    auto w = SmallRecording(3);
    w.info.encrypted = GetParam().encrypted;
    w.info.privacyMasks = GetParam().masks;
    const auto path = WriteKel(w, std::string(GetParam().name) + ".kel");
    KelJob job;
    job.Run(path);
    // After the refusal, 200 ms pass so that any later event, sample or end of stream would be
    // caught. The refusal must be the only event, and nothing may be delivered.
    ASSERT_TRUE(job.WaitForEvent(GetParam().event));
    std::this_thread::sleep_for(200ms);
    const auto events = job.Events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].eventType, GetParam().event);
    EXPECT_EQ(job.Sink().Count(), 0u);
    EXPECT_EQ(job.Sink().EndOfStreamCount(), 0);
    std::filesystem::remove(path);
}

// When both encryption and masks are set, the encryption refusal is the one expected.
INSTANTIATE_TEST_SUITE_P(
    Kel, KelRefusal,
    ::testing::Values(RefusalCase{"encrypted", true, 0, EVENT_ENCRYPTION_NOT_SUPPORT},
                      RefusalCase{"encrypted_and_masked", true, 2, EVENT_ENCRYPTION_NOT_SUPPORT},
                      RefusalCase{"privacy_masks", false, 1, EVENT_PRIVACY_MASK_NOT_SUPPORT}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- bad input ends with a read failure naming the fault, and never hangs ----
// (An unusable locator or info area does not stop the reading: the records
// are walked from the start of the file, and the failure says how many.)

struct BadInputCase {
    const char* name;
    std::function<std::string(KelWriter&)> make;  // returns the path to read
    const char* message;                          // part of the event's message
    std::size_t samplesBefore;                    // delivered before the failure
};

// The payload is filled with 0x21 bytes, and its content plays no part in these cases.
std::vector<std::uint8_t> Frame(std::size_t n) { return std::vector<std::uint8_t>(n, 0x21); }

// Bytes inside a payload that read as info blocks 1 to 5 (L = 0, the texts,
// the encryption block with its flag, the tail block, the privacy-mask count)
// but do not end where the locator begins: debris, not an info area.
std::vector<std::uint8_t> InfoLookalike(bool encrypted, std::uint8_t masks) {
    // All bytes are zero, which gives L = 0 in the lead block. Only the byte at 5 + 552 (the
    // encryption flag) and the last byte (the mask count) are set.
    std::vector<std::uint8_t> bytes(5 + 552 + 5 + 196 + 261 + 4, 0);
    bytes[5 + 552] = encrypted ? 1 : 0;
    bytes.back() = masks;
    return bytes;
}

// A file of `bytes` bytes of which only the first `head` are written: the
// rest is a hole, so a file past any size costs next to nothing.
std::string SparseFile(const std::string& name, const std::vector<std::uint8_t>& head, std::uint64_t bytes) {
    const auto path = KelTempPath(name);
    {
        // The stream closes at the end of this block, so the head is on disk before resize_file
        // extends the length with a hole, or cuts the file when bytes is below the head's size.
        std::ofstream file(path, std::ios::binary | std::ios::trunc);
        file.write(reinterpret_cast<const char*>(head.data()), static_cast<std::streamsize>(head.size()));
    }
    std::filesystem::resize_file(path, bytes);
    return path;
}

void TwoFrames(KelWriter& w) {
    // Two records of 53 + 300 and 53 + 200 bytes make a media area of 606 bytes. The offsets in
    // several messages below come from this.
    w.AddVideo(3, 1, 320, 240, kRecordTime, 0, Frame(300));
    w.AddVideo(3, 2, 320, 240, kRecordTime, 40, Frame(200));
}

const BadInputCase kBadInputs[] = {
    {"missing_file", [](KelWriter&) { return KelTempPath("does_not_exist.kel"); },
     "Cannot open", 0},
    {"directory", [](KelWriter&) { return std::filesystem::temp_directory_path().string(); },
     "Cannot open", 0},
    {"shorter_than_locator",
     [](KelWriter& w) {
         // Ten bytes are fewer than a locator needs. The writer is not used.
         const auto p = KelTempPath("tiny.kel");
         std::ofstream(p, std::ios::binary).write("0123456789", 10);
         (void)w;
         return p;
     },
     "Kel file too short for a locator, info area missing: 0 records recovered", 0},
    {"one_byte_short_of_a_locator",
     [](KelWriter&) { return SparseFile("thirteen.kel", {}, 13); },
     "Kel file too short for a locator, info area missing: 0 records recovered", 0},
    {"just_long_enough_for_a_locator",  // zeros: A = 0 leads nowhere
     [](KelWriter&) { return SparseFile("fourteen.kel", {}, 14); },
     "Kel info area undecodable, info area missing: 0 records recovered", 0},
    {"lead_block_beyond_end",
     [](KelWriter& w) {
         TwoFrames(w);
         // A points far past the file's end. The records are still walked from the start of the
         // file, so both frames arrive before the failure.
         w.locatorA = 100000000;
         return std::string();
     },
     "Kel locator points outside the file, info area missing: 2 records recovered", 2},
    {"lead_block_negative",
     [](KelWriter& w) {
         TwoFrames(w);
         // A negative A is refused the same way as one past the end.
         w.locatorA = -5;
         return std::string();
     },
     "Kel locator points outside the file, info area missing: 2 records recovered", 2},
    {"text_block_beyond_end",
     [](KelWriter& w) {
         TwoFrames(w);
         w.locatorA = 0;  // L read from the first record header: far too long
         return std::string();
     },
     "Kel info area undecodable, info area missing: 2 records recovered", 2},
    {"record_header_cut_short",
     [](KelWriter& w) {
         TwoFrames(w);
         // The info area is only a lead block of length 0, and B lies 100 bytes past the records.
         // After the two records, fewer bytes are left than a 53-byte header needs.
         w.info.lastBlock = 1;
         w.info.leadLength = 0;
         w.locatorB = static_cast<std::int64_t>(w.MediaSize()) + 100;
         return std::string();
     },
     "cut short: the record header needs 53 bytes, 15 were left", 2},
    {"media_end_inside_header",
     [](KelWriter& w) {
         TwoFrames(w);
         // B lies 10 bytes past the records, so the media end falls inside the next 53-byte
         // header.
         w.locatorB = static_cast<std::int64_t>(w.MediaSize()) + 10;
         return std::string();
     },
     "ends inside a record header", 2},
    {"payload_beyond_media_area",
     [](KelWriter& w) {
         TwoFrames(w);
         // The third record declares a payload of 1000000 bytes but carries 10, so its declared
         // end lies past the media area.
         w.Add({0xE0, 3, 2, kRecordTime, 80, 320, 240, Frame(10), 1000000});
         return std::string();
     },
     "payload size 1000000 runs past the end of the media area", 2},
    {"payload_beyond_file",
     [](KelWriter& w) {
         TwoFrames(w);
         w.Add({0xE0, 3, 2, kRecordTime, 80, 320, 240, Frame(10), 50000000u});
         // B is set far out so the media area does not stop the record first. The 50000000-byte
         // claim then runs past the real file.
         w.locatorB = 2000000000;
         return std::string();
     },
     "runs past the end of the file", 2},
    {"payload_beyond_the_largest_record",
     [](KelWriter& w) {
         TwoFrames(w);
         // The claim is one byte over 64 MiB. It is refused for its size, even though B leaves
         // room for it.
         w.Add({0xE0, 3, 2, kRecordTime, 80, 320, 240, Frame(10), 64u * 1024 * 1024 + 1});
         w.locatorB = 2000000000;
         return std::string();
     },
     "payload size 67108865 is beyond the largest", 2},
    {"recovery_header_beyond_the_largest_record_in_a_bigger_file",
     // The file is larger than the claim, so only the largest size a record
     // may carry tells the header for debris.
     [](KelWriter& w) {
         // Only the header and its 10 bytes are written, and the file is padded with a hole to 65
         // MiB. That is larger than the 64 MiB + 1 claim, so the file's length cannot expose the
         // header.
         w.Add({0xE0, 3, 1, kRecordTime, 0, 320, 240, Frame(10), 64u * 1024 * 1024 + 1});
         return SparseFile("big_recovery.kel", w.Build(), 65u * 1024 * 1024);  // the locator is lost
     },
     "Kel info area undecodable, info area missing: 0 records recovered", 0},
    {"metadata_payload_beyond_file",
     [](KelWriter& w) {
         TwoFrames(w);
         // The metadata payload is passed over unread, but its claimed size is still checked
         // against the file.
         w.Add({0xB0, 0, 0, kRecordTime, 80, 0, 0, Frame(10), 50000000u});
         w.locatorB = 2000000000;
         return std::string();
     },
     "runs past the end of the file", 2},
    {"unknown_stream_id",
     [](KelWriter& w) {
         TwoFrames(w);
         // The third record starts at byte 606, after the two frames. Skipping its 53-byte header
         // and 10-byte payload gives the 63 bytes in the message, and the video record after it
         // still arrives, making 3 samples.
         w.Add({0x12, 3, 2, kRecordTime, 80, 320, 240, Frame(10), {}});
         w.AddVideo(3, 2, 320, 240, kRecordTime, 120, Frame(10));
         return std::string();
     },
     "Damaged Kel record at byte 606 (unknown stream id 0x12): 63 bytes skipped; 3 records converted", 3},
    {"recovery_counts_metadata_records",
     [](KelWriter& w) {
         TwoFrames(w);
         w.AddMeta(kRecordTime, 60, Frame(7));
         w.AddVideo(3, 2, 320, 240, kRecordTime, 80, Frame(9));
         // With the locator unusable, recovery counts all four records, the metadata one included.
         // Only the three frames reach the sink.
         w.locatorA = -5;
         return std::string();
     },
     "Kel locator points outside the file, info area missing: 4 records recovered", 3},
    {"encrypted_flag_read_from_debris",
     [](KelWriter& w) {
         TwoFrames(w);
         w.AddVideo(3, 2, 320, 240, kRecordTime, 80, InfoLookalike(true, 0));
         // Three 53-byte headers plus the 300 and 200 bytes of the first two payloads put A at the
         // start of the third payload. The lookalike there sets the encryption flag, yet only a
         // read failure is expected.
         w.locatorA = 3 * 53 + 500;  // the third record's payload
         return std::string();
     },
     "Kel info area undecodable, info area missing: 3 records recovered", 3},
    {"privacy_masks_read_from_debris",
     [](KelWriter& w) {
         TwoFrames(w);
         w.AddVideo(3, 2, 320, 240, kRecordTime, 80, InfoLookalike(false, 1));
         w.locatorA = 3 * 53 + 500;
         return std::string();
     },
     "Kel info area undecodable, info area missing: 3 records recovered", 3},
    {"media_end_negative",
     [](KelWriter& w) {
         TwoFrames(w);
         // A 100-byte tail with B = 10 leaves E below zero.
         w.info.tail = true;
         w.info.tailLength = 100;
         w.locatorB = 10;  // E = B - M < 0
         return std::string();
     },
     "Kel info area undecodable, info area missing: 2 records recovered", 2},
};

class KelBadInput : public ::testing::TestWithParam<BadInputCase> {};

TEST_P(KelBadInput, EndsWithReadFailure) {
    const auto& c = GetParam();
    KelWriter w;
    std::string path = c.make(w);
    // An empty path from make means the case only filled the writer, so the file is written under
    // the case's name.
    if (path.empty()) path = WriteKel(w, std::string(c.name) + ".kel");
    KelJob job;
    job.Run(path);
    ASSERT_TRUE(job.WaitForEvent(EVENT_READ_FAILED)) << "no read failure: the reader hangs";
    const auto failure = job.EventsOf(EVENT_READ_FAILED).front();
    EXPECT_NE(failure.message.find(c.message), std::string::npos) << failure.message;
    EXPECT_FALSE(failure.message.empty());
    EXPECT_EQ(failure.sourcePath, path);
    // A failed read delivers its samplesBefore samples and never ends the stream normally.
    EXPECT_EQ(job.Sink().Count(), c.samplesBefore);
    EXPECT_EQ(job.Sink().EndOfStreamCount(), 0);
    if (std::string(c.name) == "unknown_stream_id") {
        // One damaged header costs that record: the one after it is read, and
        // the offsets are those of the frame channel at the end of the media area.
        EXPECT_EQ(failure.position, w.MediaSize());
        EXPECT_EQ(failure.readCount, failure.position);
        EXPECT_EQ(failure.totalSize, std::filesystem::file_size(path));
    }
    // The temp directory path has no .kel and is left alone. For the missing file, remove returns
    // false, since the path does not exist.
    if (path.find(".kel") != std::string::npos) std::filesystem::remove(path);
}

INSTANTIATE_TEST_SUITE_P(Kel, KelBadInput, ::testing::ValuesIn(kBadInputs),
                         [](const auto& info) { return std::string(info.param.name); });

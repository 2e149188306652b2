// The output file context: buffering, preparation, names, splits, read-back of
// the three containers, directories and the stream descriptions of the
// generic reader.
#include <gtest/gtest.h>

#include <map>

#include <cstring>
#include <filesystem>
#include <fstream>

#include <sys/stat.h>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "FFmpegFileOutContext.h"
#include "OutputRules.h"
#include "OutputTestUtil.h"

using namespace telvan::application::medra;
using namespace telvan::testing;
using telvan::media::AudioSourceData;
using telvan::media::MediaSourceData;
using telvan::media::SubTitleSourceData;

namespace {

const VideoSpec kH264{AV_CODEC_ID_H264, 352, 240, 300, 25, 25};

// One context writing into a fresh directory, with a recording owner.
class ContextTest : public ::testing::Test {
protected:
    // Rebuilds the directory, the config and the context for one test. The context gets pointers
    // to the fixture's config, target and owner, which outlive it. OutputFolders changes
    // config.outputPath after Make and still expects the file at the new path, so the context
    // reads the path when it prepares its file, not when it is built.
    void Make(const std::string& name, std::int32_t format, std::string fileName = "front.mkv",
              std::int32_t channel = 0) {
        directory = FreshDirectory(name);
        config.outputPath = directory;
        config.fileName = std::move(fileName);
        config.outputFormat = format;
        context = std::make_unique<FFmpegFileOutContext>(&config, &target, &owner, channel);
    }

    // Hands samples [from, to) of `frames` to the context, 40 ms apart.
    bool Feed(const std::vector<EncodedFrame>& frames, const VideoSpec& spec, std::size_t from,
              std::size_t to, std::int64_t recordTime = 0, FFmpegFileOutContext* into = nullptr) {
        // Sample i takes frames[i % frames.size()] and a timestamp of i * 40 ms. So Feed(frames,
        // spec, 250, 251) gives frame 250 stamped at 10000 ms.
        for (std::size_t i = from; i < to; ++i) {
            auto sample = MakeVideoSample(frames[i % frames.size()], spec,
                                          static_cast<std::int64_t>(i) * 40, recordTime);
            // Stops at the first refused sample and returns false. Callers can then see that a
            // preparation failed: with 249 samples, the last write is the one that prepares the
            // file.
            if (!(into ? into : context.get())->WriteSample(sample.get())) return false;
        }
        return true;
    }

    std::string directory;
    OutputConfig config;
    // Passed to every context but never inspected here; outcomes are checked through the events
    // that owner records.
    EventTarget target;
    RecordingOwner owner;
    std::unique_ptr<FFmpegFileOutContext> context;
};

std::string Clean(const std::string& path) {
    // Decodes the whole file into ffmpeg's null sink with only errors printed. An empty string
    // means the decoder found nothing wrong.
    return RunCommand("ffmpeg -nostdin -v error -i '" + path + "' -f null -");
}

std::string FrameCount(const std::string& path) {
    // Counts the decoded frames of the first video stream. ffprobe prints the number followed by a
    // newline, so callers compare with, for example, "30\n".
    return RunCommand("ffprobe -v error -count_frames -select_streams v:0 -show_entries "
                      "stream=nb_read_frames -of csv=p=0 '" + path + "'");
}

}  // namespace

// The pending count is 248: up to that many samples are held in memory, and the 249th makes, fills
// and opens the file.
TEST_F(ContextTest, HoldsBack248SamplesAndOpensWithThe249th) {
    Make("buffering", OUTPUT_MKV);
    // Start inside a group of pictures: the first samples are not I frames.
    const auto& frames = CachedFrames(kH264);
    for (std::size_t i = 0; i < 248; ++i) {
        // Frames 10 to 257 start mid group of pictures. Stamps start at 1000 ms, and record time 0
        // leaves the file with the configured name front.mkv.
        auto sample = MakeVideoSample(frames[i + 10], kH264, 1000 + 40 * i, 0);
        ASSERT_TRUE(context->WriteSample(sample.get()));
    }
    EXPECT_TRUE(FilesIn(directory).empty());
    EXPECT_TRUE(owner.events.empty());
    EXPECT_FALSE(context->IsOpened());
    // The 249th sample triggers preparation. All held samples are flushed, so PendingCount drops
    // to 0, and exactly one opened event is sent with an empty message.
    auto last = MakeVideoSample(frames[258], kH264, 1000 + 40 * 248, 0);
    ASSERT_TRUE(context->WriteSample(last.get()));
    EXPECT_TRUE(context->IsOpened());
    EXPECT_EQ(context->PendingCount(), 0u);
    const auto opened = owner.Of(EVENT_FILE_OPENED);
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0].filePath, directory + "/front.mkv");
    EXPECT_TRUE(opened[0].message.empty());
    context->CloseOutput();

    const ReadBackResult back = ReadBack(directory + "/front.mkv");
    ASSERT_TRUE(back.opened);
    EXPECT_EQ(back.packets.size(), 249u) << "the samples before the first I frame are written too";
    EXPECT_FALSE(back.packets[0].key);
    EXPECT_EQ(Clean(directory + "/front.mkv"), "");
    EXPECT_TRUE(owner.Of(EVENT_WRITE_FAILED).empty());
}

TEST_F(ContextTest, CloseOutputOfAShortRecordingMakesOneFileWithEverySample) {
    Make("short", OUTPUT_MP4, "front.mp4");
    // Thirty samples stay below the pending count, so no file exists until CloseOutput flushes
    // them.
    ASSERT_TRUE(Feed(CachedFrames(kH264), kH264, 0, 30));
    EXPECT_TRUE(FilesIn(directory).empty());
    context->CloseOutput();
    EXPECT_EQ(FilesIn(directory), std::vector<std::string>{"front.mp4"});
    const ReadBackResult back = ReadBack(directory + "/front.mp4");
    EXPECT_EQ(back.packets.size(), 30u);
    EXPECT_EQ(FrameCount(directory + "/front.mp4"), "30\n");
    // A second close finds nothing more to do.
    context->CloseOutput();
    // The second CloseOutput sends no further opened event, so the event count stays at one.
    EXPECT_EQ(owner.Of(EVENT_FILE_OPENED).size(), 1u);
}

// Closing an empty context neither creates a file nor sends any event.
TEST_F(ContextTest, CloseOutputWithNothingPendingMakesNoFile) {
    Make("nothing", OUTPUT_MKV);
    context->CloseOutput();
    EXPECT_TRUE(FilesIn(directory).empty());
    EXPECT_TRUE(owner.events.empty());
}

namespace {

// An I frame that cannot be decoded: the IDR slice without its parameter sets.
std::vector<std::uint8_t> WithoutParameterSets(const std::vector<std::uint8_t>& frame) {
    // Scans for a three-byte start code (00 00 01) whose NAL header has type 5 in its low five
    // bits, an IDR slice. It keeps everything from that start code to the end, which drops the
    // parameter sets placed before it.
    std::vector<std::uint8_t> out;
    std::size_t i = 0;
    // The bound i + 4 < size keeps frame[i + 3] in range. A four-byte start code is matched at its
    // last three bytes, so its leading zero is dropped too. If no IDR start code is found, the
    // result is empty, and the test asserts against that.
    while (i + 4 < frame.size()) {
        if (frame[i] == 0 && frame[i + 1] == 0 && frame[i + 2] == 1 && (frame[i + 3] & 0x1F) == 5) {
            out.assign(frame.begin() + static_cast<std::ptrdiff_t>(i), frame.end());
            break;
        }
        ++i;
    }
    return out;
}

}  // namespace

struct RetryCase {
    int badIFrames;
    bool opens;
};
void PrintTo(const RetryCase& c, std::ostream* os) { *os << c.badIFrames << " bad I frames"; }

class IFrameRetries : public ContextTest, public ::testing::WithParamInterface<RetryCase> {};

TEST_P(IFrameRetries, ThreeFailedDecodesAreSkippedTheFourthFails) {
    Make("retries" + std::to_string(GetParam().badIFrames), OUTPUT_MKV);
    const auto& frames = CachedFrames(kH264);
    std::vector<EncodedFrame> edited;
    for (int k = 0; k < GetParam().badIFrames; ++k) {
        EncodedFrame bad = frames[0];
        bad.data = WithoutParameterSets(frames[0].data);
        ASSERT_FALSE(bad.data.empty());
        edited.push_back(bad);
    }
    // Pads the bad frames with frames 0, 1, 2 and so on up to exactly 249 samples. The final write
    // is then the one that prepares the file.
    for (std::size_t i = 0; edited.size() < 249; ++i) edited.push_back(frames[i]);
    bool ok = true;
    // The loop ends at the first refused write, so ok reports whether preparation succeeded.
    for (std::size_t i = 0; i < edited.size() && ok; ++i) {
        auto sample = MakeVideoSample(edited[i], kH264, 40 * static_cast<std::int64_t>(i), 0);
        ok = context->WriteSample(sample.get());
    }
    EXPECT_EQ(ok, GetParam().opens);
    const auto failures = owner.Of(EVENT_WRITE_FAILED);
    if (GetParam().opens) {
        EXPECT_TRUE(failures.empty());
        EXPECT_EQ(owner.Of(EVENT_FILE_OPENED).size(), 1u);
        context->CloseOutput();
        EXPECT_EQ(ReadBack(directory + "/front.mkv").packets.size(), 249u);
    } else {
        ASSERT_EQ(failures.size(), 1u);
        EXPECT_EQ(failures[0].message, "Can not get video information : decoding of I frame failed.");
        // After a failed preparation nothing stays pending, so the later CloseOutput has nothing
        // to write and the folder stays empty.
        EXPECT_EQ(context->PendingCount(), 0u) << "a failed preparation discards the pending samples";
        context->CloseOutput();
        EXPECT_TRUE(FilesIn(directory).empty());
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, IFrameRetries,
                         ::testing::Values(RetryCase{3, true}, RetryCase{4, false}));

TEST_F(ContextTest, TimedNamesCountUpPerChannelAndInterleave) {
    Make("names", OUTPUT_MKV);
    // Replaces the channel 0 context from Make with one on channel 3. It shares the config and
    // folder with a second context on channel 4.
    context = std::make_unique<FFmpegFileOutContext>(&config, &target, &owner, 3);
    FFmpegFileOutContext other(&config, &target, &owner, 4);
    context->SetSplitSize(1);  // every sample after the opening one splits
    other.SetSplitSize(1);
    const auto& frames = CachedFrames(kH264);
    const std::int64_t t = 1451703845;  // 2016-01-02 03:04:05
    // Each channel: one file of 249 samples, then a split and a second file of 1.
    ASSERT_TRUE(Feed(frames, kH264, 0, 249, t));
    ASSERT_TRUE(Feed(frames, kH264, 0, 249, t + 1, &other));
    ASSERT_TRUE(Feed(frames, kH264, 250, 251, t + 10));  // an I frame
    ASSERT_TRUE(Feed(frames, kH264, 250, 251, t + 11, &other));
    context->CloseOutput();
    other.CloseOutput();
    EXPECT_EQ(FilesIn(directory),
              (std::vector<std::string>{"front_channel_03_index_00_2016_01_02_03_04_05.mkv",
                                        "front_channel_03_index_01_2016_01_02_03_04_15.mkv",
                                        "front_channel_04_index_00_2016_01_02_03_04_06.mkv",
                                        "front_channel_04_index_01_2016_01_02_03_04_16.mkv"}));
}

TEST_F(ContextTest, UntimedFilesOfOneJobNeverReplaceEachOther) {
    // Both contexts use record time 0 and the same configured name in one folder. One keeps
    // front.avi and the other gets a channel and index suffix with no time, so neither file
    // overwrites the other.
    Make("untimed", OUTPUT_AVI, "front.avi", 1);
    FFmpegFileOutContext second(&config, &target, &owner, 2);
    const auto& frames = CachedFrames(kH264);
    ASSERT_TRUE(Feed(frames, kH264, 0, 30));
    ASSERT_TRUE(Feed(frames, kH264, 0, 30, 0, &second));
    context->CloseOutput();
    second.CloseOutput();
    EXPECT_EQ(FilesIn(directory),
              (std::vector<std::string>{"front.avi", "front_channel_02_index_00.avi"}));
    for (const auto& name : FilesIn(directory)) {
        EXPECT_EQ(ReadBack(directory + "/" + name).packets.size(), 30u) << name;
    }
}

// The first sample has record time 0 and the rest have 1. The file is still timed and named after
// second 1, so 1 counts as a real time rather than "no time".
TEST_F(ContextTest, RecordTimeOneIsTheFirstSecondOf1970) {
    Make("epoch", OUTPUT_MKV);
    const auto& frames = CachedFrames(kH264);
    auto untimed = MakeVideoSample(frames[0], kH264, 0, 0);
    ASSERT_TRUE(context->WriteSample(untimed.get()));
    ASSERT_TRUE(Feed(frames, kH264, 1, 5, 1));
    context->CloseOutput();
    EXPECT_EQ(FilesIn(directory),
              std::vector<std::string>{"front_channel_00_index_00_1970_01_01_00_00_01.mkv"});
}

// laterWidth overrides the declared width of the later samples. With 0, both width and height are
// cleared to model an unknown picture size.
struct SplitCase {
    const char* what;
    std::int64_t splitSize;
    VideoSpec later;          // spec of the samples from 249 on
    std::int32_t laterWidth;  // declared width of those samples (-1: later.width)
    std::size_t files;
};
// Names each split case in gtest's output by its description.
void PrintTo(const SplitCase& c, std::ostream* os) { *os << c.what; }

class Splits : public ContextTest, public ::testing::WithParamInterface<SplitCase> {};

TEST_P(Splits, CloseTheFileWithItsTrailerAndStartTheNext) {
    const SplitCase& c = GetParam();
    Make(std::string("split_") + std::to_string(c.files) + "_" + std::to_string(c.splitSize),
         OUTPUT_MP4, "front.mp4");
    context->SetSplitSize(c.splitSize);
    const auto& first = CachedFrames(kH264);
    const auto& later = CachedFrames(c.later);
    const std::int64_t t = 1451703845;
    // The first 249 samples open the first file with kH264, so every split comes from the 300
    // later samples.
    ASSERT_TRUE(Feed(first, kH264, 0, 249, t));
    for (std::size_t i = 0; i < 300; ++i) {
        // Stamps continue in 40 ms steps from sample 249 on, and record time rises by one second
        // every 25 samples from t + 10. The only change a case brings is its size limit or its
        // spec.
        auto sample = MakeVideoSample(later[i % later.size()], c.later, 40 * (249 + static_cast<std::int64_t>(i)), t + 10 + static_cast<std::int64_t>(i) / 25);
        if (c.laterWidth >= 0) sample->width = c.laterWidth;
        if (c.laterWidth == 0) sample->height = 0;
        ASSERT_TRUE(context->WriteSample(sample.get()));
    }
    context->CloseOutput();
    const auto names = FilesIn(directory);
    ASSERT_EQ(names.size(), c.files) << c.what;
    std::size_t packets = 0;
    for (std::size_t k = 0; k < names.size(); ++k) {
        // Files must come in index order: the k-th name has _index_0k_. With a single digit, this
        // holds for up to ten files.
        EXPECT_NE(names[k].find("_index_0" + std::to_string(k) + "_"), std::string::npos) << names[k];
        const std::string path = directory + "/" + names[k];
        const ReadBackResult back = ReadBack(path);
        ASSERT_TRUE(back.opened) << path;
        // Each file's running time starts again at 0, whatever the stamps of its first sample.
        EXPECT_EQ(back.packets.empty() ? -1 : back.packets[0].ptsMs, 0) << "each file starts at 0";
        packets += back.packets.size();
        EXPECT_EQ(Clean(path), "") << path;
    }
    // Every sample lands in exactly one file: 249 + 300 = 549 across all files.
    EXPECT_EQ(packets, 549u) << c.what;
    EXPECT_EQ(owner.Of(EVENT_FILE_OPENED).size(), c.files);
}

// In the size-limit case, 150000 bytes yields three files. A new picture size, a new codec or an
// unknown declared size each split once, because all later samples share one spec.
INSTANTIATE_TEST_SUITE_P(
    Cases, Splits,
    ::testing::Values(
        SplitCase{"no limit reached", FFmpegFileOutContext::kSplitSize, kH264, -1, 1},
        SplitCase{"size limit", 150000, kH264, -1, 3},
        SplitCase{"picture size change", FFmpegFileOutContext::kSplitSize,
                  VideoSpec{AV_CODEC_ID_H264, 704, 480, 50, 25, 25}, -1, 2},
        SplitCase{"codec change", FFmpegFileOutContext::kSplitSize,
                  VideoSpec{AV_CODEC_ID_MPEG4, 352, 240, 50, 25, 25}, -1, 2},
        SplitCase{"declared size unknown", FFmpegFileOutContext::kSplitSize, kH264, 0, 2}));

// AVI counts frames: recorder video there runs at the recording's own frame
// interval, one chunk per picture. A recorder that doubles its rate half-way
// ends the file at the next key frame, and the next file runs at the new rate,
// so the pictures never fall behind their time (nor the sound behind them).
TEST_F(ContextTest, AviRunsAtTheRecordingsFrameRateAndStartsAFileWhenItChanges) {
    Make("avi_rhythm", OUTPUT_AVI, "front.avi");
    const auto& frames = CachedFrames(kH264);
    const std::int64_t t = 1451703845;
    std::int64_t stamp = 0;
    for (std::size_t i = 0; i < 600; ++i) {
        auto sample = MakeVideoSample(frames[i % frames.size()], kH264, stamp, t + stamp / 1000);
        ASSERT_TRUE(context->WriteSample(sample.get()));
        // The first 300 samples come 40 ms apart (25 per second) and the rest 20 ms apart (50 per
        // second). Two files are expected, with time bases 1/25 and 1/50.
        stamp += i < 300 ? 40 : 20;
    }
    context->CloseOutput();
    const auto names = FilesIn(directory);
    ASSERT_EQ(names.size(), 2u);
    const char* rates[] = {"25/1", "50/1"};
    std::size_t packets = 0;
    for (std::size_t k = 0; k < names.size(); ++k) {
        const std::string path = directory + "/" + names[k];
        // Any warning from ffprobe about the file makes this output non-empty and fails the check.
        EXPECT_EQ(RunCommand("ffprobe -v warning -hide_banner '" + path + "'"), "") << path;
        EXPECT_EQ(RunCommand("ffprobe -v error -select_streams v -show_entries stream=time_base -of csv=p=0 '" + path +
                             "'"),
                  std::string("1/") + (k == 0 ? "25" : "50") + "\n")
            << rates[k];
        // One chunk per picture: as many frames in the header as packets.
        const std::string counted = RunCommand("ffprobe -v error -select_streams v -count_packets -show_entries "
                                               "stream=nb_frames,nb_read_packets -of csv=p=0 '" + path + "'");
        // The csv line looks like "N,M" followed by a newline. Comparing the part before the
        // comma, with a newline added, to the part after it checks that the header's frame count
        // equals the packets actually read.
        const std::size_t comma = counted.find(',');
        ASSERT_NE(comma, std::string::npos) << counted;
        EXPECT_EQ(counted.substr(0, comma) + "\n", counted.substr(comma + 1)) << path;
        packets += ReadBack(path).packets.size();
        EXPECT_EQ(Clean(path), "") << path;
    }
    // Together the two files hold all 600 samples, so none is lost at the rate change.
    EXPECT_EQ(packets, 600u);
}

struct ContainerCase {
    std::int32_t format;
    const char* fileName;
    const char* demuxer;
    AVCodecID codec;
    int width, height;
};
// Names each container case by file name, codec and picture size, so failures show which
// combination broke.
void PrintTo(const ContainerCase& c, std::ostream* os) {
    *os << c.fileName << " " << avcodec_get_name(c.codec) << " " << c.width << "x" << c.height;
}

class ReadBackTable : public ContextTest, public ::testing::WithParamInterface<ContainerCase> {};

TEST_P(ReadBackTable, PlayersSeeTheSamplesAsTheyWere) {
    const ContainerCase& c = GetParam();
    Make(std::string("readback_") + c.fileName + "_" + std::to_string(c.codec), c.format, c.fileName);
    // The frame count of this spec equals frames.size(), which the packet count and FrameCount are
    // checked against.
    const VideoSpec spec{c.codec, c.width, c.height, 60, 20, 25};
    const auto& frames = CachedFrames(spec);
    // Capture stamps 40 ms apart, except a 5 s jump and a step backwards: the
    // running time goes on in 40 ms steps all the same.
    std::int64_t stamp = 7000;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        // Capture stamps jump by 5000 ms before sample 10 and step back 30 ms before sample 30.
        // Read-back stamps are still exactly 40 * i, so sample 10 is at 400 ms, not 5400 ms.
        stamp += i == 10 ? 5000 : i == 30 ? -30 : 40;
        auto sample = MakeVideoSample(frames[i], spec, stamp, 0);
        ASSERT_TRUE(context->WriteSample(sample.get()));
    }
    context->CloseOutput();
    const std::string path = directory + "/" + c.fileName;
    const ReadBackResult back = ReadBack(path);
    ASSERT_TRUE(back.opened);
    EXPECT_EQ(back.formatName.find(c.demuxer), 0u) << back.formatName;
    EXPECT_EQ(back.codec, c.codec);
    EXPECT_EQ(back.width, c.width);
    EXPECT_EQ(back.height, c.height);
    ASSERT_EQ(back.packets.size(), frames.size());
    // H.264 in MP4 and Matroska is stored with length prefixes, so the expected payload is
    // converted. AVI keeps the Annex B start codes as given.
    const bool lengthPrefixed = c.codec == AV_CODEC_ID_H264 && c.format != OUTPUT_AVI;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        const auto expected = lengthPrefixed ? AnnexBToLengthPrefixed(frames[i].data) : frames[i].data;
        EXPECT_EQ(back.packets[i].data, expected) << "payload of packet " << i;
        // Every Motion JPEG packet reads back as a key frame, whatever the cached frame says.
        EXPECT_EQ(back.packets[i].key, frames[i].key || c.codec == AV_CODEC_ID_MJPEG) << i;
        EXPECT_EQ(back.packets[i].ptsMs, 40 * static_cast<std::int64_t>(i)) << i;
    }
    EXPECT_EQ(Clean(path), "");
    EXPECT_EQ(FrameCount(path), std::to_string(frames.size()) + "\n");
}

// Each container gets H.264, MPEG-4 Part 2 and Motion JPEG, except that AVI has no MPEG-4 case.
// H.264 in Matroska is the only case at 704x480.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReadBackTable,
    ::testing::Values(ContainerCase{OUTPUT_MP4, "a.mp4", "mov", AV_CODEC_ID_H264, 352, 240},
                      ContainerCase{OUTPUT_MKV, "a.mkv", "matroska", AV_CODEC_ID_H264, 704, 480},
                      ContainerCase{OUTPUT_AVI, "a.avi", "avi", AV_CODEC_ID_H264, 352, 240},
                      ContainerCase{OUTPUT_MP4, "a.mp4", "mov", AV_CODEC_ID_MPEG4, 352, 240},
                      ContainerCase{OUTPUT_MKV, "a.mkv", "matroska", AV_CODEC_ID_MPEG4, 352, 240},
                      ContainerCase{OUTPUT_AVI, "a.avi", "avi", AV_CODEC_ID_MJPEG, 352, 240},
                      ContainerCase{OUTPUT_MKV, "a.mkv", "matroska", AV_CODEC_ID_MJPEG, 352, 240},
                      ContainerCase{OUTPUT_MP4, "a.mp4", "mov", AV_CODEC_ID_MJPEG, 352, 240}));

// Motion JPEG in MP4 has QuickTime's "jpeg" sample entry, which MKVToolNix
// reads (it refuses FFmpeg's MPEG-4 entry: "missing the esds atom").
TEST_F(ContextTest, MotionJpegInMp4HasTheJpegSampleEntry) {
    Make("mjpeg_mp4", OUTPUT_MP4, "m.mp4");
    // Thirty Motion JPEG frames; mediainfo must report the same count.
    const VideoSpec spec{AV_CODEC_ID_MJPEG, 352, 240, 30, 1, 25};
    const auto& frames = CachedFrames(spec);
    for (std::size_t i = 0; i < frames.size(); ++i) {
        auto sample = MakeVideoSample(frames[i], spec, 40 * static_cast<std::int64_t>(i), 0);
        ASSERT_TRUE(context->WriteSample(sample.get()));
    }
    context->CloseOutput();
    const std::string path = directory + "/m.mp4";
    EXPECT_EQ(RunCommand("ffprobe -v error -select_streams v -show_entries stream=codec_tag_string -of csv=p=0 '" +
                         path + "'"),
              "jpeg\n");
    // mkvmerge's JSON report must list no warnings and a video track, so it accepts the jpeg
    // sample entry.
    const std::string mkvmerge = RunCommand("mkvmerge -J '" + path + "'");
    EXPECT_NE(mkvmerge.find("\"warnings\": []"), std::string::npos) << mkvmerge;
    EXPECT_NE(mkvmerge.find("\"type\": \"video\""), std::string::npos) << mkvmerge;
    EXPECT_EQ(RunCommand("mediainfo '--Inform=Video;%Format% %FrameCount%' '" + path + "'"), "JPEG 30\n");
    EXPECT_EQ(Clean(path), "");
}

// What stands at the output folder's path: a missing folder is made with its
// parents and a link to a folder is followed; anything else is reported when
// the first file is prepared, and nothing is made there.
struct FolderCase {
    // Used as the directory and test name, so it must be a valid identifier.
    const char* name;
    // Makes the state inside `root`; returns the output folder's path.
    std::string (*make)(const std::string& root);
    // Compared as a prefix of the failure message, because the message continues with the path.
    const char* failure;  // how the report starts; null: the file is written there
};
// Names each folder case in gtest's output by its state name.
void PrintTo(const FolderCase& c, std::ostream* os) { *os << c.name; }

class OutputFolders : public ContextTest, public ::testing::WithParamInterface<FolderCase> {};

TEST_P(OutputFolders, AreUsedMadeOrReported) {
    const FolderCase& c = GetParam();
    Make(std::string("folder_") + c.name, OUTPUT_MKV);
    namespace fs = std::filesystem;
    // The state is built inside the test's own fresh directory, and the returned path replaces the
    // output path after Make.
    config.outputPath = c.make(directory);
    // symlink_status looks at a link itself, not at its target, so a dangling link is recorded as
    // a link and must still be one afterwards.
    const auto before = fs::symlink_status(config.outputPath).type();
    const auto filesBefore = FilesIn(directory);
    // The 249th sample triggers preparation, so a bad folder shows up as a refused write.
    const bool written = Feed(CachedFrames(kH264), kH264, 0, 249);
    context->CloseOutput();
    if (c.failure == nullptr) {
        EXPECT_TRUE(written);
        EXPECT_TRUE(owner.Of(EVENT_WRITE_FAILED).empty());
        EXPECT_EQ(FilesIn(config.outputPath), std::vector<std::string>{"front.mkv"});
        return;
    }
    EXPECT_FALSE(written);
    const auto failures = owner.Of(EVENT_WRITE_FAILED);
    ASSERT_EQ(failures.size(), 1u);
    // rfind with position 0 succeeds only when the message starts with the expected text.
    EXPECT_EQ(failures[0].message.rfind(c.failure, 0), 0u) << failures[0].message;
    EXPECT_EQ(fs::symlink_status(config.outputPath).type(), before) << "left as it was";
    EXPECT_EQ(FilesIn(directory), filesBefore) << "nothing made";
}

// A missing chain of folders is created, and a link to an existing folder is written through. A
// regular file or a FIFO at the path is reported as invalid. A path below a regular file, or
// through a link whose target is missing, is reported as impossible to create.
INSTANTIATE_TEST_SUITE_P(
    Cases, OutputFolders,
    ::testing::Values(
        FolderCase{"missing_with_parents", [](const std::string& root) { return root + "/a/b/c"; }, nullptr},
        FolderCase{"link_to_a_folder",
                   [](const std::string& root) {
                       std::filesystem::create_directory(root + "/real");
                       std::filesystem::create_directory_symlink(root + "/real", root + "/link");
                       return root + "/link";
                   },
                   nullptr},
        FolderCase{"a_file",
                   [](const std::string& root) {
                       std::ofstream(root + "/plain") << "x";
                       return root + "/plain";
                   },
                   "Invalid directory path="},
        FolderCase{"a_fifo",
                   [](const std::string& root) {
                       ::mkfifo((root + "/fifo").c_str(), 0600);
                       return root + "/fifo";
                   },
                   "Invalid directory path="},
        FolderCase{"below_a_file",
                   [](const std::string& root) {
                       std::ofstream(root + "/plain") << "x";
                       return root + "/plain/sub";
                   },
                   "Could not create directory path="},
        FolderCase{"dangling_link",
                   [](const std::string& root) {
                       std::filesystem::create_directory_symlink(root + "/gone", root + "/link");
                       return root + "/link";
                   },
                   "Could not create directory path="}),
    [](const auto& info) { return std::string(info.param.name); });

namespace {

// Packets per stream kind of a finished file, as a player's demuxer sees them.
std::map<AVMediaType, int> PacketsPerKind(const std::string& path) {
    // Opens the file with libavformat and counts packets by the codec type of their stream. If the
    // file cannot be opened, the map is empty, so callers' .at() throws and the test fails.
    std::map<AVMediaType, int> counts;
    AVFormatContext* format = nullptr;
    if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0) return counts;
    AVPacket* packet = av_packet_alloc();
    while (av_read_frame(format, packet) >= 0) {
        ++counts[format->streams[packet->stream_index]->codecpar->codec_type];
        // Each packet is unreferenced before the next read so that the single allocated packet can
        // be reused.
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    avformat_close_input(&format);
    return counts;
}

}  // namespace

TEST_F(ContextTest, RecorderAudioGoesIntoTheFileBesideTheVideo) {
    Make("audio", OUTPUT_MKV);
    const auto& frames = CachedFrames(kH264);
    // Only the encoded blocks are used, one per video sample, cycling through tone.blocks.
    const auto tone = EncodeAudio({AV_CODEC_ID_PCM_MULAW, 8000, 1, 1.0, 1000, 4, 320});
    for (std::size_t i = 0; i < 300; ++i) {
        auto video = MakeVideoSample(frames[i], kH264, 40 * static_cast<std::int64_t>(i), 0);
        ASSERT_TRUE(context->WriteSample(video.get()));
        auto audio = MakeMulawSample(tone.blocks[i % tone.blocks.size()], 40 * static_cast<std::int64_t>(i));
        ASSERT_TRUE(context->WriteSample(audio.get()));
    }
    context->CloseOutput();
    ASSERT_EQ(FilesIn(directory), std::vector<std::string>{"front.mkv"});
    const ReadBackResult back = ReadBack(directory + "/front.mkv");
    // ReadBack lists 300 packets although the file has two streams. The audio packets are
    // therefore counted separately with PacketsPerKind.
    EXPECT_EQ(back.streams, 2);
    EXPECT_EQ(back.packets.size(), 300u);
    const auto counts = PacketsPerKind(directory + "/front.mkv");
    // Mu-law is copied packet for packet, so 300 audio samples give 300 audio packets.
    EXPECT_EQ(counts.at(AVMEDIA_TYPE_AUDIO), 300) << "one copied mu-law packet per sample";
}

TEST_F(ContextTest, AudioArrivingAtAVideoOnlyFileStartsTheNextFile) {
    Make("audio-split", OUTPUT_MKV);
    const auto& frames = CachedFrames(kH264);
    const auto tone = EncodeAudio({AV_CODEC_ID_PCM_MULAW, 8000, 1, 1.0, 1000, 4, 320});
    // 275 video samples open a video-only file; frame 275 is a key frame, so
    // the next file can start with it.
    for (std::size_t i = 0; i < 275; ++i) {
        auto video = MakeVideoSample(frames[i], kH264, 40 * static_cast<std::int64_t>(i), 0);
        ASSERT_TRUE(context->WriteSample(video.get()));
    }
    ASSERT_TRUE(context->IsOpened());
    // Taken before the audio sample, because once the file closes, OutputFilePath reports the next
    // file's path, which the test reads after closing.
    const std::string first = context->OutputFilePath();
    auto audio = MakeMulawSample(tone.blocks[0], 40 * 275);
    ASSERT_TRUE(context->WriteSample(audio.get()));
    // The file is closed as soon as the audio sample arrives. The sample itself waits for the next
    // file, which starts at key frame 275.
    EXPECT_FALSE(context->IsOpened()) << "a codec change closes the file";
    for (std::size_t i = 275; i < 290; ++i) {
        auto video = MakeVideoSample(frames[i], kH264, 40 * static_cast<std::int64_t>(i), 0);
        ASSERT_TRUE(context->WriteSample(video.get()));
        auto more = MakeMulawSample(tone.blocks[i % tone.blocks.size()], 40 * static_cast<std::int64_t>(i));
        ASSERT_TRUE(context->WriteSample(more.get()));
    }
    context->CloseOutput();
    const auto files = FilesIn(directory);
    ASSERT_EQ(files.size(), 2u);
    const auto firstCounts = PacketsPerKind(first);
    EXPECT_EQ(firstCounts.at(AVMEDIA_TYPE_VIDEO), 275);
    EXPECT_EQ(firstCounts.count(AVMEDIA_TYPE_AUDIO), 0u);
    const std::string second = context->OutputFilePath();
    ASSERT_NE(second, first);
    const auto secondCounts = PacketsPerKind(second);
    // Sixteen audio packets: the one that closed the first file and one for each of the 15 later
    // video samples.
    EXPECT_EQ(secondCounts.at(AVMEDIA_TYPE_AUDIO), 16) << "the audio sample that split, and 15 more";
    EXPECT_EQ(secondCounts.at(AVMEDIA_TYPE_VIDEO), 15);
}

// The generic reader describes its streams with codec parameters and stamps
// its packets in the input's time base.
TEST_F(ContextTest, StreamDescriptionsGiveOneFileWithRescaledStamps) {
    Make("described", OUTPUT_MKV);
    const auto& frames = CachedFrames(kH264);
    // Parameters as the reader hands them over: a codec context of its own.
    AVCodecContext* parameters = MakeH264Parameters(frames[0], kH264);

    VideoSourceData description;
    description.codecContext = parameters;
    description.timing.hasPacketTiming = true;
    description.timing.timeBaseNum = 1;
    description.timing.timeBaseDen = 90000;
    // The description sample carries no picture. It only sets the codec parameters and the 1/90000
    // time base for the packets that follow.
    ASSERT_TRUE(context->WriteSample(&description));
    for (std::size_t i = 0; i < 280; ++i) {
        VideoSourceData packet;
        packet.frameType = frames[i].key ? 1 : 0;
        packet.timing = description.timing;
        // At 90000 ticks per second, 3600 ticks are 40 ms, so packet i is stamped i * 40 ms.
        packet.timing.packetPts = packet.timing.packetDts = 3600 * static_cast<std::int64_t>(i);
        packet.timing.packetDuration = 3600;
        packet.time.recordTime = static_cast<std::int64_t>(i) / 25;  // media seconds
        packet.CopyData(frames[i].data.data(), static_cast<std::int32_t>(frames[i].data.size()));
        ASSERT_TRUE(context->WriteSample(&packet));
    }
    context->CloseOutput();
    const auto names = FilesIn(directory);
    ASSERT_EQ(names.size(), 1u);
    // Packets 0 to 24 have record time 0. Packet 25 has record time 1 and names the file
    // 1970_01_01_00_00_01.
    EXPECT_EQ(names[0], "front_channel_00_index_00_1970_01_01_00_00_01.mkv");
    const ReadBackResult back = ReadBack(directory + "/" + names[0]);
    ASSERT_EQ(back.packets.size(), 280u);
    EXPECT_EQ(back.packets[25].ptsMs, 1000) << "pts 90000 at 1/90000 is 1000 ms";
    // 279 * 3600 = 1004400 ticks, which is 11160 ms at 1/90000, the same as 279 * 40.
    EXPECT_EQ(back.packets[279].ptsMs, 279 * 40);
    EXPECT_EQ(back.width, kH264.width);
}

TEST_F(ContextTest, NoIFrameAmongThePendingSamplesIsReportedToTheJob) {
    Make("noiframe", OUTPUT_MKV);
    const auto& frames = CachedFrames(kH264);
    bool ok = true;
    for (std::size_t i = 0; i < 249 && ok; ++i) {
        auto sample = MakeVideoSample(frames[1 + i % 24], kH264, 40 * static_cast<std::int64_t>(i), 0);
        ok = context->WriteSample(sample.get());
    }
    EXPECT_FALSE(ok);
    const auto failures = owner.Of(EVENT_WRITE_FAILED);
    ASSERT_EQ(failures.size(), 1u) << "the job must learn why the writer ended";
    EXPECT_EQ(failures[0].message, "Can not get video information : decoding of I frame failed.");
    context->CloseOutput();
    EXPECT_TRUE(FilesIn(directory).empty());
}

// The same at the end of a short recording: closing makes no file, and the
// job must not end as if the conversion had succeeded.
TEST_F(ContextTest, AShortRecordingWithoutAnIFrameIsReportedWhenClosed) {
    Make("noiframe-short", OUTPUT_MKV);
    const auto& frames = CachedFrames(kH264);
    for (std::size_t i = 0; i < 20; ++i) {
        // Twenty non-key frames stay pending without any event. Only CloseOutput tries to prepare
        // the file, and then fails.
        auto sample = MakeVideoSample(frames[1 + i], kH264, 40 * static_cast<std::int64_t>(i), 0);
        ASSERT_TRUE(context->WriteSample(sample.get()));
    }
    EXPECT_TRUE(owner.events.empty());
    context->CloseOutput();
    const auto failures = owner.Of(EVENT_WRITE_FAILED);
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].message, "Can not get video information : decoding of I frame failed.");
    EXPECT_TRUE(FilesIn(directory).empty());
}

TEST_F(ContextTest, InputSubtitlesWithoutATrackAreLeftOut) {
    Make("subtitles", OUTPUT_MKV);
    const auto& frames = CachedFrames(kH264);
    for (std::size_t i = 0; i < 260; ++i) {
        auto video = MakeVideoSample(frames[i], kH264, 40 * static_cast<std::int64_t>(i), 0);
        ASSERT_TRUE(context->WriteSample(video.get()));
        // Every 50th picture is followed by a subtitle stamped at the same time in milliseconds
        // (1/1000).
        if (i % 50 == 0) {
            SubTitleSourceData subtitle;
            subtitle.timing.hasPacketTiming = true;
            subtitle.timing.timeBaseNum = 1;
            subtitle.timing.timeBaseDen = 1000;
            subtitle.timing.packetPts = 40 * static_cast<std::int64_t>(i);
            const std::string text = "caption";
            subtitle.CopyData(reinterpret_cast<const std::uint8_t*>(text.data()), static_cast<std::int32_t>(text.size()));
            // Each subtitle sample is accepted, yet the file keeps only its video stream and all
            // 260 pictures, and no failure is reported.
            ASSERT_TRUE(context->WriteSample(&subtitle)) << i;
        }
    }
    context->CloseOutput();
    const ReadBackResult back = ReadBack(directory + "/front.mkv");
    EXPECT_EQ(back.streams, 1);
    EXPECT_EQ(back.packets.size(), 260u);
    EXPECT_TRUE(owner.Of(EVENT_WRITE_FAILED).empty());
}

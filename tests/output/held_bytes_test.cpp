// The samples held before a file is made, bounded in bytes as well as in
// count: large pictures make the file before 248 samples are held, and the
// file is named, set up and written exactly as the count would have made it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "FFmpegFileOutContext.h"
#include "OutputDump.h"
#include "OutputTestUtil.h"

using namespace telvan::application::medra;
using namespace telvan::testing;

namespace {

const VideoSpec kH264{AV_CODEC_ID_H264, 352, 240, 300, 25, 25};
constexpr std::int64_t kRecordTime = 1451703845;  // 2016-01-02 03:04:05
constexpr std::size_t kPictures = 140;  // each with its sound: 280 samples, past the count

struct Conversion {
    std::string directory;
    std::size_t openedAfter = 0;  // samples given when the file was made
};

// A recording of pictures each followed by its 40 ms of sound, as recorders
// write them, into one context. `padding` enlarges every picture; `heldBytes`
// (when not 0) lowers the bytes at which the context makes its file.
Conversion Convert(const std::string& name, std::int32_t format, std::size_t padding, std::size_t heldBytes) {
    Conversion result;
    result.directory = FreshDirectory(name);
    OutputConfig config;
    config.subtitleEnable = true;
    config.outputPath = result.directory;
    config.fileName = std::string("front.") + (format == OUTPUT_MP4 ? "mp4" : format == OUTPUT_AVI ? "avi" : "mkv");
    config.outputFormat = format;
    EventTarget target;
    RecordingOwner owner;
    FFmpegFileOutContext context(&config, &target, &owner, 1);
    if (heldBytes != 0) {
        context.SetPendingBytesBeforeOpen(heldBytes);
    }
    const auto& frames = CachedFrames(kH264);
    const auto tone = EncodeAudio({AV_CODEC_ID_PCM_MULAW, 8000, 1, 1.0, 1000, 4, 320});
    std::size_t given = 0;
    auto give = [&](telvan::media::MediaSourceData* sample) {
        EXPECT_TRUE(context.WriteSample(sample));
        ++given;
        if (result.openedAfter == 0 && context.IsOpened()) {
            result.openedAfter = given;
        }
    };
    for (std::size_t i = 0; i < kPictures; ++i) {
        const std::int64_t ms = 40 * static_cast<std::int64_t>(i);
        const std::int64_t recordTime = kRecordTime + ms / 1000;
        const EncodedFrame& frame = frames[i % frames.size()];
        auto video = MakeVideoSample(padding != 0 ? WithFiller(frame, padding) : frame, kH264, ms, recordTime, 1);
        give(video.get());
        auto audio = MakeMulawSample(tone.blocks[i % tone.blocks.size()], ms, recordTime);
        audio->channel = 1;
        give(audio.get());
    }
    EXPECT_TRUE(context.CloseOutput());
    EXPECT_TRUE(owner.Of(EVENT_WRITE_FAILED).empty());
    return result;
}

// An ordinary input as the generic reader hands it over: a stream
// description, then packets in its time base whose recording time is the
// media second (0 for the whole first second).
Conversion ConvertDescribed(const std::string& name, std::size_t heldBytes) {
    Conversion result;
    result.directory = FreshDirectory(name);
    OutputConfig config;
    config.outputPath = result.directory;
    config.fileName = "clip.mkv";
    config.outputFormat = OUTPUT_MKV;
    EventTarget target;
    RecordingOwner owner;
    FFmpegFileOutContext context(&config, &target, &owner, 0);
    if (heldBytes != 0) {
        context.SetPendingBytesBeforeOpen(heldBytes);
    }
    const auto& frames = CachedFrames(kH264);
    VideoSourceData description;
    description.codecContext = MakeH264Parameters(frames[0], kH264);
    description.timing.hasPacketTiming = true;
    description.timing.timeBaseNum = 1;
    description.timing.timeBaseDen = 90000;
    EXPECT_TRUE(context.WriteSample(&description));
    for (std::size_t i = 0; i < kPictures * 2; ++i) {
        VideoSourceData packet;
        packet.frameType = frames[i % frames.size()].key ? 1 : 0;
        packet.timing = description.timing;
        packet.timing.packetPts = packet.timing.packetDts = 3600 * static_cast<std::int64_t>(i);
        packet.timing.packetDuration = 3600;
        packet.time.recordTime = static_cast<std::int64_t>(i) / 25;
        const auto& data = frames[i % frames.size()].data;
        packet.CopyData(data.data(), static_cast<std::int32_t>(data.size()));
        EXPECT_TRUE(context.WriteSample(&packet));
        if (result.openedAfter == 0 && context.IsOpened()) {
            result.openedAfter = i + 2;  // with the description
        }
    }
    EXPECT_TRUE(context.CloseOutput());
    EXPECT_TRUE(owner.Of(EVENT_WRITE_FAILED).empty());
    return result;
}

std::vector<char> Bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// The NAL units of a picture as the container carries it, filler left out.
std::vector<std::vector<std::uint8_t>> PictureUnits(const std::vector<std::uint8_t>& packet, std::int32_t format) {
    std::vector<std::vector<std::uint8_t>> units;
    for (auto& unit : NalUnits(packet, NalPackingOf(format))) {
        if (!unit.empty() && (unit[0] & 0x1F) != 12) {
            units.push_back(std::move(unit));
        }
    }
    return units;
}

// Both folders hold files of the same names, with the same streams and the
// same packets at the same times; pictures are compared without filler.
void ExpectSameFiles(const Conversion& a, const Conversion& b, std::int32_t format) {
    const auto names = FilesIn(a.directory);
    ASSERT_EQ(names, FilesIn(b.directory));
    ASSERT_FALSE(names.empty());
    for (const auto& name : names) {
        SCOPED_TRACE(name);
        std::vector<StreamDump> left;
        std::vector<StreamDump> right;
        ASSERT_TRUE(Demux(a.directory + "/" + name, left));
        ASSERT_TRUE(Demux(b.directory + "/" + name, right));
        ASSERT_EQ(left.size(), right.size());
        for (std::size_t s = 0; s < left.size(); ++s) {
            SCOPED_TRACE("stream " + std::to_string(s));
            EXPECT_EQ(left[s].type, right[s].type);
            EXPECT_EQ(left[s].codec, right[s].codec);
            EXPECT_EQ(left[s].width, right[s].width);
            EXPECT_EQ(left[s].height, right[s].height);
            EXPECT_EQ(av_cmp_q(left[s].timeBase, right[s].timeBase), 0);
            EXPECT_EQ(left[s].pts, right[s].pts);
            EXPECT_EQ(left[s].keys, right[s].keys);
            ASSERT_EQ(left[s].packets.size(), right[s].packets.size());
            for (std::size_t p = 0; p < left[s].packets.size(); ++p) {
                if (left[s].codec == AV_CODEC_ID_H264) {
                    ASSERT_EQ(PictureUnits(left[s].packets[p], format), PictureUnits(right[s].packets[p], format))
                        << "picture " << p;
                } else {
                    ASSERT_EQ(left[s].packets[p], right[s].packets[p]) << "packet " << p;
                }
            }
        }
    }
}

const char* Name(std::int32_t format) {
    return format == OUTPUT_MP4 ? "mp4" : format == OUTPUT_AVI ? "avi" : "mkv";
}

class HeldBytes : public ::testing::TestWithParam<std::int32_t> {};

}  // namespace

// Made early by bytes or at the 249th sample by the count: the same file,
// to the byte where the container writes no random identifiers (Matroska's
// are compared as a player reads them).
TEST_P(HeldBytes, AFileMadeEarlyByBytesIsTheFileTheCountMakes) {
    const std::int32_t format = GetParam();
    const Conversion byCount = Convert(std::string("held-count-") + Name(format), format, 0, 0);
    const Conversion byBytes = Convert(std::string("held-bytes-") + Name(format), format, 0, 64 * 1024);
    EXPECT_EQ(byCount.openedAfter, FFmpegFileOutContext::kPendingBeforeOpen + 1);
    EXPECT_GT(byBytes.openedAfter, 1u);
    EXPECT_LT(byBytes.openedAfter, FFmpegFileOutContext::kPendingBeforeOpen) << "64 KB are held before 248 samples";
    ExpectSameFiles(byCount, byBytes, format);
    if (format != OUTPUT_MKV) {
        for (const auto& name : FilesIn(byCount.directory)) {
            EXPECT_EQ(Bytes(byCount.directory + "/" + name), Bytes(byBytes.directory + "/" + name)) << name;
        }
    }
}

// Pictures of a quarter of a megabyte each reach the byte bound after a few
// dozen samples; the file is the one the same pictures make at their usual size.
TEST_P(HeldBytes, LargePicturesGiveTheFileSmallOnesGive) {
    const std::int32_t format = GetParam();
    const Conversion small = Convert(std::string("held-small-") + Name(format), format, 0, 0);
    const Conversion large = Convert(std::string("held-large-") + Name(format), format, 256 * 1024, 0);
    const std::size_t picturesToBound = FFmpegFileOutContext::kPendingBytesBeforeOpen / (256 * 1024);
    EXPECT_EQ(small.openedAfter, FFmpegFileOutContext::kPendingBeforeOpen + 1);
    EXPECT_LE(large.openedAfter, 2 * picturesToBound + 2) << "made at the byte bound, not by the count";
    ExpectSameFiles(small, large, format);
    std::filesystem::remove_all(large.directory);
}

INSTANTIATE_TEST_SUITE_P(Containers, HeldBytes, ::testing::Values(OUTPUT_MKV, OUTPUT_MP4, OUTPUT_AVI),
                         [](const auto& info) { return std::string(Name(info.param)); });

// An ordinary input's held bytes reach even the limit within its first
// second, whose recording time is 0: the file still waits for the first timed
// second, which names it as the count would.
TEST(HeldBytesOrdinary, AFileMadeEarlyWaitsForTheSecondThatNamesIt) {
    const Conversion byCount = ConvertDescribed("held-described-count", 0);
    const Conversion byBytes = ConvertDescribed("held-described-bytes", 4 * 1024);
    EXPECT_EQ(byCount.openedAfter, FFmpegFileOutContext::kPendingBeforeOpen + 1);
    EXPECT_EQ(byBytes.openedAfter, 1u + 25u + 1u) << "the description, the first second, the first timed packet";
    EXPECT_EQ(FilesIn(byBytes.directory), std::vector<std::string>{"clip_channel_00_index_00_1970_01_01_00_00_01.mkv"});
    ExpectSameFiles(byCount, byBytes, OUTPUT_MKV);
}

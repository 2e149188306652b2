// Nothing lost, nothing replaced: splits at key frames far apart, capture
// stamps that stand still or run back, tails that cannot make a file, audio
// that cannot be decoded, and names that never replace another file.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <thread>

#include <sys/stat.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "FFmpegFileOutContext.h"
#include "OutputTestUtil.h"

using namespace telvan::application::medra;
using namespace telvan::testing;
using telvan::media::AudioSourceData;

namespace {

const VideoSpec kH264{AV_CODEC_ID_H264, 352, 240, 300, 25, 25};
constexpr std::int64_t kTime = 1451703845;  // 2016-01-02 03:04:05

class IntegrityTest : public ::testing::Test {
protected:
    void Make(const std::string& name, std::int32_t format, std::string fileName) {
        directory = FreshDirectory(name);
        config.outputPath = directory;
        config.fileName = std::move(fileName);
        config.outputFormat = format;
        context = std::make_unique<FFmpegFileOutContext>(&config, &target, &owner, 0);
    }

    std::string directory;
    OutputConfig config;
    EventTarget target;
    RecordingOwner owner;
    std::unique_ptr<FFmpegFileOutContext> context;
};

std::string Decode(const std::string& path) {
    // Frames pass as they are: the check is of the file, not of a frame rate.
    return RunCommand("ffmpeg -nostdin -v error -i '" + path + "' -map 0:v -fps_mode passthrough -f null -");
}

std::string FrameCount(const std::string& path) {
    return RunCommand("ffprobe -v error -count_frames -select_streams v:0 -show_entries "
                      "stream=nb_read_frames -of csv=p=0 '" + path + "'");
}

int StreamCount(const std::string& path) {
    AVFormatContext* format = nullptr;
    if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0) return -1;
    const int streams = static_cast<int>(format->nb_streams);
    avformat_close_input(&format);
    return streams;
}

std::string Contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

// Key frames 10 s apart: every file takes the frames up to the next key frame
// and the next file starts with it, so no frame is lost to a player.
TEST_F(IntegrityTest, ASizeSplitWaitsForTheNextKeyFrame) {
    const VideoSpec sparse{AV_CODEC_ID_H264, 176, 144, 750, 250, 25};
    Make("keysplit", OUTPUT_MKV, "front.mkv");
    context->SetSplitSize(1);  // every file is over the limit as soon as it is open
    const auto& frames = CachedFrames(sparse);
    ::testing::internal::CaptureStdout();
    for (std::size_t i = 0; i < frames.size(); ++i) {
        auto sample = MakeVideoSample(frames[i], sparse, 40 * static_cast<std::int64_t>(i), kTime + static_cast<std::int64_t>(i) / 25);
        ASSERT_TRUE(context->WriteSample(sample.get())) << i;
    }
    EXPECT_TRUE(context->CloseOutput());
    ::testing::internal::GetCapturedStdout();
    EXPECT_TRUE(owner.Of(EVENT_WRITE_FAILED).empty());
    const auto names = FilesIn(directory);
    ASSERT_EQ(names.size(), 3u);
    std::size_t packets = 0;
    for (const auto& name : names) {
        const std::string path = directory + "/" + name;
        const ReadBackResult back = ReadBack(path);
        ASSERT_FALSE(back.packets.empty()) << name;
        EXPECT_TRUE(back.packets[0].key) << name << " starts on a key frame";
        EXPECT_EQ(back.packets.size(), 250u) << name;
        EXPECT_EQ(Decode(path), "") << name;
        packets += back.packets.size();
    }
    EXPECT_EQ(packets, frames.size()) << "frames in = frames out";
}

struct StampCase {
    const char* what;
    std::int64_t (*stamp)(std::int64_t i);
    // Expected step of every packet after the first (0: not checked). The test
    // frames declare 25 frames a second: stamps that never advance give one
    // such frame per picture.
    std::int64_t stepMs;
};
void PrintTo(const StampCase& c, std::ostream* os) { *os << c.what; }

struct StampContainer {
    std::int32_t format;
    const char* fileName;
};
void PrintTo(const StampContainer& c, std::ostream* os) { *os << c.fileName; }

class StalledStamps : public IntegrityTest,
                      public ::testing::WithParamInterface<std::tuple<StampCase, StampContainer>> {};

TEST_P(StalledStamps, EveryFrameDecodesAndTimeStillAdvances) {
    const auto& [c, container] = GetParam();
    std::string slug = std::string("stamps_") + c.what + "_" + container.fileName;
    std::replace(slug.begin(), slug.end(), ' ', '_');
    Make(slug, container.format, container.fileName);
    const auto& frames = CachedFrames(kH264);
    constexpr std::size_t kCount = 60;
    for (std::size_t i = 0; i < kCount; ++i) {
        auto sample = MakeVideoSample(frames[i], kH264, c.stamp(static_cast<std::int64_t>(i)), kTime);
        ASSERT_TRUE(context->WriteSample(sample.get()));
    }
    ASSERT_TRUE(context->CloseOutput());
    const std::string path = context->OutputFilePath();
    const ReadBackResult back = ReadBack(path);
    ASSERT_EQ(back.packets.size(), kCount);
    for (std::size_t i = 1; i < back.packets.size(); ++i) {
        EXPECT_GT(back.packets[i].ptsMs, back.packets[i - 1].ptsMs) << c.what << " packet " << i;
        if (c.stepMs != 0) {
            EXPECT_EQ(back.packets[i].ptsMs - back.packets[i - 1].ptsMs, c.stepMs) << c.what << " packet " << i;
        }
    }
    // Every frame decodes, and no decoding error is printed beside the count.
    // (The command-line converter is no judge here: it re-times AVI frames by
    // the frame rate the H.264 stream declares, not by the container's times.)
    EXPECT_EQ(FrameCount(path), std::to_string(kCount) + "\n") << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StalledStamps,
    ::testing::Combine(
        ::testing::Values(StampCase{"all equal", [](std::int64_t) -> std::int64_t { return 5000; }, 40},
                          StampCase{"all zero", [](std::int64_t) -> std::int64_t { return 0; }, 40},
                          StampCase{"going back", [](std::int64_t i) -> std::int64_t { return 100000 - 40 * i; }, 40},
                          // A measured 10 ms step outranks the declared 40 ms when the stamps stall.
                          StampCase{"10 ms then stalled",
                                    [](std::int64_t i) -> std::int64_t { return i < 30 ? 10 * i : 290; }, 10},
                          StampCase{"one glitch",
                                    [](std::int64_t i) -> std::int64_t { return i == 30 ? 0 : 1000 + 40 * i; }, 0}),
        ::testing::Values(StampContainer{OUTPUT_MP4, "front.mp4"}, StampContainer{OUTPUT_AVI, "front.avi"})));

// After a codec change the next file needs a key frame of its own; a tail that
// has none (or only audio) cannot make a file, and the files already made
// hold the recording: the job still completes.
TEST_F(IntegrityTest, ATailThatCannotMakeAFileIsDroppedAndTheCloseSucceeds) {
    struct Tail {
        const char* what;
        bool audio;
    };
    for (const Tail& tail : {Tail{"pictures without a key frame", false}, Tail{"audio alone", true}}) {
        SCOPED_TRACE(tail.what);
        Make(std::string("tail_") + (tail.audio ? "audio" : "video"), OUTPUT_MKV, "front.mkv");
        const auto& frames = CachedFrames(kH264);
        for (std::size_t i = 0; i < 260; ++i) {
            auto sample = MakeVideoSample(frames[i], kH264, 40 * static_cast<std::int64_t>(i), kTime);
            ASSERT_TRUE(context->WriteSample(sample.get()));
        }
        ::testing::internal::CaptureStdout();
        if (tail.audio) {
            const auto tone = EncodeAudio({AV_CODEC_ID_PCM_MULAW, 8000, 1, 0.4, 1000, 4, 320});
            for (std::size_t i = 0; i < tone.blocks.size(); ++i) {
                AudioSourceData audio;
                audio.codec = telvan::media::AUDIO_G711U;
                audio.sampleRate = 8000;
                audio.channels = 1;
                audio.timestampMs = 10400 + 40 * static_cast<std::int64_t>(i);
                audio.CopyData(tone.blocks[i].data(), static_cast<std::int32_t>(tone.blocks[i].size()));
                ASSERT_TRUE(context->WriteSample(&audio));
            }
        } else {
            const VideoSpec other{AV_CODEC_ID_MPEG4, 352, 240, 25, 25, 25};
            const auto& later = CachedFrames(other);
            for (std::size_t i = 1; i < 11; ++i) {  // frame 0 is the only key frame
                auto sample = MakeVideoSample(later[i], other, 10400 + 40 * static_cast<std::int64_t>(i), kTime + 11);
                ASSERT_TRUE(context->WriteSample(sample.get()));
            }
        }
        EXPECT_TRUE(context->CloseOutput());
        const std::string printed = ::testing::internal::GetCapturedStdout();
        EXPECT_NE(printed.find("samples at the end without a key frame.. dropped"), std::string::npos) << printed;
        EXPECT_TRUE(owner.Of(EVENT_WRITE_FAILED).empty());
        const auto names = FilesIn(directory);
        ASSERT_EQ(names.size(), 1u) << "no empty file is left for the tail";
        EXPECT_EQ(ReadBack(directory + "/" + names[0]).packets.size(), 260u);
        owner.events.clear();
    }
}

// A tail that has a key frame still makes its own file, and a channel that
// never made a file still fails.
TEST_F(IntegrityTest, OnlyAChannelThatNeverMadeAFileFailsAtTheClose) {
    Make("tail_none", OUTPUT_MKV, "front.mkv");
    const auto& frames = CachedFrames(kH264);
    for (std::size_t i = 1; i < 20; ++i) {  // no key frame at all
        auto sample = MakeVideoSample(frames[i], kH264, 40 * static_cast<std::int64_t>(i), kTime);
        ASSERT_TRUE(context->WriteSample(sample.get()));
    }
    ::testing::internal::CaptureStdout();
    EXPECT_FALSE(context->CloseOutput());
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(owner.Of(EVENT_WRITE_FAILED).size(), 1u);
    EXPECT_TRUE(FilesIn(directory).empty()) << "no empty file stays behind";
}

struct BadAudioCase {
    const char* what;
    std::int32_t codec;
    std::int32_t sampleRate;
    std::int32_t bitsPerCodedSample;
};
void PrintTo(const BadAudioCase& c, std::ostream* os) { *os << c.what; }

class BadAudio : public IntegrityTest, public ::testing::WithParamInterface<BadAudioCase> {};

TEST_P(BadAudio, IsLeftOutAndTheVideoConverts) {
    const BadAudioCase& c = GetParam();
    Make(std::string("badaudio_") + std::to_string(c.sampleRate) + "_" + std::to_string(c.bitsPerCodedSample),
         OUTPUT_MKV, "front.mkv");
    const auto& frames = CachedFrames(kH264);
    const auto tone = EncodeAudio({AV_CODEC_ID_ADPCM_G726, 8000, 1, 1.0, 1000, 4, 320});
    ::testing::internal::CaptureStdout();
    for (std::size_t i = 0; i < 300; ++i) {
        auto video = MakeVideoSample(frames[i], kH264, 40 * static_cast<std::int64_t>(i), kTime);
        ASSERT_TRUE(context->WriteSample(video.get()));
        AudioSourceData audio;
        audio.codec = c.codec;
        audio.sampleRate = c.sampleRate;
        audio.channels = 1;
        audio.bitsPerCodedSample = c.bitsPerCodedSample;
        audio.timestampMs = 40 * static_cast<std::int64_t>(i);
        const auto& block = tone.blocks[i % tone.blocks.size()];
        audio.CopyData(block.data(), static_cast<std::int32_t>(block.size()));
        ASSERT_TRUE(context->WriteSample(&audio)) << i;
    }
    EXPECT_TRUE(context->CloseOutput());
    const std::string printed = ::testing::internal::GetCapturedStdout();
    EXPECT_TRUE(owner.Of(EVENT_WRITE_FAILED).empty());
    std::size_t lines = 0;
    for (std::size_t at = printed.find("audio left out"); at != std::string::npos;
         at = printed.find("audio left out", at + 1)) {
        ++lines;
    }
    EXPECT_EQ(lines, 1u) << printed;
    const auto names = FilesIn(directory);
    ASSERT_EQ(names.size(), 1u) << "the audio never splits the file";
    const std::string path = directory + "/" + names[0];
    EXPECT_EQ(StreamCount(path), 1) << "the video alone";
    EXPECT_EQ(ReadBack(path).packets.size(), 300u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BadAudio,
    ::testing::Values(BadAudioCase{"G.726 with 9 bits per sample", telvan::media::AUDIO_G726_A, 8000, 9},
                      BadAudioCase{"G.726 with 1 bit per sample", telvan::media::AUDIO_G726_A, 8000, 1},
                      BadAudioCase{"G.726 B with no bit count", telvan::media::AUDIO_G726_B, 8000, 0},
                      BadAudioCase{"G.726 at an impossible rate", telvan::media::AUDIO_G726_A, -8000, 4}));

// ---------------------------------------------------------------------------
// Names

// Two recordings with the same name and the same first second (two inputs, or
// two jobs of one process) always give two files.
TEST_F(IntegrityTest, TwoRecordingsWithTheSameNameAndSecondGiveTwoFiles) {
    Make("samename", OUTPUT_MKV, "front.mkv");
    RecordingOwner otherOwner;  // another job
    FFmpegFileOutContext other(&config, &target, &otherOwner, 0);
    const auto& frames = CachedFrames(kH264);
    for (std::size_t i = 0; i < 260; ++i) {
        auto a = MakeVideoSample(frames[i], kH264, 40 * static_cast<std::int64_t>(i), kTime);
        ASSERT_TRUE(context->WriteSample(a.get()));
        auto b = MakeVideoSample(frames[i], kH264, 40 * static_cast<std::int64_t>(i), kTime);
        ASSERT_TRUE(other.WriteSample(b.get()));
    }
    EXPECT_TRUE(context->CloseOutput());
    EXPECT_TRUE(other.CloseOutput());
    EXPECT_NE(context->OutputFilePath(), other.OutputFilePath());
    const auto names = FilesIn(directory);
    ASSERT_EQ(names.size(), 2u);
    EXPECT_EQ(names[0], "front_channel_00_index_00_2016_01_02_03_04_05.mkv");
    EXPECT_EQ(names[1], "front_channel_00_index_01_2016_01_02_03_04_05.mkv");
    for (const auto& name : names) {
        EXPECT_EQ(ReadBack(directory + "/" + name).packets.size(), 260u) << name;
    }
}

// What stands at an output name decides what happens there. A file or a
// link, dangling or not, is passed over untouched for the next index (nothing
// is ever opened through a link); a folder or a FIFO (which would block the
// writer) at the name is not opened and ends the preparation with a report.
enum class AtName { File, LinkToFile, DanglingLink, LinkToFolder, Folder, Fifo };

struct NameStateCase {
    const char* what;
    AtName state;
    const char* name;  // what stands there, in the output folder
    std::int64_t recordTime;
    const char* expected;  // the file written; null: none, "not a regular file"
};
void PrintTo(const NameStateCase& c, std::ostream* os) { *os << c.what; }

class NameStates : public IntegrityTest, public ::testing::WithParamInterface<NameStateCase> {};

TEST_P(NameStates, NothingAtANameIsTouched) {
    const NameStateCase& c = GetParam();
    Make(std::string("atname_") + c.what, OUTPUT_MKV, "front.mkv");
    namespace fs = std::filesystem;
    const std::string at = directory + "/" + c.name;
    const std::string elsewhere = FreshDirectory(std::string("atname_target_") + c.what);
    const std::string target = elsewhere + "/earlier.mkv";
    switch (c.state) {
        case AtName::File:
            std::ofstream(at) << "an earlier recording";
            break;
        case AtName::LinkToFile:
            std::ofstream(target) << "an earlier recording";
            fs::create_symlink(target, at);
            break;
        case AtName::DanglingLink:
            fs::create_symlink(target, at);
            break;
        case AtName::LinkToFolder:
            fs::create_directory_symlink(elsewhere, at);
            break;
        case AtName::Folder:
            fs::create_directory(at);
            break;
        case AtName::Fifo:
            ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0);
            break;
    }
    const auto before = fs::symlink_status(at).type();
    const auto& frames = CachedFrames(kH264);
    ::testing::internal::CaptureStdout();
    bool written = true;
    const std::size_t count = c.expected != nullptr ? 260 : 249;
    for (std::size_t i = 0; i < count && written; ++i) {
        auto sample = MakeVideoSample(frames[i], kH264, 40 * static_cast<std::int64_t>(i), c.recordTime);
        written = context->WriteSample(sample.get());
    }
    ::testing::internal::GetCapturedStdout();
    if (c.expected != nullptr) {
        EXPECT_TRUE(written);
        EXPECT_TRUE(context->CloseOutput());
        EXPECT_EQ(context->OutputFilePath(), directory + "/" + c.expected);
        EXPECT_EQ(ReadBack(directory + "/" + c.expected).packets.size(), 260u);
    } else {
        EXPECT_FALSE(written);
        const auto failures = owner.Of(EVENT_WRITE_FAILED);
        ASSERT_FALSE(failures.empty());
        EXPECT_EQ(failures[0].message, "Output path is not a regular file=" + at);
    }
    // Left as it was: the same kind of thing, a file's bytes, a link's target.
    EXPECT_EQ(fs::symlink_status(at).type(), before);
    if (c.state == AtName::File) {
        EXPECT_EQ(Contents(at), "an earlier recording");
    }
    if (c.state == AtName::LinkToFile) {
        EXPECT_EQ(Contents(target), "an earlier recording");
    }
    if (c.state == AtName::DanglingLink) {
        EXPECT_FALSE(fs::exists(fs::symlink_status(target)));
    }
    if (c.state == AtName::LinkToFolder) {
        EXPECT_EQ(FilesIn(elsewhere), std::vector<std::string>{});
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NameStates,
    ::testing::Values(
        NameStateCase{"file", AtName::File, "front.mkv", 0, "front_channel_00_index_00.mkv"},
        NameStateCase{"timed_file", AtName::File, "front_channel_00_index_00_2016_01_02_03_04_05.mkv", kTime,
                      "front_channel_00_index_01_2016_01_02_03_04_05.mkv"},
        NameStateCase{"link_to_a_file", AtName::LinkToFile, "front.mkv", 0, "front_channel_00_index_00.mkv"},
        NameStateCase{"dangling_link", AtName::DanglingLink, "front_channel_00_index_00_2016_01_02_03_04_05.mkv",
                      kTime, "front_channel_00_index_01_2016_01_02_03_04_05.mkv"},
        NameStateCase{"untimed_dangling_link", AtName::DanglingLink, "front.mkv", 0,
                      "front_channel_00_index_00.mkv"},
        NameStateCase{"link_to_a_folder", AtName::LinkToFolder, "front.mkv", 0, "front_channel_00_index_00.mkv"},
        NameStateCase{"folder", AtName::Folder, "front.mkv", 0, nullptr},
        NameStateCase{"timed_folder", AtName::Folder, "front_channel_00_index_00_2016_01_02_03_04_05.mkv", kTime,
                      nullptr},
        NameStateCase{"fifo", AtName::Fifo, "front.mkv", 0, nullptr}),
    [](const auto& info) { return std::string(info.param.what); });

// Untimed files of one series take the first free index each: the plain
// name and index 00 are taken, so the two files are 01 and 02.
TEST_F(IntegrityTest, UntimedSplitsTakeTheNextFreeIndexEach) {
    Make("untimed_taken", OUTPUT_AVI, "x.avi");
    for (const char* name : {"x.avi", "x_channel_00_index_00.avi"}) {
        std::ofstream(directory + "/" + name) << "an earlier recording";
    }
    context->SetSplitSize(1);  // the file is over the limit once open: the next key frame splits
    const auto& frames = CachedFrames(kH264);
    for (std::size_t i = 0; i < 260; ++i) {
        auto sample = MakeVideoSample(frames[i], kH264, 40 * static_cast<std::int64_t>(i), 0);
        ASSERT_TRUE(context->WriteSample(sample.get()));
    }
    EXPECT_TRUE(context->CloseOutput());
    EXPECT_EQ(FilesIn(directory), (std::vector<std::string>{"x.avi", "x_channel_00_index_00.avi",
                                                            "x_channel_00_index_01.avi",
                                                            "x_channel_00_index_02.avi"}));
    EXPECT_EQ(Contents(directory + "/x.avi"), "an earlier recording");
    EXPECT_EQ(Contents(directory + "/x_channel_00_index_00.avi"), "an earlier recording");
    EXPECT_EQ(ReadBack(directory + "/x_channel_00_index_01.avi").packets.size(), 250u);
    EXPECT_EQ(ReadBack(directory + "/x_channel_00_index_02.avi").packets.size(), 10u);
}

// A series tries a bounded number of names: when every one is taken it fails
// with a report instead of searching for ever; the last name tried is used.
class RefusingOwner : public RecordingOwner {
public:
    explicit RefusingOwner(int refusals) : m_refusals(refusals) {}
    bool ReserveOutputPath(const std::string& path) override {
        return m_refusals-- > 0 ? false : RecordingOwner::ReserveOutputPath(path);
    }

private:
    int m_refusals;
};

TEST_F(IntegrityTest, NamesAreTriedUpToTheAttemptLimit) {
    const int limit = FFmpegFileOutContext::kNameAttempts;
    for (const int refusals : {limit - 1, limit}) {
        SCOPED_TRACE(refusals);
        Make("attempts_" + std::to_string(refusals), OUTPUT_MKV, "front.mkv");
        RefusingOwner refusing(refusals);
        FFmpegFileOutContext series(&config, &target, &refusing, 0);
        const auto& frames = CachedFrames(kH264);
        ::testing::internal::CaptureStdout();
        bool written = true;
        for (std::size_t i = 0; i < 249 && written; ++i) {
            auto sample = MakeVideoSample(frames[i], kH264, 40 * static_cast<std::int64_t>(i), 0);
            written = series.WriteSample(sample.get());
        }
        ::testing::internal::GetCapturedStdout();
        // The plain name is the first attempt, then index 00, 01...
        const std::string last = directory + "/front_channel_00_index_" + std::to_string(limit - 2) + ".mkv";
        if (refusals < limit) {
            EXPECT_TRUE(written);
            EXPECT_TRUE(series.CloseOutput());
            EXPECT_EQ(series.OutputFilePath(), last);
        } else {
            EXPECT_FALSE(written);
            const auto failures = refusing.Of(EVENT_WRITE_FAILED);
            ASSERT_FALSE(failures.empty());
            EXPECT_EQ(failures[0].message, "Could not open output file=" + last + ": no free name");
        }
    }
}

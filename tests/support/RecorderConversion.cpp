// Recorder files converted through the exported converter, and the checks
// their end-to-end tests share (RecorderConversion.h).
#include "RecorderConversion.h"

#include <regex>

#include <gtest/gtest.h>

#include "EventLog.h"
#include "TestEncoder.h"

namespace telvan::testing {

using namespace telvan::application::medra;
namespace fs = std::filesystem;

// Must show kRecordingTime the way output file names do; VideoOfTimedFile matches names against
// it.
const char* const kRecordingTimeInNames = "2016_01_02_03_04_05";

const ContainerKind kContainerKinds[3] = {{OUTPUT_MKV, "mkv"}, {OUTPUT_MP4, "mp4"}, {OUTPUT_AVI, "avi"}};

Conversion ConvertWithLibrary(const std::string& group, const std::string& name, const std::string& input,
                              std::int32_t inputType, std::int32_t format, const std::string& fileName,
                              std::int32_t waitFor) {
    Conversion c;
    c.dir = TestOutputDir(group, name);
    EventLog events;
    {
        MedraConverter converter;
        converter.Setup(InputConfig{input, inputType}, OutputConfig{false, c.dir.string(), fileName, format},
                        nullptr, events.Callback());
        converter.Start();
        // Wait is called only after the awaited end; on any other end or a timeout the test is
        // failed, and the converter is still destroyed at the closing brace.
        if (events.WaitForEndWith(waitFor)) {
            converter.Wait();
        } else {
            ADD_FAILURE() << "no end with event " << waitFor << "; events: " << events.Describe();
        }
    }  // destroying the converter finishes every output file
    // Collected after destruction, so the list holds files that finishing wrote and events raised
    // while it ran.
    c.events = events.Events();
    c.files = OutputFiles(c.dir);
    return c;
}

ReadBack ConvertAndReadBack(const std::string& group, const std::string& name, const std::string& input,
                            std::int32_t inputType, std::int32_t format, const std::string& fileName) {
    ReadBack r;
    r.out = ConvertWithLibrary(group, name, input, inputType, format, fileName);
    // Only a single output file is demuxed; with none or several, demuxed stays false and streams
    // stay empty.
    if (r.out.files.size() == 1) {
        r.demuxed = Demux(r.out.files[0].string(), r.streams);
    }
    return r;
}

const StreamDump* VideoOfTimedFile(const ReadBack& r, const std::string& stem, const std::string& extension) {
    if (r.out.files.size() != 1) {
        ADD_FAILURE() << r.out.files.size() << " files written, one expected";
        return nullptr;
    }
    const std::string file = r.out.files[0].filename().string();
    // For stem "cam" and extension "mkv" this accepts
    // "cam_channel_01_index_00_2016_01_02_03_04_05.mkv"; the channel must be exactly two digits.
    EXPECT_TRUE(std::regex_match(file, std::regex(stem + "_channel_[0-9]{2}_index_00_" + kRecordingTimeInNames +
                                                  "\\." + extension)))
        << file;
    EXPECT_TRUE(r.demuxed) << file;
    const StreamDump* video = Find(r.streams, AVMEDIA_TYPE_VIDEO);
    // EXPECT rather than ASSERT, so the function returns the possibly null pointer for the caller
    // to check.
    EXPECT_NE(video, nullptr) << file;
    return video;
}

void ExpectCompletedWithoutFailure(const Conversion& conversion) {
    bool opened = false;
    bool complete = false;
    // Every event is checked, so opened and complete count wherever they appear in the list.
    for (const auto& e : conversion.events) {
        EXPECT_NE(e.eventType, EVENT_READ_FAILED) << e.message;
        EXPECT_NE(e.eventType, EVENT_WRITE_FAILED) << e.message;
        opened = opened || e.eventType == EVENT_FILE_OPENED;
        complete = complete || e.eventType == EVENT_COMPLETE;
    }
    EXPECT_TRUE(opened);
    EXPECT_TRUE(complete);
}

void ExpectFramesCarried(const StreamDump& video, std::int32_t outputFormat, AVCodecID codec,
                         const std::vector<EncodedFrame>& frames, const std::vector<std::uint8_t>& keyFramePrefix) {
    EXPECT_EQ(video.codec, codec);
    // ASSERT stops the check here, since the loop indexes packets and keys by frame number.
    ASSERT_EQ(video.packets.size(), frames.size()) << "one packet per video record";
    for (std::size_t i = 0; i < frames.size(); ++i) {
        std::vector<std::uint8_t> want;
        if (frames[i].key) want = keyFramePrefix;
        want.insert(want.end(), frames[i].data.begin(), frames[i].data.end());
        if (codec == AV_CODEC_ID_H264) {
            // H.264 is compared unit by unit because the container may carry lengths where the
            // encoder wrote start codes.
            EXPECT_TRUE(NalUnits(video.packets[i], NalPackingOf(outputFormat)) == NalUnits(want, NalPacking::StartCodes))
                << "frame " << i;
        } else {
            EXPECT_TRUE(video.packets[i] == want) << "frame " << i;
        }
        EXPECT_EQ(video.keys[i], frames[i].key) << "frame " << i;
    }
}

void ExpectSoundAndDateTimeTrack(const ReadBack& r, AVCodecID inputAudio, AVCodecID expectedAudio,
                                 AVCodecID expectedSubtitle, const std::vector<std::vector<std::uint8_t>>& blocks) {
    ASSERT_EQ(r.out.files.size(), 1u);
    ASSERT_TRUE(r.demuxed);
    const std::vector<StreamDump>& streams = r.streams;
    const fs::path& file = r.out.files[0];
    const StreamDump* audio = Find(streams, AVMEDIA_TYPE_AUDIO);
    ASSERT_NE(audio, nullptr);
    EXPECT_EQ(audio->codec, expectedAudio);
    // Bytes are summed only when the sound keeps its codec and is not AAC; otherwise only the
    // decoded sound is checked.
    if (inputAudio == expectedAudio && inputAudio != AV_CODEC_ID_AAC) {
        std::size_t in = 0;
        std::size_t got = 0;
        for (const auto& b : blocks) in += b.size();
        for (const auto& p : audio->packets) got += p.size();
        EXPECT_EQ(got, in) << "copied audio keeps every byte";
    }
    std::vector<std::int16_t> pcm;
    int rate = 0;
    ASSERT_TRUE(DecodeAudioFile(file.string(), pcm, rate));
    // Duration is samples over rate: 24000 samples at 8000 Hz give 3.0 s, and 22000 to 26000
    // samples pass.
    EXPECT_NEAR(static_cast<double>(pcm.size()) / rate, 3.0, 0.25);
    EXPECT_NEAR(DominantFrequency(pcm, rate), 1000.0, 20.0);

    const StreamDump* subtitles = Find(streams, AVMEDIA_TYPE_SUBTITLE);
    ASSERT_NE(subtitles, nullptr) << "recorder inputs carry the date-and-time track";
    EXPECT_EQ(subtitles->codec, expectedSubtitle);
    // At least two packets are required, not merely an empty track.
    EXPECT_GE(subtitles->packets.size(), 2u);
}

}  // namespace telvan::testing

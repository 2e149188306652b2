// End-to-end conversions of recorder files (Kel, Rvf, vk) through the exported
// converter with the real writer, and the checks their tests share: the file's
// timed name, every frame carried unchanged, the sound and the date-and-time
// track, no failure on the way.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/codec_id.h>
}

#include "MedraConverter.h"
#include "OutputDump.h"
#include "TestEncoder.h"

namespace telvan::testing {

// The recording time of the recordings these tests make, and as file names show it.
constexpr std::int64_t kRecordingTime = 1451703845;  // 2016-01-02 03:04:05
extern const char* const kRecordingTimeInNames;     // "2016_01_02_03_04_05"

struct ContainerKind {
    std::int32_t format;
    const char* extension;
};
// Matroska, MP4 and AVI.
extern const ContainerKind kContainerKinds[3];

// What a case's output must be: its container, and the codecs its sound and
// its date-and-time track get there.
struct ExpectedOutput {
    std::int32_t format;
    const char* extension;
    AVCodecID audio;
    AVCodecID subtitle;
};

struct Conversion {
    std::filesystem::path dir;
    std::vector<std::filesystem::path> files;  // by name
    std::vector<application::medra::ConverterEventInfo> events;
};

// Converts `input` into the fresh folder TestOutputDir(group, name) as
// `fileName`, and returns once the converter is gone (its files finished).
// A run that does not end with `waitFor` fails the calling test instead of
// waiting for ever.
Conversion ConvertWithLibrary(const std::string& group, const std::string& name, const std::string& input,
                              std::int32_t inputType, std::int32_t format, const std::string& fileName,
                              std::int32_t waitFor = application::medra::EVENT_COMPLETE);

// The result of `make` for `name`, made on the first call and kept for the
// process, so that the tests of one case share its conversion.
template <class Result, class Make>
const Result& OncePerName(const std::string& name, Make make) {
    static std::map<std::string, std::unique_ptr<Result>> done;
    auto& slot = done[name];
    if (!slot) {
        slot = std::make_unique<Result>();
        make(*slot);
    }
    return *slot;
}

// A conversion, and its one file read back as a player reads it.
struct ReadBack {
    Conversion out;
    std::vector<StreamDump> streams;
    bool demuxed = false;
};
ReadBack ConvertAndReadBack(const std::string& group, const std::string& name, const std::string& input,
                            std::int32_t inputType, std::int32_t format, const std::string& fileName);

// The video stream of the one file the conversion wrote, which must be named
// "STEM_channel_NN_index_00_<date>.EXT"; null (the test failed) without it.
const StreamDump* VideoOfTimedFile(const ReadBack& r, const std::string& stem, const std::string& extension);

// A file was opened, nothing failed, and the conversion completed.
void ExpectCompletedWithoutFailure(const Conversion& conversion);

// Every recorded frame is one video packet with the same NAL units (H.264)
// or bytes, key frames with `keyFramePrefix` in front, and the same key-frame
// flag.
void ExpectFramesCarried(const StreamDump& video, std::int32_t outputFormat, AVCodecID codec,
                         const std::vector<EncodedFrame>& frames, const std::vector<std::uint8_t>& keyFramePrefix = {});

// The one file's sound (codec `expectedAudio`; copied sound keeps every byte of
// `blocks`) is 3 s of the 1 kHz tone, and the date-and-time track is there.
void ExpectSoundAndDateTimeTrack(const ReadBack& r, AVCodecID inputAudio, AVCodecID expectedAudio,
                                 AVCodecID expectedSubtitle, const std::vector<std::vector<std::uint8_t>>& blocks);

}  // namespace telvan::testing

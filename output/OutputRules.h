// Pure rules of the output: video time stamps, file names, containers and the
// codec mapping. No FFmpeg state and no I/O, so each is tested as a table.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/codec_id.h>
#include <libavutil/rational.h>
}

namespace telvan::application::medra {

// Step in milliseconds by which a video stream's running time advances for a
// sample, from the capture stamps of this sample and the one before it,
// whether it is the file's first sample and the previous step. Only the first
// sample of a file stands still (at 0); every later one advances, whatever the
// stamps say, so no two pictures share a time. The time line never runs
// backwards and never jumps by 3 s or more. Where no earlier step can be
// repeated, the step is one nominal frame (`nominalStepMs`, from the rate the
// stream declares; 10 ms when it declares none).
std::int64_t ChooseVideoStep(std::int64_t currentStamp, std::int64_t previousStamp, bool firstOfFile,
                             std::int64_t lastDelta, std::int64_t nominalStepMs = 0);

// FFmpeg decoder for a VideoCodec value; AV_CODEC_ID_NONE for codes the
// output cannot decode.
AVCodecID VideoCodecId(std::int32_t videoCodec);

// What the writer knows of each container: every choice the stream set-up
// and the packet path make for one container, in one row.
struct ContainerRule {
    std::int32_t outputFormat;
    const char* formatName;  // FFmpeg muxer name
    bool aacAudioOnly;       // audio of other codecs is refused at the writer's door
    // The container has no time stamps: a frame's time is its number times
    // the stream's rate, so recorder video gets the recording's own frame
    // interval as its time base (when the capture stamps are regular), and
    // the date-and-time subtitles count the same frames with empty chunks.
    bool framesCountTime;
    // The HEVC tag that players of the container need, where the muxer's own
    // choice is not the one they read (0: the muxer's choice).
    std::uint32_t hevcTag;
    // Motion JPEG gets QuickTime's "jpeg" sample entry after the trailer
    // (the muxer can only write an MPEG-4 entry, which few tools read).
    bool mjpegAsJpegEntry;
    // Video is stored length-prefixed as it comes: a unit that runs past its
    // packet is damage to be dropped before the muxer (AVI's start-code
    // filter drops it itself).
    bool storesLengthPrefixedVideo;
    // Sound is placed by the amount written before it: a late start or a gap
    // is filled with silence, or the sound would play early.
    bool fillsSoundGaps;
};

// The rule for an OutputFormat value, or null for values without one (FFmpeg
// then picks the muxer from the file name).
const ContainerRule* FindContainerRule(std::int32_t outputFormat);

// The frame interval of a recording whose capture stamps (ms, in arrival
// order) are regular: every step is a whole number of one interval, give or
// take a quarter of it (more than one where frames are missing); pauses of
// 3 s or more are passed over. Given as a time base: 1/N for a whole number of
// frames a second, 1001/(N*1000) for the NTSC rates, otherwise the interval
// in whole milliseconds. {0, 1} when the stamps are not regular or too few.
AVRational ChooseFrameIntervalFromStamps(const std::vector<std::int64_t>& stamps);

// Decoding times for packets that carry only a presentation time (the first
// packets of a reordered stream read from Matroska), worked out as the muxer
// would do it after warning about them: the smallest of the latest `delay + 1`
// presentation times, the missing ones counted back from the first packet by
// its duration. Times are in the stream's time base. One per output stream.
class MissingDtsGuess {
public:
    static constexpr int kMaxDelay = 16;
    static constexpr std::int64_t kNoTime = std::numeric_limits<std::int64_t>::min();

    MissingDtsGuess() { Restart(); }
    // kNoTime when pts is missing or the delay is out of range.
    std::int64_t Next(std::int64_t pts, std::int64_t duration, int delay);
    void Restart() { m_pts.fill(kNoTime); }

private:
    std::array<std::int64_t, kMaxDelay + 1> m_pts{};
};

// Whether every length-prefixed unit of a packet lies inside it (lengths of
// `lengthSize` bytes, 1 to 4). A packet cut off inside a unit is damage.
bool LengthPrefixedUnitsFit(const std::uint8_t* data, std::size_t size, int lengthSize);

// Whether H.264 must reach this container as Annex B (start codes): AVI
// refuses length-prefixed packets; MP4 and Matroska store those as they are.
bool ContainerNeedsAnnexBH264(std::int32_t outputFormat);

// Whether the writer queues audio of `audioCodec` for this container.
bool ContainerAcceptsAudioCodec(std::int32_t outputFormat, std::int32_t audioCodec);

struct FileNameParts {
    std::string stem;
    std::string extension;  // from the last dot, dot included; empty without a dot
};
FileNameParts SplitFileName(const std::string& fileName);

// stem + "_channel_CC" + "_index_II_" + "YYYY_MM_DD_HH_MM_SS" + extension. The
// time is the low 32 bits of `recordTime`, signed seconds since 1970-01-01,
// shown as they are (no time-zone conversion).
std::string MakeOutputFileName(const std::string& stem, const std::string& extension,
                               std::int32_t channel, std::int32_t index, std::int64_t recordTime);

// Name of a further file of a channel when no recording time is known:
// stem + "_channel_CC_index_II" + extension.
std::string MakeUntimedFileName(const std::string& stem, const std::string& extension,
                                std::int32_t channel, std::int32_t index);

// Directory and file name joined with one separator (the system's own, where
// the directory does not end in one); the name alone when the directory is
// empty.
std::string JoinOutputPath(const std::string& directory, const std::string& fileName);

// The H.264 sequence and picture parameter sets (NAL types 7 and 8) found in
// an Annex B access unit, each behind a 4-byte start code, in stream order.
// Empty when there are none.
std::vector<std::uint8_t> ExtractH264ParameterSets(const std::uint8_t* data, std::size_t size);

}  // namespace telvan::application::medra

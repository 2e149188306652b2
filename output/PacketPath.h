// The packet path of the file being written: every sample becomes packets of
// its stream, with their time stamps (an input's own packet times rescaled,
// or recorder capture stamps turned into the stream's running time, decoding
// times completed where only presentation times are known), H.264 repacked
// for the container, recorder sound through the audio path, the date-and-time
// subtitle after each picture, and the interleaved writes to the muxer (AVI's
// leading gap kept, a packet the muxer refuses dropped and counted).
#pragma once

#include <cstdint>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "MediaSourceData.h"
#include "MedraConverter.h"
#include "OutputFile.h"
#include "OutputRules.h"
#include "OutputStreams.h"
#include "SilenceFiller.h"

namespace telvan::application::medra {

class PacketPath {
public:
    PacketPath(const OutputConfig* outputConfig, OutputFile& file, OutputStreams& streams);
    ~PacketPath();
    PacketPath(const PacketPath&) = delete;
    PacketPath& operator=(const PacketPath&) = delete;

    // Writes the sample into the open file; an empty one writes nothing.
    // False when it cannot be written (not yet reported).
    bool Write(const telvan::media::MediaSourceData& sample);
    // What became of the sample the last Write took, for the integrity
    // record: written, or left out (and why). An empty sample is not counted.
    enum class Outcome { Written, Damaged, Refused, NotCounted };
    Outcome LastOutcome() const { return m_outcome; }
    // Why the last sample was left out; a fixed text.
    const char* LastDetail() const { return m_detail; }
    // Before the trailer: what the video filter and the audio encoders still hold.
    void Drain();
    const PacketCounts& Counts() const { return m_counts; }
    // A new file: its time lines and counts start afresh.
    void Reset();

private:
    bool WriteAudioPacket(const telvan::media::AudioSourceData& sample);
    // The subtitle step that follows every video packet written.
    void WriteSubtitleStep(const telvan::media::MediaSourceData& video);
    // A packet with a presentation time and no decoding time gets one.
    void CompleteDts(AVPacket* packet, const AVStream* stream, std::int32_t kind);
    bool InterleavedWrite(AVPacket* packet);

    const OutputConfig* m_outputConfig;
    OutputFile& m_file;
    OutputStreams& m_streams;
    AVPacket* m_packet = nullptr;  // reused for every packet
    // Audio and subtitle: decoding times for packets without one (the video
    // path keeps its own).
    MissingDtsGuess m_dtsGuess[2];
    bool m_leadingGapDone = false;  // AVI: the first video packet was seen
    // AVI: the earliest time (microseconds, 0 at most) of the packets before the first video one.
    std::int64_t m_earliestBeforeVideoUs = 0;
    PacketCounts m_counts;
    // AVI: silence where the sound starts late or pauses.
    SilenceFiller m_silence;
    bool m_fillingSilence = false;
    Outcome m_outcome = Outcome::NotCounted;
    const char* m_detail = "";
};

}  // namespace telvan::application::medra

// The time line of an ordinary input (anything FFmpeg demuxes) as the output
// gets it: it starts at 0 (the earliest start of the kept streams is taken
// off, and the streams keep their offsets to each other); packets without
// times are timed from the stream's rate (25 fps when unknown) or its fixed
// audio frame; where time goes back by more than a second (segments joined
// end to end, a clock set back) every stream carries on from where it was,
// while a jump forward stays a gap; decoding times only go up, and sound
// packets never overlap. Raw H.264/HEVC with B frames, which carries no times
// at all, gets its presentation times from the order a decoder shows its
// pictures in (PictureOrder). Pure arithmetic on packet times: the reader
// owns the demuxer and the decoder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>

extern "C" {
#include <libavcodec/packet.h>
#include <libavutil/avutil.h>
#include <libavutil/rational.h>
}

namespace telvan::application::medra {

class InputTimeline {
public:
    // The kept streams, in this order.
    static constexpr std::size_t kVideo = 0;
    static constexpr std::size_t kAudio = 1;
    static constexpr std::size_t kSubtitle = 2;
    static constexpr std::size_t kStreams = 3;
    // A stream whose time goes back by more than this has jumped; less is
    // jitter of the muxing.
    static constexpr std::int64_t kBackwardJumpUs = 1000000;
    static constexpr int kDefaultFrameRate = 25;

    // What the time line needs to know of a kept stream.
    struct Stream {
        bool kept = false;
        AVRational timeBase{0, 1};
        std::int64_t startTime = AV_NOPTS_VALUE;  // in the time base; unknown: none
        AVRational frameRate{0, 1};               // video: guessed from the input; unknown: 0/1
        int frameSize = 0;                        // audio: samples per packet when fixed
        int sampleRate = 0;                       // audio
    };

    // The times of a sample handed to the writer.
    struct SampleTime {
        std::int64_t timestampMs = 0;
        std::int64_t recordTime = 0;  // whole seconds since 1970; 0: unknown
    };

    // A newly opened input: its kept streams (video, audio, subtitle) and its
    // creation time (microseconds since 1970; 0 when unknown).
    void Start(const Stream (&streams)[kStreams], std::int64_t creationUs);

    // Gives the packet of stream `slot` (time base `timeBase`) its decoding
    // and presentation time on the output's time line; a packet without a
    // duration gets the stream's frame duration. True when time went back
    // and the time line carried on.
    bool Retime(AVPacket* packet, std::size_t slot, AVRational timeBase);

    // The sample times of a retimed packet's time (its decoding time, else its
    // presentation time; unknown: one tick): milliseconds, and the recording
    // time when the input says when it was recorded.
    SampleTime TimesOf(std::int64_t time, AVRational timeBase) const;

    // What a packet of the stream without a duration lasts, in its time base.
    std::int64_t FrameDuration(std::size_t slot) const { return m_clocks[slot].frameDuration; }

private:
    // Time line of one kept stream, in its own time base.
    struct StreamClock {
        std::int64_t nextRaw = AV_NOPTS_VALUE;  // input time of a packet without one
        std::int64_t lastDts = AV_NOPTS_VALUE;  // last time handed on
        std::int64_t lastDuration = 0;
        std::int64_t frameDuration = 0;  // for packets without a duration
    };
    StreamClock m_clocks[kStreams];
    std::int64_t m_startUs = AV_NOPTS_VALUE;  // input time that becomes 0
    std::int64_t m_shiftUs = 0;               // added after backward jumps
    std::int64_t m_creationUs = 0;            // input's creation time, 0 when unknown
};

// Pictures of a stream without times, in decoding order, held until a decoder
// has shown where each one comes in display order; then each gets its
// decoding time (its place in decoding order, less the stream's delay) and
// its presentation time (its place in display order, never before its
// decoding time), in frames of `frameDuration`.
class PictureOrder {
public:
    // A picture the decoder never shows (damaged) holds back the rest no
    // longer than this many pictures.
    static constexpr std::size_t kMostWaiting = 64;

    PictureOrder() = default;
    ~PictureOrder() { Clear(); }
    PictureOrder(const PictureOrder&) = delete;
    PictureOrder& operator=(const PictureOrder&) = delete;

    // Frames between decoding and showing (the stream's reorder delay).
    void SetDelay(std::int64_t delay) { m_delay = delay; }
    // Takes the next picture in decoding order; returns its number, which the
    // decoder hands back with the picture it makes.
    std::int64_t Add(AVPacket* packet);
    // The decoder showed the picture of packet number `decodeIndex` next.
    void Shown(std::int64_t decodeIndex);
    // The first picture whose times are known (all of them, known or not, when
    // `all`), timed, and handed over; null when none is ready.
    AVPacket* NextReady(bool all, std::int64_t frameDuration);
    std::size_t Waiting() const { return m_pending.size(); }
    void Clear();

private:
    struct Picture {
        AVPacket* packet;
        std::int64_t decodeIndex;
        std::int64_t displayIndex;  // -1 until the decoder showed it
    };
    std::deque<Picture> m_pending;
    std::int64_t m_decoded = 0;    // pictures taken
    std::int64_t m_displayed = 0;  // pictures shown
    std::int64_t m_delay = 0;
};

}  // namespace telvan::application::medra

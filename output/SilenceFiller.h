// Silence for the gaps of a container without time stamps. AVI places sound
// by the amount written before it, so sound that starts after the picture,
// or resumes after a gap (two recordings joined), would play early: before
// each audio packet that comes later than the sound written so far ends, the
// gap is filled with silence of the stream's own codec (bytes of silence for
// G.711 and PCM; for other codecs a silent frame from FFmpeg's encoder with
// the stream's parameters, repeated), so the sound stays where it belongs.
#pragma once

#include <cstdint>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "AudioTranscoder.h"  // PacketWriter

namespace telvan::application::medra {

// The byte that is silence in every sample of a fixed-size audio codec, or
// -1 for codecs whose silence must be encoded.
int SilenceByte(AVCodecID codec);

class SilenceFiller {
public:
    // Gaps shorter than this are left: AVI then plays the sound at most this
    // early, less than a video frame.
    static constexpr std::int64_t kLeewayMs = 20;

    SilenceFiller() = default;
    ~SilenceFiller();
    SilenceFiller(const SilenceFiller&) = delete;
    SilenceFiller& operator=(const SilenceFiller&) = delete;

    // The file's audio stream, after its header (null: nothing to fill).
    // Nothing changes when it is the stream already started.
    void Start(AVStream* audio, bool restart = true);
    // Before a packet of the audio stream: silence from where the sound so far
    // ends up to the packet's time. False when a write of silence fails.
    bool Fill(const AVPacket& packet, const PacketWriter& write);
    void Reset();

private:
    // A silent packet of `m_frameSamples` samples, made once per file.
    bool MakeSilentFrame();
    bool WriteSilence(std::int64_t samples, const PacketWriter& write);

    AVStream* m_stream = nullptr;
    bool m_started = false;      // a packet has been seen
    bool m_unavailable = false;  // no silence can be made for this codec
    std::int64_t m_endSamples = 0;  // where the sound written so far ends
    std::int64_t m_frameSamples = 0;  // samples of m_silentFrame (0: bytes per sample instead)
    std::vector<std::uint8_t> m_silentFrame;
    AVPacket* m_packet = nullptr;
};

}  // namespace telvan::application::medra

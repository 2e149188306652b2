// Audio of an ordinary media file (one with packet times) that the output
// container cannot carry as it is: decoded, converted and encoded to the
// container's codec (AAC for MP4, mu-law elsewhere) at the source's rate and
// with at most two channels. Times follow the input packets: the encoded
// stream starts at the first decoded frame's time and counts samples from
// there, following the input again across a gap.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

extern "C" {
#include <libavcodec/codec_id.h>
#include <libavutil/rational.h>
}

struct AVAudioFifo;
struct AVCodecContext;
struct AVFormatContext;
struct AVFrame;
struct AVPacket;
struct AVStream;
struct SwrContext;

namespace telvan::application::medra {

class PacketAudioTranscoder {
public:
    using Writer = std::function<bool(AVPacket*)>;
    enum class OpenResult { Opened, NoDecoder, Failed };

    PacketAudioTranscoder();
    ~PacketAudioTranscoder();
    PacketAudioTranscoder(const PacketAudioTranscoder&) = delete;
    PacketAudioTranscoder& operator=(const PacketAudioTranscoder&) = delete;

    // The codec an ordinary input's audio is written with in a container:
    // NONE when it is copied as it is.
    static AVCodecID TargetCodec(std::int32_t outputFormat, AVCodecID source, const AVFormatContext* oc);

    // Adds the encoded stream to `oc` (before its header). `source` holds the
    // input stream's parameters, `inputTimeBase` the packets' time base.
    OpenResult Open(AVFormatContext* oc, AVCodecID target, const AVCodecContext* source, AVRational inputTimeBase,
                    std::string& error);

    // One input packet (times in the input time base): zero or more packets
    // of the output stream. A packet that does not decode is skipped. False
    // only when writing failed.
    bool WritePacket(const std::uint8_t* data, int size, std::int64_t pts, std::int64_t dts,
                     const Writer& write);
    // Before the trailer: what decoder, converter and encoder still hold.
    bool Flush(const Writer& write);
    void Reset();

    AVStream* Stream() const { return m_stream; }

private:
    bool Decoded(AVFrame* frame, const Writer& write);
    bool EnsureResampler(const AVFrame* frame);
    bool EncodeFromFifo(bool finish, const Writer& write);
    bool Drain(AVFrame* frame, const Writer& write);

    AVStream* m_stream = nullptr;  // owned by the format context
    AVCodecContext* m_decoder = nullptr;
    AVCodecContext* m_encoder = nullptr;
    SwrContext* m_resampler = nullptr;
    AVAudioFifo* m_fifo = nullptr;
    AVPacket* m_packet = nullptr;
    AVFrame* m_frame = nullptr;
    AVRational m_inputTimeBase{1, 1};
    int m_inFormat = -1;
    int m_inRate = 0;
    int m_inChannels = 0;
    std::uint64_t m_inMask = 0;
    std::int64_t m_nextPts;  // encoder time of the fifo's first sample
    bool m_flushed = false;
};

}  // namespace telvan::application::medra

// An input's text subtitle track in a codec the container has no id for
// (mov_text in Matroska, SubRip or ASS in MP4): each cue is decoded and
// encoded again in the container's own text format, with its own times.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

extern "C" {
#include <libavcodec/codec_id.h>
#include <libavutil/rational.h>
}

struct AVCodecContext;
struct AVFormatContext;
struct AVPacket;
struct AVStream;

namespace telvan::application::medra {

class TextSubtitleConverter {
public:
    using Writer = std::function<bool(AVPacket*)>;

    TextSubtitleConverter() = default;
    ~TextSubtitleConverter();
    TextSubtitleConverter(const TextSubtitleConverter&) = delete;
    TextSubtitleConverter& operator=(const TextSubtitleConverter&) = delete;

    // The text codec of a container (SubRip for Matroska, mov_text for MP4);
    // NONE where text has no place (AVI) or the source is no text track.
    static AVCodecID TargetCodec(std::int32_t outputFormat, AVCodecID source);

    // Adds the converted stream to `oc` (before its header). False when it
    // cannot be set up; nothing is added then.
    bool Open(AVFormatContext* oc, AVCodecID target, const AVCodecContext* source, AVRational inputTimeBase);
    // One input cue; a cue that does not decode is skipped. False only when writing failed.
    bool WritePacket(const std::uint8_t* data, int size, std::int64_t pts, std::int64_t duration, const Writer& write);
    void Reset();

    AVStream* Stream() const { return m_stream; }

private:
    AVStream* m_stream = nullptr;
    AVCodecContext* m_decoder = nullptr;
    AVCodecContext* m_encoder = nullptr;
    AVRational m_inputTimeBase{1, 1000};
    std::vector<std::uint8_t> m_input;   // the cue being decoded, zero-padded
    std::vector<std::uint8_t> m_buffer;  // the cue encoded
};

}  // namespace telvan::application::medra

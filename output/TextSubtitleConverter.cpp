#include "TextSubtitleConverter.h"

#include <algorithm>
#include <cstring>

#include "MedraConverter.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/mathematics.h>
#include <libavutil/mem.h>
}

namespace telvan::application::medra {

namespace {
constexpr std::size_t kCueBytes = 64 * 1024;
constexpr AVRational kMilliseconds{1, 1000};
}  // namespace

TextSubtitleConverter::~TextSubtitleConverter() { Reset(); }

void TextSubtitleConverter::Reset() {
    m_stream = nullptr;
    avcodec_free_context(&m_decoder);
    avcodec_free_context(&m_encoder);
}

AVCodecID TextSubtitleConverter::TargetCodec(std::int32_t outputFormat, AVCodecID source) {
    const AVCodecDescriptor* descriptor = avcodec_descriptor_get(source);
    if (descriptor == nullptr || (descriptor->props & AV_CODEC_PROP_TEXT_SUB) == 0) {
        return AV_CODEC_ID_NONE;
    }
    switch (outputFormat) {
        case OUTPUT_MKV:
            return AV_CODEC_ID_SUBRIP;
        case OUTPUT_MP4:
            return AV_CODEC_ID_MOV_TEXT;
        default:
            return AV_CODEC_ID_NONE;
    }
}

bool TextSubtitleConverter::Open(AVFormatContext* oc, AVCodecID target, const AVCodecContext* source,
                                 AVRational inputTimeBase) {
    Reset();
    const AVCodec* decoderCodec = source != nullptr ? avcodec_find_decoder(source->codec_id) : nullptr;
    const AVCodec* encoderCodec = avcodec_find_encoder(target);
    if (decoderCodec == nullptr || encoderCodec == nullptr || oc == nullptr) {
        return false;
    }
    m_inputTimeBase = inputTimeBase.num > 0 && inputTimeBase.den > 0 ? inputTimeBase : kMilliseconds;
    m_decoder = avcodec_alloc_context3(decoderCodec);
    AVCodecParameters* parameters = avcodec_parameters_alloc();
    bool ok = m_decoder != nullptr && parameters != nullptr &&
              avcodec_parameters_from_context(parameters, source) >= 0 &&
              avcodec_parameters_to_context(m_decoder, parameters) >= 0;
    avcodec_parameters_free(&parameters);
    if (ok) {
        m_decoder->pkt_timebase = m_inputTimeBase;
        ok = avcodec_open2(m_decoder, decoderCodec, nullptr) >= 0;
    }
    m_encoder = ok ? avcodec_alloc_context3(encoderCodec) : nullptr;
    if (m_encoder == nullptr) {
        Reset();
        return false;
    }
    m_encoder->time_base = kMilliseconds;
    // The text decoders describe their styles as an ASS header; the encoders
    // read the styles from it.
    if (m_decoder->subtitle_header != nullptr && m_decoder->subtitle_header_size > 0) {
        m_encoder->subtitle_header = static_cast<std::uint8_t*>(av_mallocz(m_decoder->subtitle_header_size + 1));
        if (m_encoder->subtitle_header == nullptr) {
            Reset();
            return false;
        }
        std::memcpy(m_encoder->subtitle_header, m_decoder->subtitle_header, m_decoder->subtitle_header_size);
        m_encoder->subtitle_header_size = m_decoder->subtitle_header_size;
    }
    if (avcodec_open2(m_encoder, encoderCodec, nullptr) < 0) {
        Reset();
        return false;
    }
    m_stream = avformat_new_stream(oc, nullptr);
    if (m_stream == nullptr || avcodec_parameters_from_context(m_stream->codecpar, m_encoder) < 0) {
        Reset();
        return false;
    }
    m_stream->time_base = kMilliseconds;
    m_stream->codecpar->codec_tag = 0;
    m_buffer.resize(kCueBytes);
    return true;
}

bool TextSubtitleConverter::WritePacket(const std::uint8_t* data, int size, std::int64_t pts, std::int64_t duration,
                                        const Writer& write) {
    if (m_stream == nullptr || data == nullptr || size <= 0 || pts == AV_NOPTS_VALUE) {
        return true;
    }
    AVPacket* in = av_packet_alloc();
    if (in == nullptr) {
        return true;
    }
    // The text decoders read a cue as a C string: they stop at a zero byte,
    // not at the packet's size. Our samples carry no padding after their
    // bytes, so whatever follows a cue in memory would become part of its
    // text (or make it invalid UTF-8, and the cue would be dropped). The
    // decoder gets the cue with the zeroed padding the codecs expect.
    m_input.assign(data, data + size);
    m_input.resize(static_cast<std::size_t>(size) + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    in->data = m_input.data();
    in->size = size;
    in->pts = in->dts = pts;
    in->duration = duration;
    AVSubtitle cue{};
    int got = 0;
    const int decoded = avcodec_decode_subtitle2(m_decoder, &cue, &got, in);
    av_packet_free(&in);
    if (decoded < 0 || got == 0) {
        return true;  // a cue that does not decode costs only itself
    }
    // The cue's own times: from its packet, shown for the packet's length
    // unless the cue says otherwise.
    const std::int64_t startMs = av_rescale_q(pts, m_inputTimeBase, kMilliseconds) + cue.start_display_time;
    std::int64_t lengthMs = static_cast<std::int64_t>(cue.end_display_time) - cue.start_display_time;
    if (cue.end_display_time == 0 || cue.end_display_time == UINT32_MAX) {
        lengthMs = duration > 0 ? av_rescale_q(duration, m_inputTimeBase, kMilliseconds) : 0;
    }
    cue.end_display_time = static_cast<std::uint32_t>(std::max<std::int64_t>(0, lengthMs));
    cue.start_display_time = 0;
    const int encoded = avcodec_encode_subtitle(m_encoder, m_buffer.data(), static_cast<int>(m_buffer.size()), &cue);
    avsubtitle_free(&cue);
    if (encoded <= 0) {
        return true;
    }
    AVPacket* out = av_packet_alloc();
    if (out == nullptr) {
        return true;
    }
    out->data = m_buffer.data();
    out->size = encoded;
    out->stream_index = m_stream->index;
    out->pts = out->dts = av_rescale_q(startMs, kMilliseconds, m_stream->time_base);
    out->duration = av_rescale_q(lengthMs, kMilliseconds, m_stream->time_base);
    out->flags |= AV_PKT_FLAG_KEY;
    const bool ok = write(out);
    av_packet_free(&out);
    return ok;
}

}  // namespace telvan::application::medra

/*
 * Fills gaps in an AVI audio track with silence. Fill is called before each audio packet and keeps
 * m_endSamples, the end of the sound written so far, in samples at the stream's rate. When a
 * packet starts more than the leeway past that end, it builds the silent unit once per file
 * (MakeSilentFrame) and writes packets of it through the caller's writer (WriteSilence). Start
 * must name the stream before any Fill. Reset drops the silent unit so the next file builds its
 * own, but keeps m_packet, which only the destructor frees.
 */
#include "SilenceFiller.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "FFmpegWrappers.h"

namespace telvan::application::medra {

int SilenceByte(AVCodecID codec) {
    switch (codec) {
        case AV_CODEC_ID_PCM_MULAW:
            return 0xFF;
        case AV_CODEC_ID_PCM_ALAW:
            return 0xD5;
        case AV_CODEC_ID_PCM_U8:
            return 0x80;
        case AV_CODEC_ID_PCM_S16LE:
        case AV_CODEC_ID_PCM_S16BE:
        case AV_CODEC_ID_PCM_S24LE:
        case AV_CODEC_ID_PCM_S32LE:
        case AV_CODEC_ID_PCM_F32LE:
        case AV_CODEC_ID_PCM_F64LE:
            return 0x00;
        default:
            return -1;
    }
}

SilenceFiller::~SilenceFiller() { av_packet_free(&m_packet); }

void SilenceFiller::Reset() {
    m_stream = nullptr;
    m_started = false;
    m_unavailable = false;
    m_endSamples = 0;
    m_frameSamples = 0;
    m_silentFrame.clear();
}

void SilenceFiller::Start(AVStream* audio, bool restart) {
    // With restart false and the same stream, position and silent unit are kept; any other call
    // starts over.
    if (!restart && audio == m_stream) return;
    Reset();
    m_stream = audio;
}

bool SilenceFiller::MakeSilentFrame() {
    const AVCodecParameters* par = m_stream->codecpar;
    const int byte = SilenceByte(par->codec_id);
    if (byte >= 0) {
        // block_align already covers every channel; otherwise, for example, S16LE stereo gives 16
        // / 8 * 2 = 4 zero bytes, and m_frameSamples 0 marks this byte mode.
        const int bytesPerSample = par->block_align > 0 ? par->block_align
                                                        : av_get_bits_per_sample(par->codec_id) / 8 * par->ch_layout.nb_channels;
        if (bytesPerSample <= 0) return false;
        m_silentFrame.assign(static_cast<std::size_t>(bytesPerSample), static_cast<std::uint8_t>(byte));
        m_frameSamples = 0;
        return true;
    }
    // A frame the stream's own decoder reads: encoded with the stream's rate
    // and channels. Frames after the encoder's priming are taken.
    const AVCodec* codec = avcodec_find_encoder(par->codec_id);
    if (codec == nullptr || par->sample_rate <= 0 || par->ch_layout.nb_channels <= 0) return false;
    telvan::common::AVCodecContextWrapper encoder(codec);
    AVCodecContext* ctx = encoder.context;
    if (ctx == nullptr) return false;
    ctx->sample_rate = par->sample_rate;
    if (av_channel_layout_copy(&ctx->ch_layout, &par->ch_layout) < 0) return false;
    // The encoder's first listed sample format, or S16 when it lists none.
    ctx->sample_fmt = codec->sample_fmts != nullptr ? codec->sample_fmts[0] : AV_SAMPLE_FMT_S16;
    ctx->bit_rate = par->bit_rate > 0 ? par->bit_rate : 32000;
    ctx->time_base = AVRational{1, par->sample_rate};
    // A frame_size of 0 means the encoder takes frames of any length, so there is no fixed frame
    // to repeat.
    if (telvan::common::OpenAudioEncoder(ctx, codec) < 0 || ctx->frame_size <= 0) return false;
    AVFrame* frame = av_frame_alloc();
    AVPacket* out = av_packet_alloc();
    bool made = false;
    if (frame != nullptr && out != nullptr) {
        frame->nb_samples = ctx->frame_size;
        frame->format = ctx->sample_fmt;
        frame->sample_rate = ctx->sample_rate;
        if (av_channel_layout_copy(&frame->ch_layout, &ctx->ch_layout) >= 0 && av_frame_get_buffer(frame, 0) >= 0) {
            av_samples_set_silence(frame->data, 0, frame->nb_samples, ctx->ch_layout.nb_channels, ctx->sample_fmt);
            // Up to four frames are sent with pts 0, frame_size, 2 * frame_size and so on. Packets
            // received after the first two sends are dropped; from the third send on, the last
            // non-empty packet of a send is kept. If none comes by the fourth send, no silence is
            // available.
            for (int i = 0; i < 4 && !made; ++i) {
                frame->pts = static_cast<std::int64_t>(i) * ctx->frame_size;
                if (avcodec_send_frame(ctx, frame) < 0) break;
                // The second packet out is past the priming: a frame of plain silence.
                for (int packets = 0; avcodec_receive_packet(ctx, out) == 0; ++packets) {
                    if (i >= 2 && out->size > 0) {
                        m_silentFrame.assign(out->data, out->data + out->size);
                        m_frameSamples = ctx->frame_size;
                        made = true;
                    }
                    av_packet_unref(out);
                }
            }
        }
    }
    av_frame_free(&frame);
    av_packet_free(&out);
    return made;
}

bool SilenceFiller::WriteSilence(std::int64_t samples, const PacketWriter& write) {
    if (m_packet == nullptr && (m_packet = av_packet_alloc()) == nullptr) return false;
    const AVRational perSample{1, m_stream->codecpar->sample_rate};
    // At most a second of sound per packet of bytes; encoded frames one by one.
    const std::int64_t chunk = m_frameSamples > 0 ? m_frameSamples : m_stream->codecpar->sample_rate;
    while (samples > 0) {
        const std::int64_t n = m_frameSamples > 0 ? m_frameSamples : std::min(samples, chunk);
        const std::size_t bytes = m_frameSamples > 0 ? m_silentFrame.size()
                                                     : static_cast<std::size_t>(n) * m_silentFrame.size();
        av_packet_unref(m_packet);
        if (av_new_packet(m_packet, static_cast<int>(bytes)) < 0) return false;
        if (m_frameSamples > 0) {
            std::memcpy(m_packet->data, m_silentFrame.data(), bytes);
        } else {
            std::memset(m_packet->data, m_silentFrame[0], bytes);
        }
        m_packet->stream_index = m_stream->index;
        m_packet->flags = AV_PKT_FLAG_KEY;
        // The packet is timed at the current end: 48000 samples at 48 kHz in a 1/1000 time base
        // gives pts 1000.
        m_packet->pts = m_packet->dts = av_rescale_q(m_endSamples, perSample, m_stream->time_base);
        m_packet->duration = av_rescale_q(n, perSample, m_stream->time_base);
        // A failed write leaves m_endSamples at the end of the last packet that was written.
        if (!write(m_packet)) return false;
        m_endSamples += n;
        samples -= n;
    }
    return true;
}

bool SilenceFiller::Fill(const AVPacket& packet, const PacketWriter& write) {
    // These cases are not errors: the caller writes the packet without any filling.
    if (m_stream == nullptr || m_unavailable || packet.stream_index != m_stream->index) return true;
    const AVCodecParameters* par = m_stream->codecpar;
    if (par->sample_rate <= 0) return true;
    const AVRational perSample{1, par->sample_rate};
    const std::int64_t time = packet.pts != AV_NOPTS_VALUE ? packet.pts : packet.dts;
    std::int64_t samples = packet.duration > 0 ? av_rescale_q(packet.duration, m_stream->time_base, perSample) : 0;
    // Without a duration, the length is worked out from the codec and the packet size.
    if (samples <= 0) samples = av_get_audio_frame_duration2(const_cast<AVCodecParameters*>(par), packet.size);
    if (samples <= 0) {
        // Packets of unknown length: where the sound ends cannot be followed.
        m_unavailable = true;
        return true;
    }
    // An untimed packet is taken to follow straight on from the sound before it.
    if (time == AV_NOPTS_VALUE) {
        m_endSamples += samples;
        return true;
    }
    const std::int64_t start = av_rescale_q(time, m_stream->time_base, perSample);
    if (!m_started) {
        m_started = true;
        // The end starts at 0, or at the first packet's start if that is negative. At 8000 Hz, a
        // first packet at 500 ms starts at 4000 samples, and the gap of 4000 is over the leeway of
        // 160, so 4000 samples of silence go first.
        m_endSamples = std::min<std::int64_t>(0, start);
    }
    const std::int64_t gap = start - m_endSamples;
    // The leeway in samples: 20 ms is 960 samples at 48000 Hz.
    if (gap > av_rescale(kLeewayMs, par->sample_rate, 1000)) {
        if (m_silentFrame.empty() && !MakeSilentFrame()) {
            m_unavailable = true;
            std::fprintf(stderr, "no silence for audio codec %s.. a gap in the sound is closed up\n",
                         avcodec_get_name(par->codec_id));
            return true;
        }
        // Whole encoded frames: the nearest count, so the sound lands within half a frame.
        const std::int64_t fill = m_frameSamples > 0 ? (gap + m_frameSamples / 2) / m_frameSamples * m_frameSamples : gap;
        if (!WriteSilence(fill, write)) return false;
    }
    // What is written, not what the packet claims: AVI plays it that way.
    m_endSamples += samples;
    return true;
}

}  // namespace telvan::application::medra

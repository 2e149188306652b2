/*
 * Decodes one input audio stream packet by packet, converts each decoded frame with a resampler to
 * the encoder's format, rate and layout, and collects the samples in a fifo. The fifo is cut into
 * frames the encoder takes, and each encoded packet goes to the caller's Writer. Open resets and
 * builds the decoder, encoder, fifo and output stream; WritePacket is then called per input packet
 * and Flush once before the trailer. m_nextPts is the encoder time of the fifo's first sample,
 * shared by Decoded and EncodeFromFifo. m_packet is reused both to feed the decoder and to receive
 * encoded packets.
 */
#include "PacketAudioTranscoder.h"

#include <algorithm>
#include <cstdio>
#include <new>

#include "MedraConverter.h"

#include "FFmpegWrappers.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/mathematics.h>
#include <libswresample/swresample.h>
}

namespace telvan::application::medra {

namespace {

// A forward jump of the input's audio time longer than this is a gap the
// encoded stream follows; shorter ones are rounding of the packet times.
constexpr double kGapSeconds = 0.5;
// Open clamps the channel count to 1..kMaxChannels, so the resampler downmixes wider input to
// stereo.
constexpr int kMaxChannels = 2;

// AAC has a fixed list of rates; others go to the nearest one above, or 48 kHz.
int AacRate(int rate) {
    static const int kRates[] = {7350, 8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000, 64000, 88200, 96000};
    // Picks the first listed rate at or above the input: 22000 becomes 22050 and 7000 becomes
    // 7350; anything above 96000 falls through to 48000.
    for (int r : kRates) {
        if (rate <= r) return r;
    }
    return 48000;
}

}  // namespace

PacketAudioTranscoder::PacketAudioTranscoder()
    : m_packet(av_packet_alloc()), m_frame(av_frame_alloc()), m_nextPts(AV_NOPTS_VALUE) {
    // If either allocation failed, the other is freed before throwing, so a failed construction
    // holds nothing.
    if (m_packet == nullptr || m_frame == nullptr) {
        av_packet_free(&m_packet);
        av_frame_free(&m_frame);
        throw std::bad_alloc();
    }
}

PacketAudioTranscoder::~PacketAudioTranscoder() {
    Reset();
    av_packet_free(&m_packet);
    av_frame_free(&m_frame);
}

// Packet and frame stay allocated so the object can be opened again; only the destructor frees
// them. The stream is only forgotten, because the format context owns it. With the decoder and
// encoder null, WritePacket and Flush both return true at once.
void PacketAudioTranscoder::Reset() {
    m_stream = nullptr;
    avcodec_free_context(&m_decoder);
    avcodec_free_context(&m_encoder);
    swr_free(&m_resampler);
    if (m_fifo != nullptr) av_audio_fifo_free(m_fifo);
    m_fifo = nullptr;
    av_packet_unref(m_packet);
    av_frame_unref(m_frame);
    m_inFormat = -1;
    m_inRate = 0;
    m_inChannels = 0;
    m_inMask = 0;
    m_nextPts = AV_NOPTS_VALUE;
    m_flushed = false;
}

AVCodecID PacketAudioTranscoder::TargetCodec(std::int32_t outputFormat, AVCodecID source, const AVFormatContext* oc) {
    switch (outputFormat) {
        case OUTPUT_MP4:
            // What MP4 players are sure to play.
            return source == AV_CODEC_ID_AAC ? AV_CODEC_ID_NONE : AV_CODEC_ID_AAC;
        case OUTPUT_AVI:
            // The codecs AVI players know; Opus, Vorbis, FLAC and the like
            // have no place there.
            switch (source) {
                case AV_CODEC_ID_PCM_MULAW:
                case AV_CODEC_ID_PCM_ALAW:
                case AV_CODEC_ID_PCM_S16LE:
                case AV_CODEC_ID_PCM_U8:
                case AV_CODEC_ID_MP3:
                case AV_CODEC_ID_MP2:
                case AV_CODEC_ID_AC3:
                case AV_CODEC_ID_AAC:
                case AV_CODEC_ID_ADPCM_G726:
                    return AV_CODEC_ID_NONE;
                default:
                    return AV_CODEC_ID_PCM_MULAW;
            }
        default:
            // Matroska keeps whatever it has a codec id for.
            if (oc != nullptr && oc->oformat != nullptr &&
                avformat_query_codec(oc->oformat, source, FF_COMPLIANCE_NORMAL) == 1) {
                return AV_CODEC_ID_NONE;
            }
            return AV_CODEC_ID_PCM_MULAW;
    }
}

PacketAudioTranscoder::OpenResult PacketAudioTranscoder::Open(AVFormatContext* oc, AVCodecID target,
                                                              const AVCodecContext* source, AVRational inputTimeBase,
                                                              std::string& error) {
    // Reset runs first, and every later failure resets again, so the object is never left half
    // open.
    Reset();
    const AVCodec* decoderCodec = source != nullptr ? avcodec_find_decoder(source->codec_id) : nullptr;
    if (decoderCodec == nullptr) {
        error = "no decoder";
        return OpenResult::NoDecoder;
    }
    auto fail = [&](const char* message) {
        error = message;
        Reset();
        return OpenResult::Failed;
    };
    // An unusable time base falls back to milliseconds.
    m_inputTimeBase = inputTimeBase.num > 0 && inputTimeBase.den > 0 ? inputTimeBase : AVRational{1, 1000};
    m_decoder = avcodec_alloc_context3(decoderCodec);
    AVCodecParameters* parameters = avcodec_parameters_alloc();
    if (m_decoder == nullptr || parameters == nullptr) {
        avcodec_parameters_free(&parameters);
        return fail("Can not create audio decoding codec context");
    }
    // Parameters are copied through an AVCodecParameters because libavcodec has no direct
    // context-to-context copy.
    const bool copied = avcodec_parameters_from_context(parameters, source) >= 0 &&
                        avcodec_parameters_to_context(m_decoder, parameters) >= 0;
    avcodec_parameters_free(&parameters);
    if (!copied) return fail("Can not create audio decoding codec context");
    // With pkt_timebase set, best_effort_timestamp comes out in the input time base, which Decoded
    // rescales.
    m_decoder->pkt_timebase = m_inputTimeBase;
    // A source with no channel count is opened as mono rather than failing.
    if (m_decoder->ch_layout.nb_channels <= 0) av_channel_layout_default(&m_decoder->ch_layout, 1);
    // A decoder that will not open is reported like a missing one, not as Failed.
    if (avcodec_open2(m_decoder, decoderCodec, nullptr) < 0) {
        error = "no decoder";
        Reset();
        return OpenResult::NoDecoder;
    }

    const AVCodec* encoderCodec = avcodec_find_encoder(target);
    if (encoderCodec == nullptr) return fail("Can not find audio encoder");
    m_encoder = avcodec_alloc_context3(encoderCodec);
    if (m_encoder == nullptr) return fail("Can not create audio encoding codec context");
    // A missing rate defaults to 8000. The rate is kept for mu-law and rounded up to an AAC rate
    // for AAC.
    const int sourceRate = m_decoder->sample_rate > 0 ? m_decoder->sample_rate : 8000;
    const int channels = std::clamp(m_decoder->ch_layout.nb_channels, 1, kMaxChannels);
    m_encoder->sample_rate = target == AV_CODEC_ID_AAC ? AacRate(sourceRate) : sourceRate;
    av_channel_layout_default(&m_encoder->ch_layout, channels);
    m_encoder->sample_fmt = encoderCodec->sample_fmts != nullptr ? encoderCodec->sample_fmts[0] : AV_SAMPLE_FMT_S16;
    // One tick per sample, so encoder times are sample counts and EncodeFromFifo advances
    // m_nextPts by each frame's length.
    m_encoder->time_base = AVRational{1, m_encoder->sample_rate};
    // 64 kb/s per channel: stereo gets 128000.
    if (target == AV_CODEC_ID_AAC) m_encoder->bit_rate = 64000 * channels;
    if ((oc->oformat->flags & AVFMT_GLOBALHEADER) != 0) m_encoder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (telvan::common::OpenAudioEncoder(m_encoder, encoderCodec) < 0) return fail("Can not open audio encoding codec context");
    // For fixed-size encoders, the fifo starts at two frames. Otherwise it starts at a tenth of a
    // second, for example 800 samples at 8000 Hz. av_audio_fifo_write grows it as needed either
    // way.
    if (m_encoder->frame_size > 0 && (encoderCodec->capabilities & AV_CODEC_CAP_VARIABLE_FRAME_SIZE) == 0) {
        m_fifo = av_audio_fifo_alloc(m_encoder->sample_fmt, channels, 2 * m_encoder->frame_size);
    } else {
        // Whole decoded frames go through a collector too, in pieces the encoder takes.
        m_fifo = av_audio_fifo_alloc(m_encoder->sample_fmt, channels, m_encoder->sample_rate / 10);
    }
    if (m_fifo == nullptr) return fail("Can not open audio encoding codec context");

    m_stream = avformat_new_stream(oc, nullptr);
    if (m_stream == nullptr) return fail("Can not create media stream context");
    m_stream->time_base = m_encoder->time_base;
    if (avcodec_parameters_from_context(m_stream->codecpar, m_encoder) < 0) {
        return fail("Failed to copy context from input to output stream codec context");
    }
    // A zero tag lets the muxer choose the container's own tag.
    m_stream->codecpar->codec_tag = 0;
    return OpenResult::Opened;
}

bool PacketAudioTranscoder::WritePacket(const std::uint8_t* data, int size, std::int64_t pts, std::int64_t dts,
                                        const Writer& write) {
    // Ignored input (not opened, already flushed, empty) returns true so writing goes on.
    if (m_decoder == nullptr || m_flushed || data == nullptr || size <= 0) return true;
    av_packet_unref(m_packet);
    // The packet borrows the caller's bytes without a reference; unref afterwards drops the
    // pointer so m_packet never keeps them.
    m_packet->data = const_cast<std::uint8_t*>(data);
    m_packet->size = size;
    m_packet->pts = pts;
    m_packet->dts = dts;
    int r = avcodec_send_packet(m_decoder, m_packet);
    av_packet_unref(m_packet);
    // Any other error drops just this packet; the decoder is still drained.
    if (r < 0 && r != AVERROR(EAGAIN)) return true;  // a damaged packet costs only itself
    return Drain(m_frame, write);
}

bool PacketAudioTranscoder::Drain(AVFrame* frame, const Writer& write) {
    for (;;) {
        const int r = avcodec_receive_frame(m_decoder, frame);
        // EAGAIN, EOF and decoder errors all end draining with true; only a failed encode or write
        // from Decoded returns false.
        if (r < 0) return true;
        const bool ok = Decoded(frame, write);
        av_frame_unref(frame);
        if (!ok) return false;
    }
}

bool PacketAudioTranscoder::EnsureResampler(const AVFrame* frame) {
    // The mask only means something for native order; other orders compare as 0.
    const std::uint64_t mask = frame->ch_layout.order == AV_CHANNEL_ORDER_NATIVE ? frame->ch_layout.u.mask : 0;
    // An unchanged input reuses the resampler, keeping the samples it still holds.
    if (m_resampler != nullptr && frame->format == m_inFormat && frame->sample_rate == m_inRate &&
        frame->ch_layout.nb_channels == m_inChannels && mask == m_inMask) {
        return true;
    }
    // The first frame, or a stream that changed its format: what the old
    // converter holds is lost only when the format really changed mid-file.
    swr_free(&m_resampler);
    AVChannelLayout in{};
    // An unspecified or empty layout gets the default layout for its count, at least one channel.
    if (frame->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC || frame->ch_layout.nb_channels <= 0) {
        av_channel_layout_default(&in, std::max(1, frame->ch_layout.nb_channels));
    } else if (av_channel_layout_copy(&in, &frame->ch_layout) < 0) {
        return false;
    }
    const int made = swr_alloc_set_opts2(&m_resampler, &m_encoder->ch_layout, m_encoder->sample_fmt,
                                         m_encoder->sample_rate, &in, static_cast<AVSampleFormat>(frame->format),
                                         frame->sample_rate, 0, nullptr);
    av_channel_layout_uninit(&in);
    if (made < 0 || m_resampler == nullptr || swr_init(m_resampler) < 0) {
        std::fputs("Could not open resample context\n", stderr);
        swr_free(&m_resampler);
        return false;
    }
    // Remembered so the next frame can be compared against it.
    m_inFormat = frame->format;
    m_inRate = frame->sample_rate;
    m_inChannels = frame->ch_layout.nb_channels;
    m_inMask = mask;
    return true;
}

bool PacketAudioTranscoder::Decoded(AVFrame* frame, const Writer& write) {
    // Frames without samples or rate are skipped, not treated as errors.
    if (frame->nb_samples <= 0 || frame->sample_rate <= 0) return true;
    if (!EnsureResampler(frame)) return false;
    const AVRational encoderTb = m_encoder->time_base;
    const std::int64_t frameTime = frame->best_effort_timestamp;
    if (frameTime != AV_NOPTS_VALUE) {
        const std::int64_t at = av_rescale_q(frameTime, m_inputTimeBase, encoderTb);
        if (m_nextPts == AV_NOPTS_VALUE) {
            // The first timed frame fixes the fifo head's time, counting back over samples already
            // collected: at=8000 with 160 held gives 7840.
            m_nextPts = at - av_audio_fifo_size(m_fifo);
        } else {
            // Expected is the time the next converted sample would get: fifo head, plus what the
            // fifo holds, plus what the resampler still delays.
            const std::int64_t expected = m_nextPts + av_audio_fifo_size(m_fifo) + swr_get_delay(m_resampler, m_encoder->sample_rate);
            // The threshold at 8000 Hz is 4000 samples. If expected is 16000 and at is 21000, the
            // jump of 5000 exceeds it, so the fifo is emptied with a short last frame and timing
            // restarts from the input.
            if (at - expected > static_cast<std::int64_t>(kGapSeconds * m_encoder->sample_rate)) {
                // The input has a gap: what is collected goes out, and the
                // stream goes on at the input's time.
                if (!EncodeFromFifo(true, write)) return false;
                // The fifo is empty now, so the head becomes the time of the samples still in the
                // resampler.
                m_nextPts = at - swr_get_delay(m_resampler, m_encoder->sample_rate);
            }
        }
    }
    // Until a frame carries a time, the stream starts at 0.
    if (m_nextPts == AV_NOPTS_VALUE) m_nextPts = 0;
    // This is an upper bound on the output for this frame plus the resampler's delay.
    const int capacity = swr_get_out_samples(m_resampler, frame->nb_samples);
    if (capacity <= 0) return true;
    std::uint8_t** planes = nullptr;
    if (av_samples_alloc_array_and_samples(&planes, nullptr, m_encoder->ch_layout.nb_channels, capacity,
                                           m_encoder->sample_fmt, 0) < 0) {
        return false;
    }
    const int got = swr_convert(m_resampler, planes, capacity, const_cast<const std::uint8_t**>(frame->extended_data),
                                frame->nb_samples);
    bool ok = got >= 0;
    if (got > 0) ok = av_audio_fifo_write(m_fifo, reinterpret_cast<void**>(planes), got) == got;
    // One allocation holds all planes at planes[0], and the pointer array is separate; both are
    // freed.
    av_freep(&planes[0]);
    av_freep(&planes);
    return ok && EncodeFromFifo(false, write);
}

bool PacketAudioTranscoder::EncodeFromFifo(bool finish, const Writer& write) {
    // Encoders without a frame size, such as PCM, get 1024-sample pieces.
    const int frameSize = m_encoder->frame_size > 0 ? m_encoder->frame_size : 1024;
    for (;;) {
        const int held = av_audio_fifo_size(m_fifo);
        // Only full frames are taken unless finish is set. With 2500 held and 1024 per frame, two
        // frames go out and the 452 left wait, or go as a short frame on finish.
        const int take = held >= frameSize ? frameSize : (finish ? held : 0);
        if (take <= 0) return true;
        AVFrame* out = av_frame_alloc();
        if (out == nullptr) return false;
        out->nb_samples = take;
        out->format = m_encoder->sample_fmt;
        out->sample_rate = m_encoder->sample_rate;
        bool ok = av_channel_layout_copy(&out->ch_layout, &m_encoder->ch_layout) >= 0 &&
                  av_frame_get_buffer(out, 0) >= 0 &&
                  av_audio_fifo_read(m_fifo, reinterpret_cast<void**>(out->data), take) == take;
        if (ok) {
            out->pts = m_nextPts;
            m_nextPts += take;
            ok = avcodec_send_frame(m_encoder, out) >= 0;
        }
        av_frame_free(&out);
        while (ok) {
            const int r = avcodec_receive_packet(m_encoder, m_packet);
            // EAGAIN means the encoder wants more input; EOF comes only after a null frame.
            if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) break;
            if (r < 0) {
                ok = false;
                break;
            }
            m_packet->stream_index = m_stream->index;
            // The muxer may change the stream's time base when the header is written, so times are
            // rescaled from the encoder's.
            av_packet_rescale_ts(m_packet, m_encoder->time_base, m_stream->time_base);
            ok = write(m_packet);
            av_packet_unref(m_packet);
        }
        if (!ok) return false;
    }
}

bool PacketAudioTranscoder::Flush(const Writer& write) {
    // m_flushed makes later Flush and WritePacket calls no-ops.
    if (m_encoder == nullptr || m_flushed) return true;
    m_flushed = true;
    // What the decoder holds back, then the converter's filter tail.
    if (avcodec_send_packet(m_decoder, nullptr) >= 0 && !Drain(m_frame, write)) return false;
    if (m_resampler != nullptr) {
        // With no input, this is the count of samples the resampler still buffers.
        const int pending = swr_get_out_samples(m_resampler, 0);
        if (pending > 0) {
            std::uint8_t** planes = nullptr;
            if (av_samples_alloc_array_and_samples(&planes, nullptr, m_encoder->ch_layout.nb_channels, pending,
                                                   m_encoder->sample_fmt, 0) >= 0) {
                // Null input makes swr_convert emit its buffered tail.
                const int got = swr_convert(m_resampler, planes, pending, nullptr, 0);
                if (got > 0) av_audio_fifo_write(m_fifo, reinterpret_cast<void**>(planes), got);
                av_freep(&planes[0]);
                av_freep(&planes);
            }
        }
    }
    // finish sends the fifo's remainder as a short final frame.
    if (!EncodeFromFifo(true, write)) return false;
    // A null frame starts encoder draining; if that is refused, there is nothing more to write.
    if (avcodec_send_frame(m_encoder, nullptr) < 0) return true;
    for (;;) {
        const int r = avcodec_receive_packet(m_encoder, m_packet);
        // EOF (or EAGAIN) means every packet is out; other errors return false.
        if (r < 0) return r == AVERROR_EOF || r == AVERROR(EAGAIN);
        m_packet->stream_index = m_stream->index;
        av_packet_rescale_ts(m_packet, m_encoder->time_base, m_stream->time_base);
        const bool ok = write(m_packet);
        av_packet_unref(m_packet);
        if (!ok) return false;
    }
}

}  // namespace telvan::application::medra

/*
 * Makes test media with FFmpeg: EncodeVideo renders a synthetic moving picture and encodes it
 * packet by packet, and EncodeAudio encodes a sine tone into blocks. DecodeAudioFile and
 * DominantFrequency let tests read sound back and measure its pitch. FFmpeg objects live in
 * unique_ptrs with deleters, so an exception thrown by Check frees them. Each encoder is driven
 * send-then-drain: every frame is sent, all packets ready so far are received, and a final null
 * frame flushes the rest. Encoding failures throw, while decoding failures return false.
 */
#include "TestEncoder.h"

#include <cmath>
#include <memory>
#include <stdexcept>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

namespace telvan::testing {

namespace {

// These deleters let unique_ptr free FFmpeg objects on every exit, thrown ones included.
struct CodecContextDeleter {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FrameDeleter {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketDeleter {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
using CodecContextPtr = std::unique_ptr<AVCodecContext, CodecContextDeleter>;
using FramePtr = std::unique_ptr<AVFrame, FrameDeleter>;
using PacketPtr = std::unique_ptr<AVPacket, PacketDeleter>;

// Negative FFmpeg results become exceptions carrying the step name and av_strerror's text. Zero
// and positive results pass.
void Check(int err, const char* what) {
    if (err < 0) {
        char text[256];
        av_strerror(err, text, sizeof(text));
        throw std::runtime_error(std::string(what) + ": " + text);
    }
}

const AVCodec* FindVideoEncoder(AVCodecID id) {
    // The preset, tune and x264-params options below are libx264's own. Any other encoder
    // registered for the id is only the fallback.
    if (id == AV_CODEC_ID_H264) {
        if (const AVCodec* x264 = avcodec_find_encoder_by_name("libx264")) return x264;
    }
    return avcodec_find_encoder(id);
}

// Writes 8-bit planar 4:2:0: luma at full size, both chroma planes at half width and height. Pixel
// values wrap modulo 256 through the casts.
void FillPicture(AVFrame* f, int n) {
    // Moving gradient with a block that travels, so frames differ and encoders work.
    const bool yuvj = f->format == AV_PIX_FMT_YUVJ420P || f->format == AV_PIX_FMT_YUV420P;
    (void)yuvj;
    for (int y = 0; y < f->height; ++y) {
        for (int x = 0; x < f->width; ++x) {
            int v = (x + y + 3 * n) & 0xFF;
            // The 32x32 block moves 4 pixels a frame and wraps within width - 32. Example: at
            // width 352, frame 80 puts it back at x = 0.
            const int bx = (n * 4) % (f->width > 32 ? f->width - 32 : 1);
            if (x >= bx && x < bx + 32 && y >= f->height / 3 && y < f->height / 3 + 32) v = 235;
            f->data[0][y * f->linesize[0] + x] = static_cast<std::uint8_t>(v);
        }
    }
    for (int y = 0; y < f->height / 2; ++y) {
        for (int x = 0; x < f->width / 2; ++x) {
            f->data[1][y * f->linesize[1] + x] = static_cast<std::uint8_t>(128 + y + n);
            f->data[2][y * f->linesize[2] + x] = static_cast<std::uint8_t>(64 + x + n);
        }
    }
}

}  // namespace

std::vector<EncodedFrame> EncodeVideo(const VideoSpec& spec) {
    const AVCodec* codec = FindVideoEncoder(spec.codec);
    if (!codec) throw std::runtime_error("no video encoder");
    CodecContextPtr ctx(avcodec_alloc_context3(codec));
    ctx->width = spec.width;
    ctx->height = spec.height;
    ctx->time_base = AVRational{1, spec.fps};
    ctx->framerate = AVRational{spec.fps, 1};
    ctx->gop_size = spec.gop;
    // With no B-frames, packets leave in input order, so index, the packet's position in `out`,
    // follows frame order.
    ctx->max_b_frames = 0;
    ctx->pix_fmt = spec.codec == AV_CODEC_ID_MJPEG ? AV_PIX_FMT_YUVJ420P : AV_PIX_FMT_YUV420P;
    ctx->thread_count = 1;
    if (spec.codec == AV_CODEC_ID_H264) {
        av_opt_set(ctx->priv_data, "preset", "ultrafast", 0);
        av_opt_set(ctx->priv_data, "tune", "zerolatency", 0);
        // Parameter sets in band before every key frame, no scene-cut key frames.
        av_opt_set(ctx->priv_data, "x264-params", "repeat-headers=1:scenecut=0:keyint-min=1", 0);
        ctx->bit_rate = 400000;
    } else if (spec.codec == AV_CODEC_ID_MPEG4) {
        ctx->bit_rate = 400000;
    } else if (spec.codec == AV_CODEC_ID_MJPEG) {
        ctx->flags |= AV_CODEC_FLAG_QSCALE;
        // This sets a fixed quantizer of 5, expressed in lambda units as global_quality expects.
        ctx->global_quality = FF_QP2LAMBDA * 5;
    }
    Check(avcodec_open2(ctx.get(), codec, nullptr), "open video encoder");

    FramePtr frame(av_frame_alloc());
    frame->format = ctx->pix_fmt;
    frame->width = spec.width;
    frame->height = spec.height;
    Check(av_frame_get_buffer(frame.get(), 0), "frame buffer");
    PacketPtr pkt(av_packet_alloc());

    std::vector<EncodedFrame> out;
    auto drain = [&]() {
        for (;;) {
            int r = avcodec_receive_packet(ctx.get(), pkt.get());
            // EAGAIN means the encoder wants more input, and EOF comes only after the flush. Any
            // other negative result throws.
            if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return;
            Check(r, "receive video packet");
            EncodedFrame e;
            e.data.assign(pkt->data, pkt->data + pkt->size);
            e.key = (pkt->flags & AV_PKT_FLAG_KEY) != 0;
            e.index = static_cast<std::int64_t>(out.size());
            out.push_back(std::move(e));
            av_packet_unref(pkt.get());
        }
    };
    for (int n = 0; n < spec.frames; ++n) {
        // The encoder may still hold the previous buffer. This gives FillPicture a buffer it may
        // overwrite.
        Check(av_frame_make_writable(frame.get()), "writable");
        FillPicture(frame.get(), n);
        frame->pts = n;
        // Key frames are forced every gop frames. Between them the encoder chooses.
        frame->pict_type = (n % spec.gop == 0) ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
        Check(avcodec_send_frame(ctx.get(), frame.get()), "send video frame");
        drain();
    }
    // A null frame starts draining, so frames the encoder still holds come out.
    Check(avcodec_send_frame(ctx.get(), nullptr), "flush video");
    drain();
    return out;
}

EncodedAudio EncodeAudio(const AudioSpec& spec) {
    const AVCodec* codec = avcodec_find_encoder(spec.codec);
    if (!codec) throw std::runtime_error("no audio encoder");
    CodecContextPtr ctx(avcodec_alloc_context3(codec));
    ctx->sample_rate = spec.sampleRate;
    av_channel_layout_default(&ctx->ch_layout, spec.channels);
    ctx->time_base = AVRational{1, spec.sampleRate};
    if (spec.codec == AV_CODEC_ID_AAC) {
        // AAC gets planar float samples. Every other codec gets interleaved 16-bit ones.
        ctx->sample_fmt = AV_SAMPLE_FMT_FLTP;
        ctx->bit_rate = 64000 * spec.channels;
    } else {
        ctx->sample_fmt = AV_SAMPLE_FMT_S16;
    }
    if (spec.codec == AV_CODEC_ID_ADPCM_G726) {
        ctx->bits_per_coded_sample = spec.bitsPerCodedSample;
        // Example: 4 bits per sample at 8000 Hz gives 32000 b/s.
        ctx->bit_rate = static_cast<std::int64_t>(spec.bitsPerCodedSample) * spec.sampleRate;
        ctx->frame_size = spec.samplesPerBlock;  // recorder block length, not the encoder's default
    }
    Check(avcodec_open2(ctx.get(), codec, nullptr), "open audio encoder");

    const int block = spec.codec == AV_CODEC_ID_AAC ? ctx->frame_size : spec.samplesPerBlock;
    // Example: 1.5 s at 8000 Hz is 12000 samples. With 320-sample blocks that is 37 full blocks
    // and a last one of 160.
    const int total = static_cast<int>(std::lround(spec.seconds * spec.sampleRate));
    EncodedAudio out;
    out.samplesPerBlock = block;
    // Whatever configuration the encoder leaves in extradata after opening is kept in config.
    if (ctx->extradata_size > 0) out.config.assign(ctx->extradata, ctx->extradata + ctx->extradata_size);

    FramePtr frame(av_frame_alloc());
    PacketPtr pkt(av_packet_alloc());
    auto drain = [&]() {
        for (;;) {
            int r = avcodec_receive_packet(ctx.get(), pkt.get());
            if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return;
            Check(r, "receive audio packet");
            out.blocks.emplace_back(pkt->data, pkt->data + pkt->size);
            av_packet_unref(pkt.get());
        }
    };
    const double step = 2.0 * M_PI * spec.frequency / spec.sampleRate;
    for (int start = 0; start < total; start += block) {
        const int n = std::min(block, total - start);
        if (n < block && spec.codec == AV_CODEC_ID_AAC && start > 0) {
            // AAC takes a short frame only as the last one; that is what this is.
        }
        frame->nb_samples = n;
        frame->format = ctx->sample_fmt;
        frame->sample_rate = ctx->sample_rate;
        Check(av_channel_layout_copy(&frame->ch_layout, &ctx->ch_layout), "layout");
        // The buffer is allocated after nb_samples, format and layout are set, since its size
        // follows them. The unref after sending frees it for the next block, which may be shorter.
        Check(av_frame_get_buffer(frame.get(), 0), "audio buffer");
        for (int i = 0; i < n; ++i) {
            // Phase comes from the absolute sample index, so the tone runs on across blocks. At
            // half amplitude, 16-bit samples peak at 16383, and every channel gets the same value.
            const double v = 0.5 * std::sin(step * (start + i));
            for (int c = 0; c < spec.channels; ++c) {
                if (ctx->sample_fmt == AV_SAMPLE_FMT_FLTP) {
                    reinterpret_cast<float*>(frame->data[c])[i] = static_cast<float>(v);
                } else {
                    reinterpret_cast<std::int16_t*>(frame->data[0])[i * spec.channels + c] =
                        static_cast<std::int16_t>(v * 32767);
                }
            }
        }
        // pts counts samples, matching the 1/sampleRate time base.
        frame->pts = start;
        Check(avcodec_send_frame(ctx.get(), frame.get()), "send audio frame");
        av_frame_unref(frame.get());
        drain();
    }
    Check(avcodec_send_frame(ctx.get(), nullptr), "flush audio");
    drain();
    return out;
}

double DominantFrequency(const std::vector<std::int16_t>& samples, int sampleRate) {
    if (samples.empty() || sampleRate <= 0) return 0.0;
    // Use at most one second from the middle: enough for 1 Hz resolution.
    const std::size_t n = std::min<std::size_t>(samples.size(), static_cast<std::size_t>(sampleRate));
    // Example: 20000 samples at 8000 Hz gives n = 8000 and offset 6000.
    const std::size_t offset = (samples.size() - n) / 2;
    // Power of a single DFT bin at f over the window, without windowing.
    auto power = [&](double f) {
        double re = 0, im = 0;
        const double w = 2.0 * M_PI * f / sampleRate;
        for (std::size_t i = 0; i < n; ++i) {
            re += samples[offset + i] * std::cos(w * static_cast<double>(i));
            im += samples[offset + i] * std::sin(w * static_cast<double>(i));
        }
        return re * re + im * im;
    };
    double best = 0, bestF = 0;
    // A coarse scan runs in 25 Hz steps from 50 Hz to below half the rate. The 1 Hz refinement
    // then searches ±25 Hz around its best. Silence keeps every power at 0 and returns 0.
    for (double f = 50; f < sampleRate / 2.0; f += 25) {
        const double p = power(f);
        if (p > best) { best = p; bestF = f; }
    }
    for (double f = bestF - 25; f <= bestF + 25; f += 1) {
        const double p = power(f);
        if (p > best) { best = p; bestF = f; }
    }
    return bestF;
}

// Decodes the best audio stream and converts each frame to mono 16-bit at the decoder's own rate,
// appending to `samples` without clearing it. On false, samples may hold part of the file.
bool DecodeAudioFile(const std::string& path, std::vector<std::int16_t>& samples, int& sampleRate) {
    AVFormatContext* fmt = nullptr;
    if (avformat_open_input(&fmt, path.c_str(), nullptr, nullptr) < 0) return false;
    // The guard closes the input on every return from here on.
    std::unique_ptr<AVFormatContext, void (*)(AVFormatContext*)> guard(
        fmt, [](AVFormatContext* f) { avformat_close_input(&f); });
    if (avformat_find_stream_info(fmt, nullptr) < 0) return false;
    const int index = av_find_best_stream(fmt, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (index < 0) return false;
    const AVCodec* codec = avcodec_find_decoder(fmt->streams[index]->codecpar->codec_id);
    if (!codec) return false;
    CodecContextPtr dec(avcodec_alloc_context3(codec));
    avcodec_parameters_to_context(dec.get(), fmt->streams[index]->codecpar);
    if (avcodec_open2(dec.get(), codec, nullptr) < 0) return false;
    // The rate is reported before decoding starts, so it is set even when a later step fails.
    sampleRate = dec->sample_rate;
    SwrContext* swr = nullptr;
    AVChannelLayout mono = AV_CHANNEL_LAYOUT_MONO;
    if (swr_alloc_set_opts2(&swr, &mono, AV_SAMPLE_FMT_S16, dec->sample_rate, &dec->ch_layout,
                            dec->sample_fmt, dec->sample_rate, 0, nullptr) < 0 ||
        swr_init(swr) < 0) {
        swr_free(&swr);
        return false;
    }
    std::unique_ptr<SwrContext, void (*)(SwrContext*)> swrGuard(swr, [](SwrContext* s) { swr_free(&s); });
    PacketPtr pkt(av_packet_alloc());
    FramePtr frame(av_frame_alloc());
    auto receive = [&]() -> bool {
        for (;;) {
            int r = avcodec_receive_frame(dec.get(), frame.get());
            if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return true;
            if (r < 0) return false;
            // Room for the frame plus 64 extra samples the resampler may emit. Only the `got`
            // samples it reports are kept.
            std::vector<std::int16_t> out(static_cast<std::size_t>(frame->nb_samples) + 64);
            std::uint8_t* outPlanes[1] = {reinterpret_cast<std::uint8_t*>(out.data())};
            const int got = swr_convert(swr, outPlanes, static_cast<int>(out.size()),
                                        const_cast<const std::uint8_t**>(frame->extended_data),
                                        frame->nb_samples);
            if (got < 0) return false;
            samples.insert(samples.end(), out.begin(), out.begin() + got);
            av_frame_unref(frame.get());
        }
    };
    while (av_read_frame(fmt, pkt.get()) >= 0) {
        // Packets of other streams are skipped but still unreferenced below.
        if (pkt->stream_index == index) {
            if (avcodec_send_packet(dec.get(), pkt.get()) < 0) {
                av_packet_unref(pkt.get());
                return false;
            }
            if (!receive()) return false;
        }
        av_packet_unref(pkt.get());
    }
    // A null packet drains the decoder, and the final receive collects what it held back.
    avcodec_send_packet(dec.get(), nullptr);
    return receive();
}

}  // namespace telvan::testing

#include "SubtitleTrack.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "MedraConverter.h"
#include "SubtitleRenderer.h"

extern "C" {
#include <libavutil/mem.h>
}

namespace telvan::application::medra {

namespace {

constexpr AVRational kMillisecond{1, SubtitleTrack::TIME_BASE_DEN};
constexpr std::size_t kPaletteBytes = SUBTITLE_PALETTE_ENTRIES * sizeof(std::uint32_t);

// Encoders of these muxers want their headers out of band.
void AddGlobalHeaderFlag(const AVFormatContext* oc, AVCodecContext* ctx) {
    if (oc->oformat != nullptr && (oc->oformat->flags & AVFMT_GLOBALHEADER) != 0)
        ctx->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
}

}  // namespace

std::string MakeSubtitleText(std::int64_t recordTime) {
    using namespace std::chrono;
    const sys_seconds t{seconds{static_cast<std::int32_t>(static_cast<std::uint32_t>(recordTime & 0xffffffff))}};
    const sys_days day = floor<days>(t);
    const year_month_day date{day};
    const hh_mm_ss<seconds> time{t - day};
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02u-%02u %02d:%02d:%02d", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                  static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                  static_cast<int>(time.seconds().count()));
    return text;
}

bool SubtitleClock::Tick(std::int64_t videoRunningPtsMs, std::int64_t recordTime) {
    if (recordTime == m_lastSubtitleTime) return false;
    if (videoRunningPtsMs - m_runningPts < SubtitleTrack::DURATION_MS) return false;
    m_runningPts = videoRunningPtsMs;
    m_lastSubtitleTime = recordTime;
    return true;
}

SubtitleTrack::~SubtitleTrack() { Reset(); }

void SubtitleTrack::Reset() {
    m_avSubtitleEncoderContext.reset();
    m_avSubripDecoderContext.reset();
    av_freep(&m_subtitleBuffer);
    avsubtitle_free(&m_subtitle);
    m_stream = nullptr;
    m_formatContext = nullptr;
    m_outputFormat = 0;
    m_videoWidth = 0;
    m_clock.Restart();
    m_chunkTimeBase = AVRational{0, 1};
    m_chunksWritten = 0;
}

AVRational SubtitleTrack::ChunkTimeBase() const {
    if (m_stream == nullptr || m_outputFormat != OUTPUT_AVI) return AVRational{0, 1};
    return m_stream->time_base;
}

bool SubtitleTrack::Add(AVFormatContext* formatContext, int outputFormat, int videoWidth, int videoHeight,
                        AVRational chunkTimeBase) {
    Reset();
    if (formatContext == nullptr) return false;
    if (outputFormat == OUTPUT_AVI && chunkTimeBase.num > 0 && chunkTimeBase.den > 0) m_chunkTimeBase = chunkTimeBase;
    m_formatContext = formatContext;
    m_outputFormat = outputFormat;
    m_videoWidth = videoWidth;
    bool added = false;
    if (outputFormat == OUTPUT_AVI)
        added = AddBitmapStream(videoWidth, videoHeight);
    else if (outputFormat == OUTPUT_MP4 || outputFormat == OUTPUT_MKV)
        added = AddTextStream();
    if (!added) {
        Reset();
        return false;
    }
    FinishStream();
    return m_subtitleBuffer != nullptr;
}

bool SubtitleTrack::AddBitmapStream(int videoWidth, int videoHeight) {
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_XSUB);
    if (codec == nullptr) {
        std::fputs("avCodec is null...\n", stderr);
        return false;
    }
    const SubtitleRectangle geometry = ComputeSubtitleRectangle(videoWidth, videoHeight);

    // One rectangle for the life of the file, allocated the way avsubtitle_free
    // releases it.
    m_subtitle.rects = static_cast<AVSubtitleRect**>(av_mallocz(sizeof(AVSubtitleRect*)));
    if (m_subtitle.rects == nullptr) return false;
    AVSubtitleRect* rect = static_cast<AVSubtitleRect*>(av_mallocz(sizeof(AVSubtitleRect)));
    if (rect == nullptr) {
        av_freep(&m_subtitle.rects);
        return false;
    }
    m_subtitle.rects[0] = rect;
    m_subtitle.num_rects = 1;
    rect->data[0] = static_cast<std::uint8_t*>(
        av_mallocz(static_cast<std::size_t>(geometry.width) * static_cast<std::size_t>(geometry.height)));
    rect->data[1] = static_cast<std::uint8_t*>(av_mallocz(kPaletteBytes));
    if (rect->data[0] == nullptr || rect->data[1] == nullptr) {
        avsubtitle_free(&m_subtitle);
        return false;
    }
    rect->type = SUBTITLE_BITMAP;
    rect->x = geometry.x;
    rect->y = geometry.y;
    rect->w = geometry.width;
    rect->h = geometry.height;
    rect->nb_colors = SUBTITLE_COLOURS;
    rect->linesize[0] = geometry.width;
    FillSubtitlePalette(reinterpret_cast<std::uint32_t*>(rect->data[1]));

    // The encoder is ours, not the stream's; it is released with the file.
    m_avSubtitleEncoderContext.reset(avcodec_alloc_context3(codec));
    AVCodecContext* enc = m_avSubtitleEncoderContext.get();
    if (enc == nullptr) return false;
    enc->width = videoWidth;
    enc->height = videoHeight;
    enc->time_base = kMillisecond;  // encoders refuse to open without one
    AddGlobalHeaderFlag(m_formatContext, enc);
    // Not fatal: the file is made with its subtitle track, but an encoder
    // that did not open is never used, so the track stays empty.
    const bool opened = avcodec_open2(enc, codec, nullptr) >= 0;
    if (!opened) std::fputs("Failed to avcodec_open2 for subtitle\n", stderr);
    const bool made = NewStreamFrom(enc);
    if (!opened) m_avSubtitleEncoderContext.reset();
    if (!made) return false;
    m_stream->codecpar->codec_tag = MKTAG('D', 'X', 'S', 'B');
    av_dict_set(&m_stream->metadata, "language", "en", 0);
    return true;
}

bool SubtitleTrack::AddTextStream() {
    const AVCodecID encoderId = m_outputFormat == OUTPUT_MP4 ? AV_CODEC_ID_MOV_TEXT : AV_CODEC_ID_SUBRIP;
    const AVCodec* encoder = avcodec_find_encoder(encoderId);
    const AVCodec* decoder = avcodec_find_decoder(AV_CODEC_ID_SUBRIP);
    if (encoder == nullptr || decoder == nullptr) {
        std::fputs("avCodec is null...\n", stderr);
        return false;
    }
    // The SubRip decoder only lends its subtitle header to the encoder.
    m_avSubripDecoderContext.reset(avcodec_alloc_context3(decoder));
    if (m_avSubripDecoderContext == nullptr || avcodec_open2(m_avSubripDecoderContext.get(), decoder, nullptr) < 0) {
        std::fputs("Failed to create AV_CODEC_ID_SUBRIP codec context\n", stderr);
        return false;
    }
    const AVCodecContext* dec = m_avSubripDecoderContext.get();
    CodecContextPtr enc(avcodec_alloc_context3(encoder));
    if (enc == nullptr) return false;
    if (dec->subtitle_header != nullptr && dec->subtitle_header_size > 0) {
        enc->subtitle_header = static_cast<std::uint8_t*>(av_mallocz(static_cast<std::size_t>(dec->subtitle_header_size) + 1));
        if (enc->subtitle_header == nullptr) return false;
        std::memcpy(enc->subtitle_header, dec->subtitle_header, static_cast<std::size_t>(dec->subtitle_header_size));
        enc->subtitle_header_size = dec->subtitle_header_size;
    }
    enc->time_base = kMillisecond;
    AddGlobalHeaderFlag(m_formatContext, enc.get());
    // Opened before its parameters are taken: the timed-text encoder makes its
    // sample description only when it opens. A failure here leaves no stream.
    if (avcodec_open2(enc.get(), encoder, nullptr) < 0) {
        std::fputs("Failed to avcodec_open2 for subtitle\n", stderr);
        return false;
    }
    if (!NewStreamFrom(enc.get())) {
        std::fputs("Failed to copy subtitle context from input to output stream codec context\n", stderr);
        return false;
    }
    m_stream->codecpar->codec_tag = 0;
    return true;
}

bool SubtitleTrack::NewStreamFrom(const AVCodecContext* enc) {
    // The parameters are taken before the stream exists, so that a failure
    // leaves no half-made stream in the file.
    AVCodecParameters* parameters = avcodec_parameters_alloc();
    bool made = parameters != nullptr && avcodec_parameters_from_context(parameters, enc) >= 0;
    if (made) {
        m_stream = avformat_new_stream(m_formatContext, nullptr);
        made = m_stream != nullptr && avcodec_parameters_copy(m_stream->codecpar, parameters) >= 0;
    }
    avcodec_parameters_free(&parameters);
    return made;
}

void SubtitleTrack::FinishStream() {
    // A request: the muxer may pick its own time base when it writes the header.
    m_stream->time_base = m_chunkTimeBase.num > 0 ? m_chunkTimeBase : kMillisecond;
    m_stream->start_time = 0;
    // The date and time are what a recorder export is for: shown by default.
    m_stream->disposition |= AV_DISPOSITION_DEFAULT;
    m_subtitleBuffer = static_cast<std::uint8_t*>(av_mallocz(BUFFER_SIZE));
}

bool SubtitleTrack::EncodeBitmap(const std::string& text, std::int64_t videoRunningPtsMs, int& size) {
    if (m_avSubtitleEncoderContext == nullptr) return false;  // it failed to open
    AVSubtitleRect* rect = m_subtitle.rects[0];
    m_subtitle.start_display_time = 0;  // the encoder refuses anything else
    m_subtitle.end_display_time = static_cast<std::uint32_t>(DURATION_MS);
    m_subtitle.pts = videoRunningPtsMs * 1000;  // microseconds
    RenderText(text, m_videoWidth, rect->data[0], rect->linesize[0], rect->h);
    size = avcodec_encode_subtitle(m_avSubtitleEncoderContext.get(), m_subtitleBuffer, BUFFER_SIZE, &m_subtitle);
    if (size < 0) {
        std::puts("avcodec_encode_subtitle() failed");
        return false;
    }
    return true;
}

void SubtitleTrack::OnVideoPacket(std::int64_t videoRunningPtsMs, std::int64_t recordTime) {
    if (m_stream == nullptr || m_subtitleBuffer == nullptr || m_formatContext == nullptr) return;
    if (!m_clock.Tick(videoRunningPtsMs, recordTime)) return;
    const std::string text = MakeSubtitleText(recordTime);
    int size = 0;
    if (m_outputFormat == OUTPUT_AVI) {
        if (m_subtitle.num_rects != 1 || !EncodeBitmap(text, m_clock.runningPtsMs(), size)) return;
    } else {
        if (m_avSubripDecoderContext == nullptr) {
            std::fputs("m_avSubripDecoderContext is null.. skip\n", stderr);
            return;
        }
        // Timed text starts with the text's length, 16 bits big-endian; SubRip
        // is the text alone.
        if (m_outputFormat == OUTPUT_MP4) {
            m_subtitleBuffer[size++] = static_cast<std::uint8_t>(text.size() >> 8);
            m_subtitleBuffer[size++] = static_cast<std::uint8_t>(text.size() & 0xff);
        }
        std::memcpy(m_subtitleBuffer + size, text.data(), text.size());
        size += static_cast<int>(text.size());
    }

    AVPacket* packet = av_packet_alloc();
    if (packet == nullptr) return;
    std::int64_t pts = av_rescale_q(m_clock.runningPtsMs(), kMillisecond, m_stream->time_base);
    if (m_outputFormat == OUTPUT_AVI && m_chunkTimeBase.num > 0) {
        // The chunk at or before the subtitle's time (its bitmap carries the
        // exact time, which readers take relative to the chunk's): empty
        // chunks up to it, so the chunk count is the time.
        pts = std::max(m_chunksWritten, av_rescale_q_rnd(m_clock.runningPtsMs(), kMillisecond, m_stream->time_base,
                                                         AV_ROUND_DOWN));
        for (; m_chunksWritten < pts; ++m_chunksWritten) {
            packet->stream_index = m_stream->index;
            packet->pts = packet->dts = m_chunksWritten;
            if (av_interleaved_write_frame(m_formatContext, packet) < 0) {
                std::fputs("Error av_interleaved_write_frame(sub_title) failed\n", stderr);
                av_packet_free(&packet);
                return;
            }
        }
        ++m_chunksWritten;
    }
    packet->data = m_subtitleBuffer;
    packet->size = size;
    packet->stream_index = m_stream->index;
    packet->pos = -1;
    // Each subtitle stands alone: a player may start at any of them.
    packet->flags = AV_PKT_FLAG_KEY;
    // The stream's time base as the header left it.
    packet->pts = packet->dts = pts;
    packet->duration = av_rescale_q(DURATION_MS, kMillisecond, m_stream->time_base);
    if (av_interleaved_write_frame(m_formatContext, packet) < 0)
        std::fputs("Error av_interleaved_write_frame(sub_title) failed\n", stderr);
    av_packet_free(&packet);
}

}  // namespace telvan::application::medra

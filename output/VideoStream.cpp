#include "VideoStream.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "InputPacketTiming.h"

namespace telvan::application::medra {

using telvan::media::MediaSourceData;
using telvan::media::VideoSourceData;

namespace {

void Line(std::FILE* stream, const char* text) {
    std::fputs(text, stream);
}

struct FrameDeleter {
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
struct PacketDeleter {
    void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};

}  // namespace

VideoStream::~VideoStream() {
    av_packet_free(&m_filtered);
}

void VideoStream::Reset() {
    m_filter.Free();
    m_dtsGuess.Restart();
    m_slot.Init(nullptr, 0);
    m_codec = 0;
    m_width = 0;
    m_height = 0;
    m_nominalStepMs = 0;
    m_lastStampedDts = AV_NOPTS_VALUE;
    m_fallsBehind = false;
    m_repacksH264 = false;
    m_unitLengthSize = 0;
}

bool VideoStream::UnitsFit(const std::uint8_t* data, int size) const {
    return m_unitLengthSize == 0 || size < 0 ||
           LengthPrefixedUnitsFit(data, static_cast<std::size_t>(size), m_unitLengthSize);
}

void VideoStream::UseFrameInterval(AVRational interval) {
    if (m_slot.stream != nullptr && interval.num > 0 && interval.den > 0) {
        m_slot.stream->time_base = interval;
    }
}

bool VideoStream::AddFromIFrame(AVFormatContext* oc, const VideoSourceData& sample, std::int32_t outputFormat,
                                bool& decodeFailed, std::string& error) {
    if (sample.codec != telvan::media::VIDEO_MJPEG && sample.frameType != 1) {
        Line(stdout, "no key frame\n");
        return true;
    }
    const AVCodec* decoder = nullptr;
    const AVCodecID codecId = VideoCodecId(sample.codec);
    if (codecId != AV_CODEC_ID_NONE) {
        decoder = avcodec_find_decoder(codecId);
    }
    if (decoder == nullptr) {
        Line(stderr, "avcodec_find_decoder\n");
        error = "Can not find codec";
        return false;
    }
    telvan::common::AVCodecContextWrapper decoderContext(decoder);
    AVCodecContext* context = decoderContext.context;
    if (context == nullptr) {
        Line(stderr, "avcodec_alloc_context3\n");
        error = "Can not create codec context";
        return false;
    }
    if (sample.width > 0 && sample.height > 0) {
        context->width = sample.width;
        context->height = sample.height;
    }
    if (sample.codedWidth > 0 && sample.codedHeight > 0) {
        context->coded_width = sample.codedWidth;
        context->coded_height = sample.codedHeight;
    }
    // One thread: the parameters are known as soon as the frame is sent.
    context->thread_count = 1;
    if (avcodec_open2(context, decoder, nullptr) < 0) {
        Line(stderr, "avcodec_open2\n");
        error = "Can not open codec context";
        return false;
    }

    std::unique_ptr<AVPacket, PacketDeleter> packet(av_packet_alloc());
    std::unique_ptr<AVFrame, FrameDeleter> frame(av_frame_alloc());
    if (!packet || !frame) {
        Line(stderr, "avcodec_alloc_context3\n");
        error = "Can not create codec context";
        return false;
    }
    packet->data = sample.data;
    packet->size = sample.size;
    packet->flags = AV_PKT_FLAG_KEY;
    int result = avcodec_send_packet(context, packet.get());
    if (result >= 0) {
        result = avcodec_receive_frame(context, frame.get());
        if (result == AVERROR(EAGAIN)) {
            avcodec_send_packet(context, nullptr);
            avcodec_receive_frame(context, frame.get());
        }
        result = 0;
    }
    // A frame that left the picture size unknown taught nothing either.
    if (result < 0 || context->width <= 0 || context->height <= 0) {
        Line(stderr, "avcodec_decode_video2() failed\n");
        decodeFailed = true;
        return false;
    }

    AVStream* stream = oc != nullptr ? avformat_new_stream(oc, nullptr) : nullptr;
    if (stream == nullptr || avcodec_parameters_from_context(stream->codecpar, context) < 0) {
        Line(stderr, "Failed to copy context from input to output stream codec context\n");
        error = "Can not open codec context";
        return false;
    }
    if (codecId == AV_CODEC_ID_H264) {
        // Matroska refuses H.264 without its parameter sets, and MP4 would take
        // them from whatever packet comes first: give them the I frame's.
        std::vector<std::uint8_t> sets =
            ExtractH264ParameterSets(sample.data, static_cast<std::size_t>(sample.size));
        if (!sets.empty() && (outputFormat == OUTPUT_MP4 || outputFormat == OUTPUT_MKV)) {
            // With the record in place the muxer takes packets as they come,
            // so every packet must then be repacked (RepackH264). Without one
            // (parameter sets it cannot count) the muxer converts as before.
            std::vector<std::uint8_t> record = MakeAvcDecoderConfiguration(sets.data(), sets.size());
            if (!record.empty()) {
                sets = std::move(record);
                m_repacksH264 = true;
            }
        }
        if (!sets.empty()) {
            av_freep(&stream->codecpar->extradata);
            stream->codecpar->extradata_size = 0;
            stream->codecpar->extradata =
                static_cast<std::uint8_t*>(av_mallocz(sets.size() + AV_INPUT_BUFFER_PADDING_SIZE));
            if (stream->codecpar->extradata == nullptr) {
                Line(stderr, "Failed to copy context from input to output stream codec context\n");
                error = "Can not open codec context";
                return false;
            }
            std::memcpy(stream->codecpar->extradata, sets.data(), sets.size());
            stream->codecpar->extradata_size = static_cast<int>(sets.size());
        }
    }
    // The muxer picks its own tag.
    stream->codecpar->codec_tag = 0;
    m_slot.Init(stream, telvan::media::MEDIA_VIDEO);
    m_slot.SetTimeBase(kVideoTimeBaseDen);
    // The frame rate the stream itself declares (H.264 timing information),
    // for steps the capture stamps cannot give.
    m_nominalStepMs = 0;
    if (context->framerate.num > 0 && context->framerate.den > 0) {
        m_nominalStepMs = av_rescale(1000, context->framerate.den, context->framerate.num);
    }
    m_codec = sample.codec;
    m_width = sample.width;
    m_height = sample.height;
    return true;
}

bool VideoStream::AdoptFromCodecParameters(AVStream* stream, std::int32_t outputFormat,
                                           const MediaSourceData& description) {
    m_slot.Init(stream, telvan::media::MEDIA_VIDEO);
    const AVCodecContext* parameters = description.codecContext;
    if (parameters == nullptr) {
        return true;
    }
    // AVI turns an unset time base into 1/600 and fills the gaps with empty
    // chunks; the stream's frame rate gives one without them.
    if (outputFormat == OUTPUT_AVI && parameters->framerate.num > 0 && parameters->framerate.den > 0) {
        stream->time_base = av_inv_q(parameters->framerate);
    }
    // avcC and hvcC records (version byte 1) mark length-prefixed video and
    // say how long each unit's length is.
    const std::uint8_t* record = parameters->extradata;
    const int recordSize = record != nullptr ? parameters->extradata_size : 0;
    const ContainerRule* rule = FindContainerRule(outputFormat);
    if (recordSize > 0 && record[0] == 1 && rule != nullptr && rule->storesLengthPrefixedVideo) {
        if (parameters->codec_id == AV_CODEC_ID_H264 && recordSize >= 7) {
            m_unitLengthSize = (record[4] & 3) + 1;
        } else if (parameters->codec_id == AV_CODEC_ID_HEVC && recordSize >= 23) {
            m_unitLengthSize = (record[21] & 3) + 1;
        }
    }
    if (parameters->codec_id != AV_CODEC_ID_H264 || !ContainerNeedsAnnexBH264(outputFormat) ||
        parameters->extradata == nullptr || parameters->extradata_size <= 0 || parameters->extradata[0] != 1) {
        return true;
    }
    const AVBitStreamFilter* kind = av_bsf_get_by_name("h264_mp4toannexb");
    if (kind == nullptr || av_bsf_alloc(kind, &m_filter.context) < 0) {
        Line(stderr, "h264_mp4toannexb filter is not available\n");
        return false;
    }
    AVBSFContext* filter = m_filter.context;
    if (avcodec_parameters_copy(filter->par_in, stream->codecpar) < 0) {
        Line(stderr, "h264_mp4toannexb: parameters not copied\n");
        return false;
    }
    // Packets go in with the input's own time stamps.
    if (HasInputTiming(description.timing)) {
        filter->time_base_in = AVRational{description.timing.timeBaseNum, description.timing.timeBaseDen};
    } else if (parameters->pkt_timebase.num > 0 && parameters->pkt_timebase.den > 0) {
        filter->time_base_in = parameters->pkt_timebase;
    } else {
        filter->time_base_in = AVRational{1, 90000};
    }
    if (av_bsf_init(filter) < 0) {
        Line(stderr, "h264_mp4toannexb: av_bsf_init() failed\n");
        return false;
    }
    // The stream describes what the filter puts out: Annex B parameter sets.
    if (avcodec_parameters_copy(stream->codecpar, filter->par_out) < 0) {
        Line(stderr, "h264_mp4toannexb: parameters not copied\n");
        return false;
    }
    return true;
}

bool VideoStream::HasCodecChanged(const MediaSourceData& sample) const {
    if (m_slot.stream == nullptr) {
        return true;
    }
    const auto* video = dynamic_cast<const VideoSourceData*>(&sample);
    if (video == nullptr) {
        return true;
    }
    // Compared with what the samples of this file declared: a recorder whose
    // declared size differs from the coded one would otherwise start a new
    // file with every sample.
    return VideoCodecId(video->codec) != VideoCodecId(m_codec) || video->width != m_width ||
           video->height != m_height;
}

bool VideoStream::RepackH264(AVPacket* packet, const MediaSourceData& sample) {
    const auto* video = dynamic_cast<const VideoSourceData*>(&sample);
    if (video != nullptr && video->unitCount > 0 && video->unitCount <= VideoSourceData::kMaxSplitUnits) {
        // Split already, on the thread that copied the picture.
        std::array<NalUnitSpan, VideoSourceData::kMaxSplitUnits> units;
        for (std::uint32_t i = 0; i < video->unitCount; ++i) {
            units[i] = {video->data + video->unitOffsets[i], video->unitSizes[i]};
        }
        return LengthPrefixedRepacker::RepackUnits(units.data(), video->unitCount, packet);
    }
    return m_repacker.Repack(sample.data, sample.size > 0 ? static_cast<std::size_t>(sample.size) : 0, packet);
}

void VideoStream::StampFromCapture(AVPacket* packet, std::int64_t timestampMs) {
    const bool first = m_slot.first;
    m_slot.Update(timestampMs);
    const std::int64_t delta =
        ChooseVideoStep(m_slot.currentStamp, m_slot.previousStamp, first, m_slot.lastDelta, m_nominalStepMs);
    m_slot.runningPts += delta;
    m_slot.lastDelta = delta;
    // The time base is the one the muxer settled on in the header.
    constexpr AVRational kMilliseconds{1, 1000};
    const std::int64_t due = av_rescale_q(m_slot.runningPts, kMilliseconds, m_slot.stream->time_base);
    std::int64_t dts = due;
    if (m_lastStampedDts != AV_NOPTS_VALUE && dts <= m_lastStampedDts) {
        dts = m_lastStampedDts + 1;
    }
    constexpr std::int64_t kBehindMs = 500;
    m_fallsBehind = av_rescale_q(dts - due, m_slot.stream->time_base, kMilliseconds) >= kBehindMs;
    m_lastStampedDts = dts;
    packet->pts = packet->dts = dts;
    packet->duration = av_rescale_q(delta, kMilliseconds, m_slot.stream->time_base);
}

bool VideoStream::FilterPacket(AVPacket* packet, const MediaSourceData& sample, const PacketWriter& write) {
    AVBSFContext* filter = m_filter.context;
    if (HasInputTiming(sample.timing)) StampFromInputTiming(packet, sample.timing, filter->time_base_in);
    // The filter takes the packet's reference to the sample's bytes (or copies
    // bytes the sample does not own).
    const int result = av_bsf_send_packet(filter, packet);
    av_packet_unref(packet);
    if (result == AVERROR_INVALIDDATA) {
        std::fputs("damaged video packet.. dropped\n", stderr);
        return WriteFiltered(write);
    }
    if (result < 0) {
        std::fprintf(stderr, "av_bsf_send_packet() failed, ret=%d\n", result);
        return false;
    }
    return WriteFiltered(write);
}

bool VideoStream::WriteFiltered(const PacketWriter& write) {
    AVBSFContext* filter = m_filter.context;
    AVStream* stream = m_slot.stream;
    if (filter == nullptr || stream == nullptr) {
        return true;
    }
    if (m_filtered == nullptr && (m_filtered = av_packet_alloc()) == nullptr) {
        return false;
    }
    for (;;) {
        const int result = av_bsf_receive_packet(filter, m_filtered);
        if (result == AVERROR(EAGAIN) || result == AVERROR_EOF) {
            return true;
        }
        if (result == AVERROR_INVALIDDATA) {
            // A damaged packet (a cut-off last one) costs only itself; the
            // filter takes the next one as usual.
            std::fputs("damaged video packet.. dropped\n", stderr);
            continue;
        }
        if (result < 0) {
            std::fprintf(stderr, "av_bsf_receive_packet() failed, ret=%d\n", result);
            return false;
        }
        av_packet_rescale_ts(m_filtered, filter->time_base_out, stream->time_base);
        CompleteDts(m_filtered);
        m_filtered->stream_index = stream->index;
        m_filtered->pos = -1;
        if (!write(m_filtered)) {
            return false;
        }
    }
}

void VideoStream::Drain(const PacketWriter& write) {
    if (m_filter.context != nullptr && av_bsf_send_packet(m_filter.context, nullptr) >= 0) {
        WriteFiltered(write);
    }
}

void VideoStream::CompleteDts(AVPacket* packet) {
    if (packet->dts != AV_NOPTS_VALUE || packet->pts == AV_NOPTS_VALUE || m_slot.stream == nullptr) {
        return;
    }
    const std::int64_t dts =
        m_dtsGuess.Next(packet->pts, packet->duration, m_slot.stream->codecpar->video_delay);
    if (dts != MissingDtsGuess::kNoTime) {
        packet->dts = dts;
    }
}

}  // namespace telvan::application::medra

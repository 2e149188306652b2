// Picture order for inputs whose H.264 or HEVC packets carry no times (raw
// streams of pictures that are reordered): each packet is also fed to a
// cheap decoder, and the order its pictures come out in gives the packets
// their presentation order. Nothing decoded is kept.
#include "FFmpegFileReader.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace telvan::application::medra {

bool FFmpegFileReader::NeedsReordering(const AVPacket* packet) {
    if (m_videoStream == nullptr || packet->stream_index != m_videoStream->index) {
        return false;
    }
    if (!m_reorder.decided) {
        // Decided on the first video packet: without times, with codecs that
        // reorder pictures, and with a decoder at hand.
        m_reorder.decided = true;
        const AVCodecParameters* par = m_videoStream->codecpar;
        const bool reorders = (par->codec_id == AV_CODEC_ID_H264 || par->codec_id == AV_CODEC_ID_HEVC) &&
                              par->video_delay > 0;
        if (!reorders || packet->pts != AV_NOPTS_VALUE || packet->dts != AV_NOPTS_VALUE) {
            return false;
        }
        const AVCodec* codec = avcodec_find_decoder(par->codec_id);
        m_reorder.decoder = codec != nullptr ? avcodec_alloc_context3(codec) : nullptr;
        m_reorder.frame = av_frame_alloc();
        if (m_reorder.decoder == nullptr || m_reorder.frame == nullptr ||
            avcodec_parameters_to_context(m_reorder.decoder, par) < 0) {
            ReleaseReordering();
            return false;
        }
        // Only the order matters: one thread keeps the delay small, and the
        // cheapest decoding will do.
        m_reorder.decoder->thread_count = 1;
        m_reorder.decoder->skip_loop_filter = AVDISCARD_ALL;
        m_reorder.decoder->flags2 |= AV_CODEC_FLAG2_FAST;
        if (avcodec_open2(m_reorder.decoder, codec, nullptr) < 0) {
            ReleaseReordering();
            return false;
        }
        m_reorder.order.SetDelay(par->video_delay);
    }
    return m_reorder.decoder != nullptr;
}

void FFmpegFileReader::ReorderPacket(AVPacket* packet) {
    AVPacket* copy = av_packet_clone(packet);
    if (copy == nullptr) {
        return;
    }
    packet->pts = m_reorder.order.Add(copy);  // comes back on the picture it makes
    packet->dts = AV_NOPTS_VALUE;
    avcodec_send_packet(m_reorder.decoder, packet);
    ReceiveReordered();
    DeliverReordered(false);
}

void FFmpegFileReader::ReceiveReordered() {
    while (avcodec_receive_frame(m_reorder.decoder, m_reorder.frame) >= 0) {
        const std::int64_t index = m_reorder.frame->pts;
        av_frame_unref(m_reorder.frame);
        m_reorder.order.Shown(index);
    }
}

void FFmpegFileReader::DeliverReordered(bool all) {
    const std::int64_t duration = m_timeline.FrameDuration(InputTimeline::kVideo);
    while (AVPacket* packet = m_reorder.order.NextReady(all, duration)) {
        DeliverPacket(packet);
        av_packet_free(&packet);
    }
}

void FFmpegFileReader::ReleaseReordering() {
    m_reorder.order.Clear();
    avcodec_free_context(&m_reorder.decoder);
    av_frame_free(&m_reorder.frame);
}

}  // namespace telvan::application::medra

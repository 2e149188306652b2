// The time stamps an ordinary input's demuxer gave a packet, carried in the
// sample and set on the packet in the time base it goes out in. The packet
// path (straight to the muxer) and the video stream's bitstream filter (to
// the filter's input) both need it; a stamp the demuxer did not know stays
// as the packet has it.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/mathematics.h>
}

#include "MediaSourceData.h"

namespace telvan::application::medra {

// The demuxer's own stamps are usable: present, with a time base.
inline bool HasInputTiming(const telvan::media::PacketTiming& timing) {
    return timing.hasPacketTiming && timing.timeBaseNum > 0 && timing.timeBaseDen > 0;
}

inline void StampFromInputTiming(AVPacket* packet, const telvan::media::PacketTiming& timing, AVRational to) {
    const AVRational from{timing.timeBaseNum, timing.timeBaseDen};
    if (timing.packetPts != AV_NOPTS_VALUE) packet->pts = av_rescale_q(timing.packetPts, from, to);
    if (timing.packetDts != AV_NOPTS_VALUE) packet->dts = av_rescale_q(timing.packetDts, from, to);
    packet->duration = av_rescale_q(timing.packetDuration, from, to);
}

}  // namespace telvan::application::medra

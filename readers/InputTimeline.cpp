// The time line of ordinary inputs, and the picture order of raw streams with
// B frames (InputTimeline.h).
#include "InputTimeline.h"

#include <algorithm>
#include <cmath>

extern "C" {
#include <libavutil/avutil.h>
#include <libavutil/mathematics.h>
}

namespace telvan::application::medra {

namespace {

void ShiftPacket(AVPacket* packet, std::int64_t delta) {
    if (packet->dts != AV_NOPTS_VALUE) packet->dts += delta;
    if (packet->pts != AV_NOPTS_VALUE) packet->pts += delta;
}

// A stream time base as a double; a broken one (den 0) counts as 0.
double TimeBaseSeconds(const AVRational& tb) {
    return tb.den != 0 ? static_cast<double>(tb.num) / static_cast<double>(tb.den) : 0.0;
}

// Milliseconds from a double, kept inside int64 whatever a file claims.
std::int64_t TruncMs(double ms) {
    constexpr double kLimit = 9.0e15;
    if (!std::isfinite(ms)) {
        return 0;
    }
    if (ms > kLimit) {
        return static_cast<std::int64_t>(kLimit);
    }
    if (ms < -kLimit) {
        return static_cast<std::int64_t>(-kLimit);
    }
    return static_cast<std::int64_t>(std::trunc(ms));
}

}  // namespace

void InputTimeline::Start(const Stream (&streams)[kStreams], std::int64_t creationUs) {
    for (StreamClock& clock : m_clocks) {
        clock = StreamClock{};
    }
    m_shiftUs = 0;
    // The earliest first time of the streams kept becomes 0, so a file that
    // starts at 1.4 s or 100 s starts at 0 and its streams keep their offsets.
    m_startUs = AV_NOPTS_VALUE;
    for (std::size_t i = 0; i < kStreams; ++i) {
        const Stream& stream = streams[i];
        if (!stream.kept || stream.timeBase.num <= 0 || stream.timeBase.den <= 0) {
            continue;
        }
        if (stream.startTime != AV_NOPTS_VALUE) {
            const std::int64_t us = av_rescale_q(stream.startTime, stream.timeBase, AV_TIME_BASE_Q);
            if (m_startUs == AV_NOPTS_VALUE || us < m_startUs) {
                m_startUs = us;
            }
        }
        // What a packet without a duration lasts: a frame at the stream's
        // rate (25 when nobody says), or an audio frame when its size is fixed.
        std::int64_t duration = 0;
        if (i == kVideo) {
            AVRational rate = stream.frameRate;
            if (rate.num <= 0 || rate.den <= 0) {
                rate = AVRational{kDefaultFrameRate, 1};
            }
            duration = std::max<std::int64_t>(1, av_rescale_q(1, av_inv_q(rate), stream.timeBase));
        } else if (i == kAudio && stream.frameSize > 0 && stream.sampleRate > 0) {
            duration = av_rescale_q(stream.frameSize, AVRational{1, stream.sampleRate}, stream.timeBase);
        }
        m_clocks[i].frameDuration = duration;
    }
    // When the input says when it was recorded, packets carry that date plus
    // their own time; otherwise their recording time stays unknown (0).
    m_creationUs = creationUs > 0 ? creationUs : 0;
}

bool InputTimeline::Retime(AVPacket* packet, std::size_t slot, AVRational tb) {
    StreamClock& clock = m_clocks[slot];
    if (tb.num <= 0 || tb.den <= 0) {
        return false;
    }
    if (packet->duration <= 0) {
        packet->duration = clock.frameDuration;
    }
    // Raw elementary streams (.h264, .hevc) carry no times at all: frame
    // after frame at the stream's rate.
    if (packet->dts == AV_NOPTS_VALUE && packet->pts == AV_NOPTS_VALUE) {
        if (clock.nextRaw == AV_NOPTS_VALUE) {
            clock.nextRaw = m_startUs != AV_NOPTS_VALUE ? av_rescale_q(m_startUs, AV_TIME_BASE_Q, tb) : 0;
        }
        packet->dts = packet->pts = clock.nextRaw;
    }
    const std::int64_t raw = packet->dts != AV_NOPTS_VALUE ? packet->dts : packet->pts;
    clock.nextRaw = raw + std::max<std::int64_t>(packet->duration, 0);
    if (m_startUs == AV_NOPTS_VALUE) {
        // The first picture shown is at 0; its decoding may come before.
        m_startUs = av_rescale_q(packet->pts != AV_NOPTS_VALUE ? packet->pts : raw, tb, AV_TIME_BASE_Q);
    }

    bool wentBack = false;
    ShiftPacket(packet, -av_rescale_q(m_startUs - m_shiftUs, AV_TIME_BASE_Q, tb));
    std::int64_t time = packet->dts != AV_NOPTS_VALUE ? packet->dts : packet->pts;
    if (clock.lastDts != AV_NOPTS_VALUE) {
        if (time < clock.lastDts - av_rescale_q(kBackwardJumpUs, AV_TIME_BASE_Q, tb)) {
            // Time went back: everything from here on continues where this
            // stream was, the other streams with it. Jumps forward stay gaps.
            const std::int64_t delta = clock.lastDts + std::max<std::int64_t>(clock.lastDuration, 1) - time;
            m_shiftUs += av_rescale_q(delta, tb, AV_TIME_BASE_Q);
            ShiftPacket(packet, delta);
            time += delta;
            wentBack = true;
        }
        // Muxers take decoding times that only go up; audio packets follow
        // each other without overlap, or decoders hand out one time twice.
        // Presentation times alone (Matroska) go up and down with B frames:
        // the output derives the decoding times from them.
        const std::int64_t earliest =
            slot == kAudio ? clock.lastDts + std::max<std::int64_t>(clock.lastDuration, 1) : clock.lastDts + 1;
        const bool decodingTime = packet->dts != AV_NOPTS_VALUE;
        if (decodingTime && time < earliest && (slot == kAudio || time <= clock.lastDts)) {
            const std::int64_t delta = earliest - time;
            ShiftPacket(packet, delta);
            time += delta;
        }
    }
    if (packet->dts != AV_NOPTS_VALUE) {
        clock.lastDts = time;
    }
    clock.lastDuration = packet->duration;
    return wentBack;
}

InputTimeline::SampleTime InputTimeline::TimesOf(std::int64_t time, AVRational timeBase) const {
    SampleTime times;
    const double tb = TimeBaseSeconds(timeBase);
    if (time != AV_NOPTS_VALUE) {
        times.timestampMs = TruncMs(static_cast<double>(time) * tb * 1000.0);
    } else {
        times.timestampMs = TruncMs(tb * 1000.0);
    }
    // Recording time: the input's creation time plus the packet's own time,
    // whole seconds; unknown (0) without one, never a 1970 date.
    if (m_creationUs > 0) {
        const std::int64_t ms = m_creationUs / 1000 + std::max<std::int64_t>(0, times.timestampMs);
        times.recordTime = ms / 1000;
    }
    return times;
}

std::int64_t PictureOrder::Add(AVPacket* packet) {
    const std::int64_t index = m_decoded++;
    m_pending.push_back(Picture{packet, index, -1});
    return index;
}

void PictureOrder::Shown(std::int64_t decodeIndex) {
    for (Picture& picture : m_pending) {
        if (picture.decodeIndex == decodeIndex && picture.displayIndex < 0) {
            picture.displayIndex = m_displayed++;
            break;
        }
    }
}

AVPacket* PictureOrder::NextReady(bool all, std::int64_t frameDuration) {
    if (m_pending.empty()) {
        return nullptr;
    }
    const Picture& front = m_pending.front();
    if (front.displayIndex < 0 && !all && m_pending.size() < kMostWaiting) {
        return nullptr;
    }
    const std::int64_t display = front.displayIndex >= 0 ? front.displayIndex : front.decodeIndex;
    AVPacket* packet = front.packet;
    packet->dts = (front.decodeIndex - m_delay) * frameDuration;
    packet->pts = std::max(packet->dts, display * frameDuration);
    packet->duration = frameDuration;
    m_pending.pop_front();
    return packet;
}

void PictureOrder::Clear() {
    for (Picture& picture : m_pending) {
        av_packet_free(&picture.packet);
    }
    m_pending.clear();
    m_decoded = 0;
    m_displayed = 0;
    m_delay = 0;
}

}  // namespace telvan::application::medra

// Samples into packets of the file being written: time stamps, repacking,
// the audio and subtitle steps and the muxer (PacketPath.h).
#include "PacketPath.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>

#include "InputPacketTiming.h"

namespace telvan::application::medra {

using telvan::media::AudioSourceData;
using telvan::media::MediaSourceData;
using telvan::media::VideoSourceData;

namespace {

void Line(std::FILE* stream, const char* text) {
    std::fputs(text, stream);
}

// A reference to the sample's own payload block for a packet: the muxer then
// keeps the bytes (while it interleaves) without copying them, and the block
// lives until both the record and the muxer are done with it. Read-only, so a
// filter that changes bytes in place copies them first and the record's bytes
// stay as read. Null for a payload the record does not own (the muxer copies
// that one, as before).
AVBufferRef* LendPayload(const MediaSourceData& sample) {
    if (!sample.block || sample.data != sample.block.get() || sample.size <= 0) {
        return nullptr;
    }
    auto* holder = new std::shared_ptr<std::uint8_t[]>(sample.block);
    AVBufferRef* reference = av_buffer_create(
        sample.data, static_cast<std::size_t>(sample.size) + MediaSourceData::kPayloadPadding,
        [](void* opaque, std::uint8_t*) { delete static_cast<std::shared_ptr<std::uint8_t[]>*>(opaque); },
        holder, AV_BUFFER_FLAG_READONLY);
    if (reference == nullptr) {
        delete holder;
    }
    return reference;
}

}  // namespace

PacketPath::PacketPath(const OutputConfig* outputConfig, OutputFile& file, OutputStreams& streams)
    : m_outputConfig(outputConfig), m_file(file), m_streams(streams) {}

PacketPath::~PacketPath() { av_packet_free(&m_packet); }

void PacketPath::Reset() {
    m_leadingGapDone = false;
    m_earliestBeforeVideoUs = 0;
    m_counts = PacketCounts{};
    m_silence.Reset();
    for (MissingDtsGuess& guess : m_dtsGuess) {
        guess.Restart();
    }
}

void PacketPath::Drain() {
    m_streams.Video().Drain([this](AVPacket* p) { return InterleavedWrite(p); });
    m_streams.RecorderAudio().Flush([this](AVPacket* p) { return InterleavedWrite(p); });
    m_streams.PacketAudio().Flush([this](AVPacket* p) { return InterleavedWrite(p); });
}

bool PacketPath::Write(const MediaSourceData& sample) {
    const auto leftOut = [this](Outcome outcome, const char* detail) {
        m_outcome = outcome;
        m_detail = detail;
        return true;
    };
    m_outcome = Outcome::Written;
    m_detail = "";
    if (sample.size <= 0 || sample.data == nullptr) {
        return leftOut(Outcome::NotCounted, "");
    }
    // A packet the muxer refuses is left out; whether this sample's was is
    // told by the count.
    const std::size_t refusedBefore = m_counts.refused;
    const auto muxerOutcome = [this, refusedBefore, &leftOut](bool written) {
        if (written && m_counts.refused > refusedBefore) {
            leftOut(Outcome::Refused, "the muxer refused the packet");
        }
        return written;
    };
    const bool hasTiming = HasInputTiming(sample.timing);
    StreamSlot& audioSlot = m_streams.AudioSlot();
    StreamSlot& subtitleSlot = m_streams.SubtitleSlot();
    if (sample.mediaType == telvan::media::MEDIA_AUDIO && !hasTiming) {
        if (audioSlot.stream == nullptr && m_streams.IsRefusedAudio(sample)) {
            // audio that cannot be decoded is left out, the video goes on
            return leftOut(Outcome::Refused, "the audio cannot be decoded");
        }
        const auto* audio = dynamic_cast<const AudioSourceData*>(&sample);
        return audio != nullptr && muxerOutcome(WriteAudioPacket(*audio));
    }
    StreamSlot* slot = nullptr;
    switch (sample.mediaType) {
        case telvan::media::MEDIA_VIDEO:
            slot = &m_streams.Video().Slot();
            break;
        case telvan::media::MEDIA_AUDIO:
            slot = &audioSlot;
            break;
        case telvan::media::MEDIA_SUBTITLE:
            slot = &subtitleSlot;
            break;
        default:
            break;
    }
    if (slot == &subtitleSlot && slot->stream == nullptr) {
        // Subtitles of an input (the generic reader's) have no track to go
        // to: the file is made without them rather than not at all.
        if (m_streams.FirstSubtitleSkip()) {
            Line(stdout, "subtitle stream is not set.. subtitles skipped\n");
        }
        return leftOut(Outcome::Refused, "the output has no track for the input's subtitles");
    }
    if (slot == &subtitleSlot && m_streams.TextSubtitles().Stream() != nullptr) {
        const std::int64_t pts =
            sample.timing.packetPts != AV_NOPTS_VALUE ? sample.timing.packetPts : sample.timing.packetDts;
        return muxerOutcome(m_streams.TextSubtitles().WritePacket(
            sample.data, sample.size, pts, sample.timing.packetDuration,
            [this](AVPacket* p) { return InterleavedWrite(p); }));
    }
    if (slot == &audioSlot && m_streams.PacketAudio().Stream() != nullptr) {
        return muxerOutcome(m_streams.PacketAudio().WritePacket(sample.data, sample.size, sample.timing.packetPts,
                                                                sample.timing.packetDts,
                                                                [this](AVPacket* p) { return InterleavedWrite(p); }));
    }
    if (slot == &audioSlot && slot->stream == nullptr && m_streams.TimedAudioLeftOut()) {
        return leftOut(Outcome::Refused, "no decoder for the audio");  // said once on the console
    }
    if (slot == nullptr || slot->stream == nullptr) {
        return false;
    }
    if (m_packet == nullptr && (m_packet = av_packet_alloc()) == nullptr) {
        return false;
    }
    AVStream* stream = slot->stream;
    AVPacket* packet = m_packet;
    av_packet_unref(packet);
    packet->data = sample.data;
    packet->size = sample.size;
    const bool video = sample.mediaType == telvan::media::MEDIA_VIDEO;
    if (video && m_streams.Video().RepacksH264()) {
        if (!m_streams.Video().RepackH264(packet, sample)) {
            return false;
        }
    } else {
        // The muxer keeps (and the interleaver holds) a packet by reference;
        // one without a reference it would copy first.
        packet->buf = LendPayload(sample);
    }
    packet->stream_index = stream->index;
    packet->pos = -1;
    packet->flags = 0;
    packet->pts = packet->dts = AV_NOPTS_VALUE;
    packet->duration = 0;

    if (video) {
        const auto* frame = dynamic_cast<const VideoSourceData*>(&sample);
        if ((frame != nullptr && frame->frameType == 1) ||
            stream->codecpar->codec_id == AV_CODEC_ID_MJPEG) {
            packet->flags |= AV_PKT_FLAG_KEY;
        }
    } else {
        // Every audio packet and every subtitle stands on its own.
        packet->flags |= AV_PKT_FLAG_KEY;
    }

    if (video && !m_streams.Video().UnitsFit(packet->data, packet->size)) {
        // Damage, as AVI's start-code filter finds it: this packet alone goes.
        av_packet_unref(packet);
        Line(stderr, "damaged video packet.. dropped\n");
        ++m_counts.refused;
        return leftOut(Outcome::Damaged, "damaged video packet");
    }
    if (video && m_streams.Video().Filtered()) {
        if (!m_streams.Video().FilterPacket(packet, sample, [this](AVPacket* p) { return InterleavedWrite(p); })) {
            return false;
        }
        WriteSubtitleStep(sample);
        return true;
    }

    if (hasTiming) {
        StampFromInputTiming(packet, sample.timing, stream->time_base);
        CompleteDts(packet, stream, sample.mediaType);
    } else if (video) {
        m_streams.Video().StampFromCapture(packet, sample.timestampMs);
    }

    if (video) {
        // Encoded sound finished meanwhile goes first, so the muxer holds
        // back as little video as it can while it waits for the audio.
        m_streams.RecorderAudio().WriteFinished([this](AVPacket* p) { return InterleavedWrite(p); });
    }
    const std::size_t refusedBeforeOwn = m_counts.refused;
    if (!InterleavedWrite(packet)) {
        return false;
    }
    if (m_counts.refused > refusedBeforeOwn) {
        leftOut(Outcome::Refused, "the muxer refused the packet");
    }
    if (video) {
        WriteSubtitleStep(sample);
    }
    return true;
}

void PacketPath::CompleteDts(AVPacket* packet, const AVStream* stream, std::int32_t kind) {
    if (kind == telvan::media::MEDIA_VIDEO) {
        m_streams.Video().CompleteDts(packet);
        return;
    }
    if (packet->dts != AV_NOPTS_VALUE || packet->pts == AV_NOPTS_VALUE || kind < 2 || kind > 3) {
        return;
    }
    const std::int64_t dts =
        m_dtsGuess[kind - 2].Next(packet->pts, packet->duration, stream->codecpar->video_delay);
    if (dts != MissingDtsGuess::kNoTime) {
        packet->dts = dts;
    }
}

bool PacketPath::InterleavedWrite(AVPacket* packet) {
    AVFormatContext* muxer = m_file.Context();
    const AVStream* audio = m_streams.AudioSlot().stream;
    const ContainerRule* rule = FindContainerRule(m_outputConfig->outputFormat);
    if (!m_fillingSilence && audio != nullptr && packet->stream_index == audio->index && rule != nullptr &&
        rule->fillsSoundGaps) {
        m_silence.Start(m_streams.AudioSlot().stream, false);
        m_fillingSilence = true;
        const bool filled = m_silence.Fill(*packet, [this](AVPacket* p) { return InterleavedWrite(p); });
        m_fillingSilence = false;
        if (!filled) {
            av_packet_unref(packet);
            return false;
        }
    }
    if (!m_leadingGapDone && m_outputConfig->outputFormat == OUTPUT_AVI && m_streams.Video().Stream() != nullptr &&
        muxer != nullptr && packet->stream_index >= 0 &&
        static_cast<unsigned>(packet->stream_index) < muxer->nb_streams) {
        const AVStream* video = m_streams.Video().Stream();
        if (packet->stream_index != video->index) {
            // AVI takes no time before 0: the muxer moves every stream later
            // by the earliest negative time it is given (the priming of an
            // AAC track that starts before the picture).
            if (packet->dts != AV_NOPTS_VALUE) {
                const std::int64_t us =
                    av_rescale_q(packet->dts, muxer->streams[packet->stream_index]->time_base, AV_TIME_BASE_Q);
                m_earliestBeforeVideoUs = std::min(m_earliestBeforeVideoUs, us);
            }
        } else {
            m_leadingGapDone = true;
            // AVI counts frames and fills gaps with empty chunks only after its
            // first frame: video that starts after the audio would be pulled to 0
            // and run ahead of it. An empty first chunk keeps the two in sync.
            // It goes where the muxer's move brings it to 0 (not below the
            // earliest time, which would change the move), so a first frame at
            // 0 that the move takes later keeps its place too.
            const std::int64_t first = std::min<std::int64_t>(
                0, av_rescale_q_rnd(m_earliestBeforeVideoUs, AV_TIME_BASE_Q, video->time_base, AV_ROUND_UP));
            if (packet->dts != AV_NOPTS_VALUE && packet->dts > first) {
                AVPacket* empty = av_packet_alloc();
                if (empty != nullptr) {
                    empty->stream_index = packet->stream_index;
                    empty->pts = empty->dts = first;
                    av_interleaved_write_frame(muxer, empty);
                    av_packet_free(&empty);
                }
            }
        }
    }
    int result = -1;
    if (m_file.Context() != nullptr) {
        // The packet does not own its bytes: the muxer copies what it keeps.
        result = av_interleaved_write_frame(m_file.Context(), packet);
        if (result < 0) {
            std::fprintf(stderr, "av_interleaved_write_frame() failed, ret=%d\n", result);
        }
    }
    av_packet_unref(packet);
    if (result == AVERROR_INVALIDDATA || result == AVERROR(EINVAL)) {
        // The muxer refused this one packet (damaged, cut off, or a time it
        // cannot place): the file goes on without it. Only a failed write
        // of the file itself ends the file.
        const bool ioError = m_file.Context()->pb != nullptr && m_file.Context()->pb->error < 0;
        if (!ioError) {
            Line(stderr, "packet refused by the muxer.. dropped\n");
            ++m_counts.refused;
            return true;
        }
    }
    if (result >= 0) {
        ++m_counts.written;
    }
    if (result < 0) {
        Line(stderr, "interleaved_write_frame() failed\n");
        return false;
    }
    return true;
}

bool PacketPath::WriteAudioPacket(const AudioSourceData& sample) {
    // Audio time follows the video time line as it stands after the video
    // packets written so far.
    const VideoTimeline video{m_streams.Video().Stream() != nullptr, m_streams.Video().RunningPts()};
    return m_streams.RecorderAudio().WritePacket(sample, video, [this](AVPacket* p) { return InterleavedWrite(p); });
}

void PacketPath::WriteSubtitleStep(const MediaSourceData& video) {
    if (m_outputConfig->subtitleEnable && m_streams.DateTimeTrack().Stream() != nullptr) {
        m_streams.DateTimeTrack().OnVideoPacket(m_streams.Video().RunningPts(), video.time.recordTime);
    }
}

}  // namespace telvan::application::medra

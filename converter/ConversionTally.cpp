/*
 * Counts what a conversion's reader and writer do with each sample and merges both sides into one
 * ConversionReport. The reader side keeps read, dropped and passed-over counts per channel and
 * kind, plus the span of nonzero record times, and watches each channel's video clock for jumps.
 * The writer side counts written and dropped samples per channel and fills a ReportFile per output
 * file through a FileInProgress. Each side's tally is copied into the ReportBox under its mutex.
 * Build then sums both per channel and kind, joins their drop lists within the list limit, and
 * adds the input's size and the ending event.
 */
#include "ConversionTally.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include <limits>

#include "MediaSourceData.h"

namespace telvan::application::medra {

using telvan::media::MediaSourceData;

// Any media type other than video and audio is reported as REPORT_OTHER, so the result always
// picks one of the three entries of a counts array.
std::int32_t ReportKindOf(const MediaSourceData& sample) {
    switch (sample.mediaType) {
        case telvan::media::MEDIA_VIDEO:
            return REPORT_VIDEO;
        case telvan::media::MEDIA_AUDIO:
            return REPORT_AUDIO;
        default:
            return REPORT_OTHER;
    }
}

std::int64_t SampleTimeMs(const MediaSourceData& sample) {
    // FFmpeg's "no time" value; the core does not include FFmpeg for one constant.
    constexpr std::int64_t kNoTime = std::numeric_limits<std::int64_t>::min();
    const auto& timing = sample.timing;
    // Packet timing is used only when it is flagged and both time-base terms are positive. The
    // decoding stamp is preferred and the presentation stamp is the fallback; if both hold the
    // no-time value, the capture stamp timestampMs is returned.
    if (timing.hasPacketTiming && timing.timeBaseDen > 0 && timing.timeBaseNum > 0) {
        const std::int64_t stamp = timing.packetDts != kNoTime ? timing.packetDts : timing.packetPts;
        if (stamp != kNoTime) {
            // The product is formed in 128 bits so that stamp times numerator times 1000 cannot
            // overflow before the division. For example, a stamp of 180000 in a 1/90000 time base
            // gives 180000 * 1 * 1000 / 90000 = 2000 ms; the division truncates toward zero.
            const __int128 ms = static_cast<__int128>(stamp) * timing.timeBaseNum * 1000 / timing.timeBaseDen;
            return static_cast<std::int64_t>(ms);
        }
    }
    return sample.timestampMs;
}

// ---------------------------------------------------------------------------
// Reader

ReaderTally::Channel& ReaderTally::ChannelFor(std::int32_t channel) {
    auto found = m_channels.find(channel);
    if (found != m_channels.end()) {
        return found->second;
    }
    // An existing channel is always found, even past the limit. Only a new channel number arriving
    // when kChannelLimit entries exist is folded into the shared -1 entry.
    if (m_channels.size() >= kChannelLimit) {
        return m_channels[-1];
    }
    return m_channels[channel];
}

void ReaderTally::Read(const MediaSourceData& sample, std::int64_t position) {
    Channel& state = ChannelFor(sample.channel);
    const std::int32_t kind = ReportKindOf(sample);
    ++state.counts[kind].read;
    // A record time of zero means none. The first nonzero value seen becomes the run's start, and
    // every later nonzero value moves the end in arrival order, without sorting.
    const std::int64_t recordTime = sample.time.recordTime;
    if (recordTime != 0) {
        if (m_firstRecordTime == 0) {
            m_firstRecordTime = recordTime;
        }
        m_lastRecordTime = recordTime;
    }
    // Only video samples drive the clock check, so audio and other records never produce gaps or
    // change a channel's pace.
    if (kind == REPORT_VIDEO) {
        TrackClock(state, sample.channel, sample, position);
    }
}

void ReaderTally::TrackClock(Channel& state, std::int32_t channel, const MediaSourceData& sample,
                             std::int64_t position) {
    const std::int64_t now = SampleTimeMs(sample);
    // The first video sample of a channel only sets the baseline, so no gap can be reported
    // against it.
    if (!state.haveLast) {
        state.haveLast = true;
        state.lastMs = now;
        state.lastRecordTime = sample.time.recordTime;
        return;
    }
    const std::int64_t delta = now - state.lastMs;
    // A jump is a step, in either direction, of more than twice the last ordinary interval. With a
    // 40 ms pace, a step from 1000 to 1200 ms (delta 200 > 80) is recorded as a gap and the pace
    // stays 40. Until a first positive step has set intervalMs, no step counts as a jump.
    if (state.intervalMs > 0 && std::llabs(delta) > 2 * state.intervalMs) {
        const std::int64_t before = state.lastMs;
        const std::int64_t beforeTime = state.lastRecordTime;
        const std::int64_t interval = state.intervalMs;
        // The lambda captures by reference and runs at once inside Add, and only while the gap
        // list still has room.
        m_gaps.Add([&] {
            return ReportGap{.channel = channel, .position = position, .beforeMs = before, .afterMs = now,
                             .jumpMs = delta, .frameIntervalMs = interval, .beforeRecordTime = beforeTime,
                             .afterRecordTime = sample.time.recordTime};
        });
    } else if (delta > 0) {
        // The latest ordinary step is the channel's pace: recorders change
        // their frame rate with the light or on motion.
        state.intervalMs = delta;
    }
    // The baseline moves to this sample even after a jump, so the next step is measured from the
    // new clock and one jump is reported only once.
    state.lastMs = now;
    state.lastRecordTime = sample.time.recordTime;
}

// A passed-over record counts as both read and passedOver under REPORT_OTHER whatever its media
// type, so it needs no separate Read call. The position is not used.
void ReaderTally::PassedOver(std::int32_t channel, std::int64_t /*position*/) {
    ReportCounts& counts = ChannelFor(channel).counts[REPORT_OTHER];
    ++counts.read;
    ++counts.passedOver;
}

void ReaderTally::Dropped(std::int32_t channel, std::int32_t kind, std::int32_t reason, std::int64_t position,
                          const std::string& detail, bool alreadyRead) {
    // A kind outside the three report kinds is counted as REPORT_OTHER instead of indexing past
    // the counts array.
    if (kind < REPORT_VIDEO || kind > REPORT_OTHER) {
        kind = REPORT_OTHER;
    }
    ReportCounts& counts = ChannelFor(channel).counts[kind];
    // When alreadyRead is true, Read has already counted this record; when false, the read is
    // added here, so each lost record is counted as read once.
    if (!alreadyRead) {
        ++counts.read;
    }
    ++counts.dropped;
    m_drops.Add([&] {
        return ReportDrop{.channel = channel, .kind = kind, .reason = reason, .position = position, .detail = detail};
    });
}

// ---------------------------------------------------------------------------
// Writer

std::array<ReportCounts, 3>& WriterTally::ChannelFor(std::int32_t channel) {
    // The writer's channels are those the reader handed on: the reader's
    // limit bounds them too.
    return m_channels[channel];
}

void WriterTally::Written(FileInProgress& progress, const MediaSourceData& sample) {
    const std::int32_t kind = ReportKindOf(sample);
    // Written counts are kept per channel and kind, while the file's channel is simply overwritten
    // by the latest sample's channel.
    ++ChannelFor(sample.channel)[kind].written;
    ReportFile& file = progress.file;
    file.channel = sample.channel;
    switch (kind) {
        case REPORT_VIDEO:
            ++file.videoFrames;
            break;
        case REPORT_AUDIO:
            ++file.audioBlocks;
            break;
        default:
            ++file.otherRecords;
            break;
    }
    const std::int64_t recordTime = sample.time.recordTime;
    if (recordTime != 0) {
        if (file.firstRecordTime == 0) {
            file.firstRecordTime = recordTime;
        }
        file.lastRecordTime = recordTime;
    }
    const std::int64_t ms = SampleTimeMs(sample);
    // A file's span starts at its first sample, but its first video sample restarts it. With audio
    // at 900 ms and then video at 1000 ms, firstMs becomes 1000; a later video at 5000 ms gives
    // durationMs 4000.
    if (kind == REPORT_VIDEO && !progress.timedByVideo) {
        progress.timedByVideo = true;
        progress.started = true;
        progress.firstMs = ms;
    } else if (!progress.started) {
        progress.started = true;
        progress.firstMs = ms;
    }
    // Before any video, every sample extends the duration; once the span is timed by video, audio
    // and other samples leave it unchanged.
    if (kind == REPORT_VIDEO || !progress.timedByVideo) {
        file.durationMs = ms - progress.firstMs;
    }
}

// The count grows even when the drop list is full; the listed entry takes the sample's channel,
// its sourcePosition and the kind from its media type.
void WriterTally::Dropped(const MediaSourceData& sample, std::int32_t reason, const char* detail) {
    const std::int32_t kind = ReportKindOf(sample);
    ++ChannelFor(sample.channel)[kind].dropped;
    m_drops.Add([&] {
        return ReportDrop{.channel = sample.channel, .kind = kind, .reason = reason,
                          .position = sample.sourcePosition, .detail = detail};
    });
}

// The finished record is copied into the list while there is room, and is otherwise only counted.
void WriterTally::FileFinished(const ReportFile& file) {
    m_files.Add([&] { return file; });
}

// ---------------------------------------------------------------------------
// Box

void ReportBox::PutReader(const ReaderTally& tally) {
    // The copy is made before the lock is taken, so the lock covers only the pointer swap. A later
    // put replaces the earlier copy.
    auto copy = std::make_unique<ReaderTally>(tally);
    std::lock_guard<std::mutex> lock(m_mutex);
    m_reader = std::move(copy);
}

void ReportBox::PutWriter(const WriterTally& tally) {
    auto copy = std::make_unique<WriterTally>(tally);
    std::lock_guard<std::mutex> lock(m_mutex);
    m_writer = std::move(copy);
}

namespace {

// operator[] creates a default entry on first use, so the channel number is written on every call
// to keep new entries labelled.
ReportChannel& ReportChannelFor(std::map<std::int32_t, ReportChannel>& channels, std::int32_t channel) {
    ReportChannel& entry = channels[channel];
    entry.channel = channel;
    return entry;
}

// Build passes kinds 0 to 2; anything that is neither video nor audio lands in other.
ReportCounts& CountsOf(ReportChannel& channel, std::size_t kind) {
    return kind == REPORT_VIDEO ? channel.video : kind == REPORT_AUDIO ? channel.audio : channel.other;
}

}  // namespace

std::shared_ptr<ConversionReport> ReportBox::Build(const InputConfig& input, const ConverterEventInfo& end) const {
    auto report = std::make_shared<ConversionReport>();
    report->inputPath = input.filePath;
    report->inputType = input.inputType;
    std::error_code error;
    // The error_code overload turns a missing or unreadable input into size 0 instead of an
    // exception.
    const auto size = std::filesystem::file_size(std::filesystem::u8path(input.filePath), error);
    report->inputSize = error ? 0 : static_cast<std::uint64_t>(size);
    report->endEventType = end.eventType;
    report->endMessage = end.message;

    std::map<std::int32_t, ReportChannel> channels;
    // The lock is held for the rest of Build, so a concurrent put cannot replace a tally while it
    // is being read.
    std::lock_guard<std::mutex> lock(m_mutex);
    // readerFinished and writerFinished record only whether each side has put a tally; a side
    // without one contributes no counts or lists.
    if (m_reader) {
        report->readerFinished = true;
        report->firstRecordTime = m_reader->FirstRecordTime();
        report->lastRecordTime = m_reader->LastRecordTime();
        for (const auto& [number, state] : m_reader->Channels()) {
            ReportChannel& channel = ReportChannelFor(channels, number);
            for (std::size_t kind = 0; kind < 3; ++kind) {
                ReportCounts& counts = CountsOf(channel, kind);
                counts.read += state.counts[kind].read;
                counts.dropped += state.counts[kind].dropped;
                counts.passedOver += state.counts[kind].passedOver;
            }
        }
        report->drops = m_reader->Drops().entries;
        report->dropsNotListed = m_reader->Drops().notListed;
        report->gaps = m_reader->Gaps().entries;
        report->gapsNotListed = m_reader->Gaps().notListed;
    }
    if (m_writer) {
        report->writerFinished = true;
        for (const auto& [number, counts] : m_writer->Channels()) {
            ReportChannel& channel = ReportChannelFor(channels, number);
            for (std::size_t kind = 0; kind < 3; ++kind) {
                ReportCounts& merged = CountsOf(channel, kind);
                merged.written += counts[kind].written;
                // Dropped becomes the sum of the reader's and the writer's drops for the same
                // channel and kind.
                merged.dropped += counts[kind].dropped;
            }
        }
        // The writer's drops follow the reader's in one list and share its kListLimit. Each drop
        // that does not fit adds to dropsNotListed, as do the writer's own unlisted drops.
        for (const ReportDrop& drop : m_writer->Drops().entries) {
            if (report->drops.size() < ConversionReport::kListLimit) {
                report->drops.push_back(drop);
            } else {
                ++report->dropsNotListed;
            }
        }
        report->dropsNotListed += m_writer->Drops().notListed;
        report->files = m_writer->Files().entries;
        report->filesNotListed = m_writer->Files().notListed;
    }
    // std::map iterates in ascending channel number, so report channels come out sorted, with the
    // -1 overflow entry ahead of every nonnegative channel.
    for (auto& entry : channels) {
        report->channels.push_back(entry.second);
    }
    return report;
}

}  // namespace telvan::application::medra

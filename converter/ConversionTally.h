// The counts behind a conversion's integrity record (MedraReport.h).
//
// The reader and the writer each own a tally and count into it on their own
// thread with plain increments: no lock and no allocation per record (a map
// node is made once per channel, a list entry only for a loss or a clock jump,
// and the lists stop growing at their limit). Each side hands its tally to the
// job's ReportBox once, when it has finished (or has failed); the job merges
// the two when the conversion ends and hands the record over with the event
// that ends it.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "MedraConverter.h"

namespace telvan::media {
struct MediaSourceData;
}

namespace telvan::application::medra {

// The report's kind of a sample (REPORT_VIDEO, REPORT_AUDIO or REPORT_OTHER).
std::int32_t ReportKindOf(const telvan::media::MediaSourceData& sample);
// A sample's capture time in milliseconds: its packet time when it has one
// (decoding order, so reordered frames do not look like jumps), else its
// capture stamp.
std::int64_t SampleTimeMs(const telvan::media::MediaSourceData& sample);

// A list that keeps its first ConversionReport::kListLimit entries and counts
// the rest.
template <typename Entry>
struct BoundedList {
    std::vector<Entry> entries;
    std::uint64_t notListed = 0;
    // False when the entry was only counted; `make` is called only to keep one.
    template <typename Make>
    void Add(Make&& make) {
        if (entries.size() < ConversionReport::kListLimit) {
            entries.push_back(make());
        } else {
            ++notListed;
        }
    }
};

// What a reader saw. Used on the reader's thread (or strand) alone.
class ReaderTally {
public:
    // Beyond this many channels, records of a new channel count under -1:
    // garbage channel numbers must not grow the map without bound.
    static constexpr std::size_t kChannelLimit = 256;

    // A record found in the input, before it is handed on.
    void Read(const telvan::media::MediaSourceData& sample, std::int64_t position);
    // A record read whole that is not handed on by design (metadata).
    void PassedOver(std::int32_t channel, std::int64_t position);
    // A record lost; `kind` is a ReportStreamKind. A record that was never
    // counted as read (its header was unreadable) counts as read here too, so
    // the channel's balance holds.
    void Dropped(std::int32_t channel, std::int32_t kind, std::int32_t reason, std::int64_t position,
                 const std::string& detail, bool alreadyRead);

    struct Channel {
        std::array<ReportCounts, 3> counts{};
        // Clock jump tracking (video only).
        bool haveLast = false;
        std::int64_t lastMs = 0;
        std::int64_t lastRecordTime = 0;
        std::int64_t intervalMs = 0;
    };
    const std::map<std::int32_t, Channel>& Channels() const { return m_channels; }
    const BoundedList<ReportDrop>& Drops() const { return m_drops; }
    const BoundedList<ReportGap>& Gaps() const { return m_gaps; }
    std::int64_t FirstRecordTime() const { return m_firstRecordTime; }
    std::int64_t LastRecordTime() const { return m_lastRecordTime; }

private:
    Channel& ChannelFor(std::int32_t channel);
    void TrackClock(Channel& state, std::int32_t channel, const telvan::media::MediaSourceData& sample,
                    std::int64_t position);

    std::map<std::int32_t, Channel> m_channels;
    BoundedList<ReportDrop> m_drops;
    BoundedList<ReportGap> m_gaps;
    std::int64_t m_firstRecordTime = 0;
    std::int64_t m_lastRecordTime = 0;
};

// One output file while it is written: its record and where its span begins.
struct FileInProgress {
    ReportFile file;
    std::int64_t firstMs = 0;
    bool started = false;        // a sample is in it
    bool timedByVideo = false;   // its span runs on its video (sound may start before the picture)
};

// What the writer did. Used on the writer's thread alone.
class WriterTally {
public:
    // A sample written into `file`.
    void Written(FileInProgress& file, const telvan::media::MediaSourceData& sample);
    void Dropped(const telvan::media::MediaSourceData& sample, std::int32_t reason, const char* detail);
    // A file finished (its trailer written or attempted).
    void FileFinished(const ReportFile& file);

    const std::map<std::int32_t, std::array<ReportCounts, 3>>& Channels() const { return m_channels; }
    const BoundedList<ReportDrop>& Drops() const { return m_drops; }
    const BoundedList<ReportFile>& Files() const { return m_files; }

private:
    std::array<ReportCounts, 3>& ChannelFor(std::int32_t channel);

    std::map<std::int32_t, std::array<ReportCounts, 3>> m_channels;
    BoundedList<ReportDrop> m_drops;
    BoundedList<ReportFile> m_files;
};

// The job's meeting point of the two tallies of one run. Each side puts its
// tally once it is done (a later put replaces an earlier one); the job builds
// the record when the conversion ends. One lock per put and per build.
class ReportBox {
public:
    void PutReader(const ReaderTally& tally);
    void PutWriter(const WriterTally& tally);
    // The record for `input`, ended by `end`.
    std::shared_ptr<ConversionReport> Build(const InputConfig& input, const ConverterEventInfo& end) const;

private:
    mutable std::mutex m_mutex;
    std::unique_ptr<ReaderTally> m_reader;
    std::unique_ptr<WriterTally> m_writer;
};

}  // namespace telvan::application::medra

// The integrity record of one conversion, part of the public interface of the
// telvan-medra-converter library (included by MedraConverter.h).
//
// It arrives with the event that ends the conversion (ConverterEventInfo::
// report on EVENT_COMPLETE, a failure or a refusal), and says what was read from the input,
// what went into which output file, what was left out and why, and where the
// recorder's clock jumps. Its numbers can be checked: for each channel and
// each kind of record,
//     read == written + dropped + passedOver
// where passedOver counts records that no output carries by design (a
// recording's metadata) and dropped counts those lost (damaged, cut off, or
// refused by the output), each of which is listed in `drops` with its byte
// position in the input, up to kListLimit entries.
//
// Header only: nothing here is exported from the library.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace telvan::application::medra {

// Kinds of record a channel carries (ReportDrop::kind, ReportGap).
enum ReportStreamKind : std::int32_t {
    REPORT_VIDEO = 0,
    REPORT_AUDIO = 1,
    REPORT_OTHER = 2,  // metadata, subtitles, anything neither video nor audio
};

// Why a record or packet was lost (ReportDrop::reason).
enum ReportDropReason : std::int32_t {
    // Unreadable: a header or payload that does not hold together. Reading
    // went on at the next whole record.
    DROP_DAMAGED = 1,
    // The input ends inside it.
    DROP_CUT_OFF = 2,
    // Read whole, but the output could not take it (a codec the container
    // cannot carry, samples without a key frame to start a file with, a
    // packet the muxer rejected).
    DROP_REFUSED = 3,
};

// Counts of one kind of record on one channel.
struct ReportCounts {
    std::uint64_t read = 0;        // records of this kind found in the input
    std::uint64_t written = 0;     // went into an output file
    std::uint64_t dropped = 0;     // lost; each one is in ConversionReport::drops (up to the limit)
    std::uint64_t passedOver = 0;  // carried by no output by design (metadata)
};

struct ReportChannel {
    // The recorder's channel number; -1 gathers damaged stretches of the
    // input whose channel could not be read.
    std::int32_t channel = 0;
    ReportCounts video;
    ReportCounts audio;
    ReportCounts other;
};

// One lost record or packet.
struct ReportDrop {
    std::int32_t channel = -1;           // -1: not known (the header itself was damaged)
    std::int32_t kind = REPORT_OTHER;    // a ReportStreamKind value
    std::int32_t reason = DROP_DAMAGED;  // a ReportDropReason value
    std::int64_t position = -1;          // byte offset in the input where it starts; -1 not known
    std::string detail;                  // English text saying what was wrong; may be empty
};

// A jump of the recorder's clock between two consecutive video records of a
// channel by more than two frame intervals: a gap in the recording (forward)
// or a clock set back (backward, negative jumpMs).
struct ReportGap {
    std::int32_t channel = 0;
    std::int64_t position = -1;        // byte offset of the record after the jump
    std::int64_t beforeMs = 0;         // capture time of the record before, milliseconds
    std::int64_t afterMs = 0;          // capture time of the record after
    std::int64_t jumpMs = 0;           // afterMs - beforeMs
    std::int64_t frameIntervalMs = 0;  // the interval the channel ran at before the jump
    std::int64_t beforeRecordTime = 0;  // recording time (seconds since 1970) before; 0 not known
    std::int64_t afterRecordTime = 0;   // and after
};

// One output file as it was finished.
struct ReportFile {
    std::string path;
    std::int32_t channel = 0;
    std::uint64_t videoFrames = 0;   // video records written into it
    std::uint64_t audioBlocks = 0;   // audio records written into it (before any re-encoding)
    std::uint64_t otherRecords = 0;  // subtitles of the input written into it
    // Recording time (seconds since 1970, the recorder's wall clock) of its
    // first and last record; 0 when the input carries none.
    std::int64_t firstRecordTime = 0;
    std::int64_t lastRecordTime = 0;
    // From its first record's capture time to its last record's, milliseconds.
    std::int64_t durationMs = 0;
};

struct ConversionReport {
    // Longest list kept of drops, gaps and files; the rest are only counted.
    static constexpr std::size_t kListLimit = 1000;

    std::string inputPath;
    std::uint64_t inputSize = 0;
    std::int32_t inputType = 0;  // the InputType the reader was chosen by
    // Recording time of the input's first and last record (seconds since
    // 1970); 0 when the input carries none.
    std::int64_t firstRecordTime = 0;
    std::int64_t lastRecordTime = 0;

    std::vector<ReportChannel> channels;  // by channel number
    std::vector<ReportFile> files;        // in the order they were finished
    std::uint64_t filesNotListed = 0;
    std::vector<ReportDrop> drops;        // in the order they were found
    std::uint64_t dropsNotListed = 0;
    std::vector<ReportGap> gaps;
    std::uint64_t gapsNotListed = 0;

    // Whether the reader and the writer had finished when the conversion
    // ended. A side that had not (the other one failed first, or a refusal
    // came before anything was read) contributes no counts, and the balance
    // above cannot be expected to hold.
    bool readerFinished = false;
    bool writerFinished = false;

    // The event that ends the conversion and carries this record.
    std::int32_t endEventType = 0;
    std::string endMessage;
};

}  // namespace telvan::application::medra

// What the Kel and Rvf readers share (RecorderFileReader.h).
#include "RecorderFileReader.h"

#include "MediaSourceData.h"

#include <chrono>

#include "Files.h"

namespace telvan::application::medra {

void RecorderFileReader::Setup(const InputConfig& config, const EventTarget& target) {
    m_inputPath = config.filePath;
    m_inputType = config.inputType;
    m_eventTarget = target;
}

void RecorderFileReader::SetWriter(std::shared_ptr<IMedraWriter> writer) { m_writer = std::move(writer); }

// Replaces the gate with a fresh one, so a range set again starts over: before the range, with no
// bounds placed and no channels known.
void RecorderFileReader::SetRange(const RangeBound& from, const RangeBound& to) { m_range = RangeGate(from, to); }

// Wall-clock time since the epoch in 100 ns ticks (a ratio of 1/10,000,000 seconds), the same unit
// the range uses.
std::int64_t RecorderFileReader::Now100ns() {
    using Ticks = std::chrono::duration<std::int64_t, std::ratio<1, 10000000>>;
    return std::chrono::duration_cast<Ticks>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::filesystem::path RecorderFileReader::InputPath() const {
    return platform::PathFromUtf8(m_inputPath);
}

// Inserts a comma every three digits, counting from the right: for 1234567, at is 7, giving
// "1234,567", then 4, giving "1,234,567"; at 1 the loop stops.
std::string RecorderFileReader::GroupedNumber(std::uint64_t value) {
    std::string digits = std::to_string(value);
    for (std::size_t at = digits.size(); at > 3; at -= 3) {
        digits.insert(at - 3, 1, ',');
    }
    return digits;
}

// The sample is counted as read before the writer sees it, so a refused sample appears both as
// read and as dropped.
bool RecorderFileReader::HandOver(telvan::media::MediaSourceData& sample, std::int64_t position) {
    sample.sourcePosition = position;
    m_tally.Read(sample, position);
    const bool video = sample.mediaType == telvan::media::MEDIA_VIDEO;
    const bool taken = video ? m_writer->WriteVideo(sample) : m_writer->WriteAudio(sample);
    if (!taken) {
        m_tally.Dropped(sample.channel, ReportKindOf(sample), DROP_REFUSED, position,
                        video ? "the output took no such video" : "the output took no such audio", true);
    } else if (sample.size <= 0) {
        // Handed on for its time, but nothing of it can be written.
        m_tally.Dropped(sample.channel, ReportKindOf(sample), DROP_DAMAGED, position, "the record carries no payload",
                        true);
    }
    return taken;
}

void RecorderFileReader::PublishTally() {
    if (m_eventTarget.report) {
        m_eventTarget.report->PutReader(m_tally);
    }
}

// The tally is published before anything else. When the writer takes the failure as its end of
// stream, no event is posted here; otherwise, or with no writer, the failure is posted on
// m_strand.
void RecorderFileReader::EndWithFailure(const ConverterEventInfo& failure) {
    PublishTally();
    if (m_writer && m_writer->WriteEndOfStreamAfterFailure(failure)) {
        return;
    }
    PostEvent(m_strand, m_eventTarget, failure);
}

void RecorderFileReader::EndInput(const ConverterEventInfo* nothingWritten) {
    PublishTally();
    // An active range that never took a picture overrides nothingWritten.
    if (m_range.Active() && !m_range.TookPicture()) {
        // No file: the range fell before, after or between what was recorded.
        ConverterEventInfo failure(EVENT_READ_FAILED);
        failure.sourcePath = m_inputPath;
        failure.filePath = m_inputPath;
        failure.message = m_range.NothingRecordedMessage();
        m_writer->WriteEndOfStreamUnlessEmpty(failure);
    } else if (nothingWritten != nullptr) {
        m_writer->WriteEndOfStreamUnlessEmpty(*nothingWritten);
    } else {
        m_writer->WriteEndOfStream();
    }
}

}  // namespace telvan::application::medra

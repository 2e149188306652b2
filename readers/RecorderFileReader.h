// What the readers of recorder files (Kel, Rvf and vk) have in common: the
// input they were set up with, the writer they hand samples to, the strand
// their events go out on, and the clock and path forms they use. Each reads
// with asynchronous positioned reads and has no thread of its own.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "ConversionTally.h"
#include "EventTarget.h"
#include "IMedraConveterCallback.h"
#include "IMedraReader.h"
#include "IMedraWriter.h"
#include "RangeGate.h"

namespace telvan::application::medra {

class RecorderFileReader : public IMedraReader, public IMedraConveterCallback {
public:
    explicit RecorderFileReader(boost::asio::io_context& service) : IMedraConveterCallback(service) {}
    RecorderFileReader(const RecorderFileReader&) = delete;
    RecorderFileReader& operator=(const RecorderFileReader&) = delete;

    // Called by the job before Start.
    void Setup(const InputConfig& config, const EventTarget& target) override;
    void SetWriter(std::shared_ptr<IMedraWriter> writer) override;
    void SetRange(const RangeBound& from, const RangeBound& to) override;

protected:
    // The system clock in 100 ns units, for the pacing of progress events.
    static std::int64_t Now100ns();
    // The input's path: UTF-8 text inside the library.
    std::filesystem::path InputPath() const;
    // A byte count or offset as people read it in a message: 265,304.
    static std::string GroupedNumber(std::uint64_t value);
    // Ends reading with a failure after everything read before it is written
    // and its files closed; the writer posts the failure then. A writer that
    // no longer takes samples (stopped) leaves the report to the reader.
    void EndWithFailure(const ConverterEventInfo& failure);
    // Ends the input; with a time range, a run that took no picture of it
    // ends with "nothing recorded between A and B" instead of an empty file.
    // `nothingWritten`, when given, is the failure otherwise, should no file
    // result (the writer has one of its own).
    void EndInput(const ConverterEventInfo* nothingWritten = nullptr);
    // Counts `sample` (found at byte `position`) as read and hands it to the
    // writer; a sample the writer refuses is counted as lost. False then.
    bool HandOver(telvan::media::MediaSourceData& sample, std::int64_t position);
    // Leaves the counts with the job for the integrity record. Called before
    // the input is ended in any way (the end marker, a failure, a refusal).
    void PublishTally();

    std::string m_inputPath;
    std::int32_t m_inputType = 0;
    EventTarget m_eventTarget;
    std::shared_ptr<IMedraWriter> m_writer;
    RangeGate m_range;  // the time range asked for; read by the read chain only
    ReaderTally m_tally;  // the read chain's own: one read at a time touches it
};

}  // namespace telvan::application::medra

// Reads one Rvf or vk recording, DVR or NVR layout as the input type says,
// with asynchronous positioned reads on the shared I/O service. It finds the
// records by their start codes, skipping whatever lies between them, and hands
// every video or audio record to the writer as a sample. It has no thread:
// each step runs in the completion of the read before it (or in the writer's
// call once it has room again), so one read at most is in flight.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include <boost/system/error_code.hpp>

#include "AsyncFileContext.h"
#include "MediaSourceData.h"
#include "RecorderFileReader.h"
#include "RecorderKindRecognition.h"
#include "RvfFormat.h"

namespace telvan::application::medra {

class RvfMedraReader : public RecorderFileReader, public std::enable_shared_from_this<RvfMedraReader> {
public:
    // Searches read this much at a time and examine it in memory.
    static constexpr std::size_t kSearchBlockSize = 65536;
    // Invalid records whose console line is written; the rest are counted in
    // one summary line at the end, so a wrong kind does not flood the console.
    static constexpr std::uint64_t kRejectionLinesShown = 5;

    explicit RvfMedraReader(boost::asio::io_context& service);

    void Start() override;
    void Stop() override;
    void Pause() override;
    void Resume() override;

    // Recording time of the last NVR video record any reader has seen; it
    // feeds only the diagnostic line written when recording time runs back.
    static std::uint64_t LastNvrVideoTime();
    static void ResetLastNvrVideoTime();

private:
    // Who owns the read chain. Only a chain parked by a pause may be restarted,
    // and only by whoever moves it from Parked to Running.
    enum ChainState : int { CHAIN_IDLE, CHAIN_RUNNING, CHAIN_PARKED, CHAIN_DONE };

    using Step = void (RvfMedraReader::*)(const boost::system::error_code&, std::size_t);

    // Reads count bytes at position, or finishes when position is at the end.
    void Issue(std::uint64_t position, std::size_t count, Step next);
    // The step that reads from m_position in the current mode.
    void Continue();

    // Before the first record: the kind recognised from the file's first
    // records. It settles the layout of an input of kind "recognise it", and
    // names the kind the file looks like should the layout asked for give
    // nothing (RecorderKindRecognition.h).
    void ReadRecognitionPrefix();
    void OnRecognitionPrefix(const boost::system::error_code& error, std::size_t transferred);
    void OnRecognised(const RvfRecognition& recognition);
    void FailUnrecognised();
    // What ends the conversion should the whole input give no output file.
    ConverterEventInfo NothingWritten() const;
    void NoteRejection(const char* line);
    void WriteRejectionSummary();

    void ReadDvrHeader();
    void OnDvrHeader(const boost::system::error_code& error, std::size_t transferred);
    void OnDvrPayload(const boost::system::error_code& error, std::size_t transferred);
    // A DVR record starts here: a start code of the file's order, a video or
    // audio id, and a length that covers at least the header.
    std::optional<RvfStartCode> DvrRecordAt(RvfBytes bytes) const;

    void ReadNvrStartCode();
    void OnNvrStartCode(const boost::system::error_code& error, std::size_t transferred);
    void OnNvrHeader(const boost::system::error_code& error, std::size_t transferred);
    void OnNvrPayload(const boost::system::error_code& error, std::size_t transferred);
    void NoteNvrVideoTime(std::uint32_t recordTime);

    // A length is one damaged field away from skipping intact records, or
    // from ending the file early: before a record's payload is read, its end
    // must land on a start code or the end of the file. One that does not is
    // suspect, and is dropped when a record starts inside the span it claims
    // (or, past the end of the file, anywhere after it).
    void CheckRecordEnd();
    bool StartCodeAt(RvfBytes bytes) const;
    // Searches from just after the suspect record's start code.
    void StartSuspectSearch();
    // Nothing that could be a record starts inside the suspect span: its
    // length is believed, unless it runs past the end of the file.
    void ResolveSuspect();
    void ReadPayload();
    // The record in hand lies outside the time range (or ends it): the chain
    // has moved on without reading its payload.
    bool PassedOverByRange();
    std::uint64_t PaddedLength() const;  // bytes from the record's start to the next one
    std::uint64_t DataLength() const;    // L: header and payload

    // Resynchronisation: examines every position from `from` on, one after
    // the other, as a one-byte-step search would, but from blocks read ahead.
    void StartSearch(std::uint64_t from);
    void ReadSearchBlock();
    void OnSearchBlock(const boost::system::error_code& error, std::size_t transferred);
    enum class Probe { No, Yes, NeedMore };
    // A record's length and the bytes it occupies (with the DVR's padding).
    struct Span {
        std::uint64_t data = 0;
        std::uint64_t padded = 0;
    };
    // What the search makes of the bytes from one position to the end of
    // its block; `span` is set for a record found in a suspect's span.
    Probe ProbeAt(RvfBytes bytes, Span& span) const;
    // A record inside a suspect's span counts only when it is whole itself:
    // its end lands on a start code or the end of the file. Payload bytes
    // can look like a header (H.264 slices, G.726 blocks); they rarely make
    // one whose length leads to the next record.
    void ConfirmCandidate(std::uint64_t at, Span span);
    // Whether the span from `start` ends on a start code or the end of the
    // file; the answer goes to the record in hand or to a candidate.
    void CheckEnd(std::uint64_t start, Span span, bool candidate);
    void OnEnd(const boost::system::error_code& error, std::size_t transferred);
    void EndChecked(bool whole);
    void DropSuspect();
    void RejectCandidate();

    // Hands the pending sample to the writer once it has room, then moves on.
    void Deliver();
    void DeliverNow();
    void AfterSample();

    // Completion of a read: false when it ended the chain (end of file,
    // failure) or parked it (stop flag).
    // `insideRecord`: a record's start code has been seen, so a file that
    // ends within the read ends inside that record.
    bool Completed(const boost::system::error_code& error, std::size_t transferred,
                   std::size_t expected, bool stopCheck, bool insideRecord);
    // A read of a header at `m_position` came back short: the file ends
    // there, inside a record when the bytes left open one.
    void EndInHeader(std::size_t transferred);
    bool ParkIfStopped();
    void ReportProgress();
    void Finish();
    // The file ends inside the record at m_recordStart: what came before is
    // converted, and the user is told where the file ends.
    // `streamId` names the record cut off when its header was not read
    // whole (-1: the record in hand).
    void FailCutOff(std::int32_t streamId = -1);
    // Counts the record at m_recordStart as lost for the integrity record.
    void NoteRecordLost(std::int32_t reason, const std::string& detail, std::int32_t streamId = -1);
    // Counts the bytes from m_garbageFrom to `end`, which open no record, as
    // one damaged stretch, if a search started at such bytes.
    void NoteGarbageEnd(std::uint64_t end);
    void FailRead(const boost::system::error_code& error);
    void FailOpen();
    void Raise(std::int32_t eventType, std::uint64_t readCount = 0);
    bool IsDvr() const;

    std::atomic<std::int64_t> m_lastProgressTime{0};
    std::atomic<std::uint64_t> m_lastProgressPosition{0};
    AsyncFileContext m_channel;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_chain{CHAIN_IDLE};
    RvfByteOrder m_order = RvfByteOrder::Unknown;
    // The input type whose layout is read: the one set up, or the one
    // recognised for "recognise it". Set by Start, before the chain runs.
    std::int32_t m_layoutType = 0;
    bool m_recognitionDone = false;
    RvfRecognition m_recognition;
    std::unique_ptr<AsyncFileContext> m_prefixFile;  // while the first bytes are read
    std::uint64_t m_delivered = 0;  // samples handed to the writer
    std::uint64_t m_rejected = 0;   // invalid records met

    // Owned by the step that holds the chain.
    std::atomic<std::uint64_t> m_position{0};  // start of the record or search step at hand
    std::uint64_t m_size = 0;
    bool m_searching = false;
    bool m_suspect = false;             // the search decides about the record at m_recordStart
    std::uint64_t m_recordStart = 0;    // the record in hand
    std::int64_t m_garbageFrom = -1;    // the search at hand began at bytes that open no record
    std::uint64_t m_landingRead = 0;    // bytes read where it (or a candidate) ends
    bool m_checkingCandidate = false;   // whose end is being checked
    std::uint64_t m_recordsConverted = 0;
    std::uint8_t m_header[rvf::kDvrHeaderSize] = {};
    RvfDvrHeader m_dvr;
    std::int64_t m_timestampMs = 0;  // of the record whose payload is being read
    RvfNvrHeader m_nvr;
    std::size_t m_payloadRead = 0;  // bytes of the payload read (DVR: with padding)
    telvan::media::VideoSourceData m_video;
    telvan::media::AudioSourceData m_audio;
    telvan::media::MediaSourceData* m_pending = nullptr;
    std::vector<std::uint8_t> m_assembly;  // prefix + payload of DVR key frames
};

}  // namespace telvan::application::medra

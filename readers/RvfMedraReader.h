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
    // Ends the input with a failure, after what was read has been written.
    void EndWithFailure(const ConverterEventInfo& info);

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

    // Resynchronisation: examines every position from `from` on, one after
    // the other, as a one-byte-step search would, but from blocks read ahead.
    void StartSearch(std::uint64_t from);
    void ReadSearchBlock();
    void OnSearchBlock(const boost::system::error_code& error, std::size_t transferred);

    // Hands the pending sample to the writer once it has room, then moves on.
    void Deliver();
    void DeliverNow();
    void AfterSample();

    // Completion of a read: false when it ended the chain (end of file,
    // failure) or parked it (stop flag).
    bool Completed(const boost::system::error_code& error, std::size_t transferred,
                   std::size_t expected, bool stopCheck);
    bool ParkIfStopped();
    void ReportProgress();
    void Finish();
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
    std::uint8_t m_header[rvf::kDvrHeaderSize] = {};
    RvfDvrHeader m_dvr;
    std::int64_t m_timestampMs = 0;  // of the DVR record whose payload is being read
    RvfNvrHeader m_nvr;
    std::size_t m_payloadRead = 0;  // bytes of the payload read (DVR: with padding)
    telvan::media::VideoSourceData m_video;
    telvan::media::AudioSourceData m_audio;
    telvan::media::MediaSourceData* m_pending = nullptr;
    std::vector<std::uint8_t> m_assembly;  // prefix + payload of DVR key frames
};

}  // namespace telvan::application::medra

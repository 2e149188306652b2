/*
 * Converts one Rvf or vk file by running a chain of asynchronous positioned reads on m_channel.
 * Each step issues exactly one read, and its completion handler, an On... member, checks the bytes
 * and issues the next step, so at most one read is pending at a time. Continue picks the next
 * step: recognition, a byte search after a miss, or the DVR or NVR record path. A decoded record
 * becomes a video or audio sample whose bytes stay in the channel's buffer or m_assembly; Deliver
 * hands it to the writer before the next read. Start, Pause, Resume and Stop coordinate with the
 * chain through the atomic m_chain state (idle, running, parked, done) and the m_stop flag, which
 * the chain checks between steps. Finish, FailCutOff and FailRead end the input.
 */
#include "RvfMedraReader.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>

#include <boost/asio/error.hpp>

namespace telvan::application::medra {

using namespace telvan::media;

namespace {

constexpr std::size_t kChannelBuffer = 102400;
// Progress goes out only when more than this many milliseconds have passed since the last progress
// event.
constexpr std::int64_t kProgressIntervalMs = 1000;

// Recording time of the last NVR video record of any reader in the process.
std::atomic<std::uint64_t> g_lastNvrVideoTime{0};

// The debugger output of this platform: one whole line on standard error.
void WriteDebuggerLine(const char* text) {
    std::fputs(text, stderr);
    std::fputc('\n', stderr);
    // Flushing makes the line appear at once, even when standard error is buffered.
    std::fflush(stderr);
}

}  // namespace

// The channel runs its reads on the same io_context as the reader's events.
RvfMedraReader::RvfMedraReader(boost::asio::io_context& service)
    : RecorderFileReader(service), m_channel(service, kChannelBuffer) {}

// This value is shared by every reader in the process. Zero means no NVR video record has been
// seen yet, and NoteNvrVideoTime then skips its comparison.
std::uint64_t RvfMedraReader::LastNvrVideoTime() { return g_lastNvrVideoTime.load(); }
void RvfMedraReader::ResetLastNvrVideoTime() { g_lastNvrVideoTime.store(0); }

// The layout follows m_layoutType, which Start copies from the configured input type.
bool RvfMedraReader::IsDvr() const { return IsRvfDvrType(m_layoutType); }

void RvfMedraReader::Start() {
    int expected = CHAIN_IDLE;
    // A reader runs one read sequence only: a second Start, or a Start after the chain is done,
    // finds the state is not idle and returns.
    if (!m_chain.compare_exchange_strong(expected, CHAIN_RUNNING)) {
        return;  // one read sequence per reader
    }
    // Without a writer, the chain is marked done and only the failure event is posted; no tally is
    // published.
    if (!m_writer) {
        m_chain.store(CHAIN_DONE);
        PostEvent(m_strand, m_eventTarget,
                  ConverterEventInfo(EVENT_READ_FAILED, "No writer to receive the samples",
                                     m_inputPath, 0, 0, 0));
        return;
    }
    if (!m_channel.Open(InputPath())) {
        m_chain.store(CHAIN_DONE);
        FailOpen();
        return;
    }
    // m_size bounds every read: Issue finishes instead of reading at or past it.
    m_size = m_channel.FileSize();
    m_layoutType = m_inputType;
    m_position.store(0);
    // Sets the progress baseline, so the first progress event comes after one interval and counts
    // bytes from offset 0.
    m_lastProgressTime.store(Now100ns());
    m_lastProgressPosition.store(0);
    Continue();
}

// Sets the flag only. A pending read completes first, and the chain parks at its next check.
void RvfMedraReader::Stop() { m_stop.exchange(true); }

void RvfMedraReader::Pause() {
    // A channel that is not open means Start never opened the file, so the call reports the open
    // failure instead.
    if (!m_channel.IsOpen()) {
        FailOpen();
        return;
    }
    m_stop.exchange(true);
}

void RvfMedraReader::Resume() {
    if (!m_channel.IsOpen()) {
        FailOpen();
        return;
    }
    m_stop.exchange(false);
    // Moves the progress baseline to now, so the paused time neither triggers an early event nor
    // changes the byte count.
    m_lastProgressTime.store(Now100ns());
    m_lastProgressPosition.store(m_position.load());
    // Only a chain parked by a pause is restarted; one whose read is still
    // pending sees the cleared flag and goes on by itself.
    int expected = CHAIN_PARKED;
    if (m_chain.compare_exchange_strong(expected, CHAIN_RUNNING)) {
        Continue();
    }
}

// ---- steps ------------------------------------------------------------------

void RvfMedraReader::Issue(std::uint64_t position, std::size_t count, Step next) {
    // Reaching the end of the file is the normal way to finish; no read is issued there.
    if (position >= m_size) {
        Finish();
        return;
    }
    // Holding a shared pointer keeps the reader alive while the read is pending, so the reader
    // must be owned by a shared_ptr.
    auto self = shared_from_this();
    m_channel.ReadAt(position, count,
                     [self, next](const boost::system::error_code& error, std::size_t n) {
                         ((*self).*next)(error, n);
                     });
}

void RvfMedraReader::Continue() {
    // Recognition must finish before any record is read; a pending byte search comes before the
    // layout's own step.
    if (!m_recognitionDone) {
        ReadRecognitionPrefix();
    } else if (m_searching) {
        ReadSearchBlock();
    } else if (IsDvr()) {
        ReadDvrHeader();
    } else {
        ReadNvrStartCode();
    }
}

bool RvfMedraReader::Completed(const boost::system::error_code& error, std::size_t transferred,
                               std::size_t expected, bool stopCheck, bool insideRecord) {
    // A short read means the file ended. Inside a record, for example 3,000 of 5,000 payload
    // bytes, the record is cut off; between records, the read simply ends.
    if (error == boost::asio::error::eof || (!error && transferred < expected)) {
        // The file ends inside what was asked for: what came before is all.
        if (insideRecord) {
            FailCutOff();
        } else {
            Finish();
        }
        return false;
    }
    if (error) {
        FailRead(error);
        return false;
    }
    // Returns true only when all expected bytes arrived and no stop is pending. Payload reads pass
    // false, so a record whose payload has been read is always delivered before the chain can
    // park.
    return !(stopCheck && ParkIfStopped());
}

void RvfMedraReader::EndInHeader(std::size_t transferred) {
    // Sets the position a cut-off report will name: the start of these leftover bytes.
    m_recordStart = m_position.load();
    const RvfBytes left(m_channel.Data(), transferred);
    // Leftover bytes that begin with a video or audio start code mean the file stops inside that
    // record's header.
    if (transferred >= rvf::kStartCodeSize) {
        const auto start = FindRvfStartCode(left, m_order);
        if (start && (IsRvfVideoId(start->streamId) || IsRvfAudioId(start->streamId))) {
            FailCutOff(start->streamId);
            return;
        }
    }
    Finish();  // a few bytes that open no record
}

bool RvfMedraReader::ParkIfStopped() {
    if (!m_stop.load()) {
        return false;
    }
    // Raises the stopped event, then parks. Re-checking the flag after parking covers a Resume
    // that cleared it while the chain was still running, since Resume's own swap from parked would
    // then have failed.
    Raise(EVENT_STOPPED);
    m_chain.store(CHAIN_PARKED);
    if (m_stop.load()) {
        return true;  // Resume restarts the chain at m_position
    }
    // Resumed while parking: take the chain back unless Resume already did.
    int expected = CHAIN_PARKED;
    // Only one of this swap and Resume's swap can succeed, so Continue runs once. The function
    // still returns true, because the chain has gone on from here.
    if (m_chain.compare_exchange_strong(expected, CHAIN_RUNNING)) {
        Continue();
    }
    return true;
}

// ---- DVR layout ---------------------------------------------------------------

void RvfMedraReader::ReadDvrHeader() {
    // A DVR header has a fixed size, so one read brings the whole header.
    Issue(m_position.load(), rvf::kDvrHeaderSize, &RvfMedraReader::OnDvrHeader);
}

std::optional<RvfStartCode> RvfMedraReader::DvrRecordAt(RvfBytes bytes) const {
    // While the order is unknown, a start code in either order is accepted; once the order is
    // fixed, only that order.
    const auto start = FindRvfStartCode(bytes, m_order);
    if (!start || !(IsRvfVideoId(start->streamId) || IsRvfAudioId(start->streamId))) {
        return std::nullopt;
    }
    // L below the header size cannot describe a record: a miss, never a
    // wrapped length.
    const auto header = DecodeRvfDvrHeader(bytes, start->streamId);
    if (!header || header->length < rvf::kDvrHeaderSize) {
        return std::nullopt;
    }
    return start;
}

void RvfMedraReader::OnDvrHeader(const boost::system::error_code& error, std::size_t transferred) {
    // A short header is checked before Completed. Completed would just finish here, while
    // EndInHeader can tell a cut-off record from leftover bytes. Errors other than end of file
    // still reach Completed.
    if ((error == boost::asio::error::eof || !error) && transferred < rvf::kDvrHeaderSize) {
        EndInHeader(transferred);
        return;
    }
    if (!Completed(error, transferred, rvf::kDvrHeaderSize, true, false)) {
        return;
    }
    const RvfBytes bytes(m_channel.Data(), rvf::kDvrHeaderSize);
    const auto start = DvrRecordAt(bytes);
    if (!start) {
        // Only the first miss sets the garbage start, so a run of misses is reported as one span
        // when NoteGarbageEnd closes it.
        if (m_garbageFrom < 0) {
            m_garbageFrom = static_cast<std::int64_t>(m_position.load());
        }
        StartSearch(m_position.load() + 1);
        return;
    }
    // The first valid record fixes the order for the rest of the file.
    if (m_order == RvfByteOrder::Unknown) {
        m_order = start->order;
    }
    // DvrRecordAt has already decoded these 48 bytes, so both optionals hold values.
    m_dvr = *DecodeRvfDvrHeader(bytes, start->streamId);
    m_timestampMs = *DecodeRvfTimestampMs(bytes);
    // On true, the record's payload is not read, and this step ends here.
    if (PassedOverByRange()) {
        return;
    }
    CheckRecordEnd();
}

void RvfMedraReader::OnDvrPayload(const boost::system::error_code& error, std::size_t transferred) {
    if (!Completed(error, transferred, m_payloadRead, false, true)) {
        return;
    }
    // m_payloadRead can be larger than the payload. Only the first L - 48 bytes become the sample,
    // but the position moves past everything read.
    const std::uint32_t payload = m_dvr.PayloadSize();
    std::uint8_t* bytes = m_channel.Data();
    if (m_dvr.IsVideo()) {
        m_video.channel = m_dvr.streamId & 0x0F;
        // The DVR layout names no codec: video is always tagged H.264 and audio G.726.
        m_video.codec = VIDEO_H264;
        m_video.frameType = m_dvr.frameType;
        m_video.time.recordTime = m_dvr.recordTime;
        m_video.timestampMs = m_timestampMs;
        m_video.width = m_dvr.width;
        m_video.height = m_dvr.height;
        // Only key frames of the six table sizes get the prefix. A 704 x 480 key frame with a
        // 5,000-byte payload becomes a 5,022-byte sample built in m_assembly, which the next such
        // frame reuses.
        const RvfBytes prefix =
            m_dvr.frameType == 1 ? RvfH264Prefix(m_dvr.width, m_dvr.height) : RvfBytes();
        if (prefix.empty()) {
            m_video.AttachData(bytes, static_cast<std::int32_t>(payload));
        } else {
            m_assembly.resize(prefix.size() + payload);
            std::memcpy(m_assembly.data(), prefix.data(), prefix.size());
            // A record with L = 48 has no payload, and only the prefix is copied.
            if (payload > 0) std::memcpy(m_assembly.data() + prefix.size(), bytes, payload);
            m_video.AttachData(m_assembly.data(), static_cast<std::int32_t>(m_assembly.size()));
        }
        m_pending = &m_video;
    } else {
        m_audio.channel = m_dvr.streamId & 0x0F;
        m_audio.codec = AUDIO_G726_A;
        m_audio.timestampMs = m_timestampMs;
        m_audio.AttachData(bytes, static_cast<std::int32_t>(payload));
        m_pending = &m_audio;
    }
    m_position.store(m_position.load() + rvf::kDvrHeaderSize + m_payloadRead);
    Deliver();
}

// ---- NVR layout ---------------------------------------------------------------

void RvfMedraReader::ReadNvrStartCode() {
    // Reads the start code alone first, because the rest of the header is 44 or 28 bytes depending
    // on its id.
    Issue(m_position.load(), rvf::kStartCodeSize, &RvfMedraReader::OnNvrStartCode);
}

void RvfMedraReader::OnNvrStartCode(const boost::system::error_code& error,
                                    std::size_t transferred) {
    if (!Completed(error, transferred, rvf::kStartCodeSize, true, false)) {
        return;
    }
    const auto start = FindRvfStartCode(RvfBytes(m_channel.Data(), rvf::kStartCodeSize), m_order);
    if (start && (IsRvfVideoId(start->streamId) || IsRvfAudioId(start->streamId))) {
        // Only a record's start code fixes the order: a stray one with another
        // id must not lock a swapped-order file out.
        if (m_order == RvfByteOrder::Unknown) {
            m_order = start->order;
        }
        // The start code is kept aside because the next read overwrites the channel's buffer; the
        // full header is put together in m_header.
        std::memcpy(m_header, m_channel.Data(), rvf::kStartCodeSize);
        m_nvr = RvfNvrHeader{};
        m_nvr.streamId = start->streamId;
        m_recordStart = m_position.load();
        Issue(m_position.load() + rvf::kStartCodeSize, m_nvr.HeaderSize() - rvf::kStartCodeSize,
              &RvfMedraReader::OnNvrHeader);
        return;
    }
    // End marks are not counted as garbage, but the search still goes on from the next byte.
    if (start && IsRvfEndId(start->streamId)) {
        std::cout << "reached end of stream... but we wil read until end of file" << std::endl;
    } else if (m_garbageFrom < 0) {
        m_garbageFrom = static_cast<std::int64_t>(m_position.load());
    }
    StartSearch(m_position.load() + 1);
}

void RvfMedraReader::OnNvrHeader(const boost::system::error_code& error, std::size_t transferred) {
    const std::size_t headerSize = m_nvr.HeaderSize();
    // The start code is already read, so a short header read means the file stops inside the
    // record.
    if (!Completed(error, transferred, headerSize - rvf::kStartCodeSize, true, true)) {
        return;
    }
    std::memcpy(m_header + rvf::kStartCodeSize, m_channel.Data(),
                headerSize - rvf::kStartCodeSize);
    const RvfBytes bytes(m_header, headerSize);
    m_nvr = *DecodeRvfNvrHeader(bytes, m_nvr.streamId);
    if (const char* rejection = RvfNvrRejection(m_nvr)) {
        NoteRejection(rejection);
        std::string detail(rejection);
        // Trims the recorder's message for the tally: "invalid video information...\n" becomes
        // "invalid video information".
        while (!detail.empty() && (detail.back() == '\n' || detail.back() == '.')) {
            detail.pop_back();
        }
        NoteRecordLost(DROP_DAMAGED, detail);
        // As the recorders' own players do: on from three bytes before the
        // header's end (record start + 45 for video, + 29 for audio).
        StartSearch(m_position.load() + headerSize - 3);
        return;
    }
    m_timestampMs = *DecodeRvfTimestampMs(bytes);
    if (PassedOverByRange()) {
        return;
    }
    CheckRecordEnd();
}

void RvfMedraReader::OnNvrPayload(const boost::system::error_code& error, std::size_t transferred) {
    if (!Completed(error, transferred, m_payloadRead, false, true)) {
        return;
    }
    if (m_nvr.IsVideo()) {
        NoteNvrVideoTime(m_nvr.recordTime);
        m_video.channel = m_nvr.streamId & 0x0F;
        m_video.codec = m_nvr.codec;
        m_video.frameType = m_nvr.frameType;
        m_video.time.recordTime = m_nvr.recordTime;
        m_video.timestampMs = m_timestampMs;
        m_video.width = m_nvr.width;
        m_video.height = m_nvr.height;
        m_pending = &m_video;
    } else {
        m_audio.channel = m_nvr.streamId & 0x0F;
        m_audio.codec = m_nvr.codec;
        m_audio.timestampMs = m_timestampMs;
        m_pending = &m_audio;
    }
    m_pending->AttachData(m_channel.Data(), static_cast<std::int32_t>(m_payloadRead));
    // NVR records have no padding, so the next record starts L bytes after this one's start code.
    m_position.store(m_position.load() + m_nvr.length);
    Deliver();
}

void RvfMedraReader::NoteNvrVideoTime(std::uint32_t recordTime) {
    // Compares across all readers in the process. A record time earlier than the last one seen
    // writes the debugger line; the stored time follows the newest record either way.
    const std::uint64_t previous = g_lastNvrVideoTime.exchange(recordTime);
    if (previous != 0 && previous > recordTime) {
        WriteDebuggerLine("PTS is null.");
    }
}

// ---- delivery -----------------------------------------------------------------

void RvfMedraReader::Deliver() {
    auto self = shared_from_this();
    // A full queue parks the chain with its sample; the writer calls back on
    // a pool thread when it has room, and the chain goes on from there.
    if (!m_writer->WaitForRoom([self] {
            self->DeliverNow();
            self->AfterSample();
        })) {
        return;
    }
    DeliverNow();
    AfterSample();
}

void RvfMedraReader::DeliverNow() {
    if (m_pending != nullptr) {
        ++m_delivered;
    }
    if (m_pending != nullptr) {
        HandOver(*m_pending, static_cast<std::int64_t>(m_recordStart));
    }
    if (m_pending != nullptr) {
        // Clearing drops the sample's link to the reader's buffer before the next read reuses it.
        m_pending->Clear();  // the writer copied it; the bytes stay the reader's
        ++m_recordsConverted;
    }
    m_pending = nullptr;
}

void RvfMedraReader::AfterSample() {
    // Order matters: progress first, then the stop check, then the next record, so a stop never
    // skips the progress due for this sample.
    ReportProgress();
    if (ParkIfStopped()) {
        return;
    }
    Continue();
}

void RvfMedraReader::ReportProgress() {
    const std::int64_t now = Now100ns();
    // Now100ns counts in 100 ns units, so dividing by 10,000 gives milliseconds: 15,000,000 units
    // are 1,500 ms, enough for an event.
    const std::int64_t elapsedMs = (now - m_lastProgressTime.load()) / 10000;
    if (!m_stop.load() && elapsedMs > kProgressIntervalMs) {
        const std::uint64_t position = m_position.load();
        // Each event carries the bytes read since the previous one.
        Raise(EVENT_PROGRESS, position - m_lastProgressPosition.load());
        m_lastProgressPosition.store(position);
        m_lastProgressTime.store(now);
    }
}

// ---- endings and events ---------------------------------------------------------

void RvfMedraReader::Finish() {
    // The tally must be published before the input ends. The garbage span is closed at the file's
    // end first, so the bytes after the last record are included. NothingWritten supplies the
    // failure to report if no output file results.
    m_chain.store(CHAIN_DONE);
    NoteGarbageEnd(m_size);
    PublishTally();
    WriteRejectionSummary();
    Raise(EVENT_READ_END);
    const ConverterEventInfo nothing = NothingWritten();
    EndInput(&nothing);
}

void RvfMedraReader::NoteRecordLost(std::int32_t reason, const std::string& detail, std::int32_t streamId) {
    // A negative streamId, the default, means the record now being read, taken from the current
    // layout's header. The low four bits of the id give the channel.
    const std::uint8_t id = streamId >= 0 ? static_cast<std::uint8_t>(streamId)
                            : IsDvr()     ? m_dvr.streamId
                                          : m_nvr.streamId;
    const std::int32_t kind = IsRvfVideoId(id) ? REPORT_VIDEO : IsRvfAudioId(id) ? REPORT_AUDIO : REPORT_OTHER;
    m_tally.Dropped(id & 0x0F, kind, reason, static_cast<std::int64_t>(m_recordStart), detail, false);
}

void RvfMedraReader::NoteGarbageEnd(std::uint64_t end) {
    if (m_garbageFrom < 0) {
        return;
    }
    // A span from 1,000 to 1,048 is recorded as "no record starts here: 48 bytes skipped".
    // Resetting to -1 makes sure a span is counted once.
    const std::uint64_t from = static_cast<std::uint64_t>(m_garbageFrom);
    const std::uint64_t bytes = end > from ? end - from : 0;
    m_garbageFrom = -1;
    m_tally.Dropped(-1, REPORT_OTHER, DROP_DAMAGED, static_cast<std::int64_t>(from),
                    "no record starts here: " + GroupedNumber(bytes) + (bytes == 1 ? " byte" : " bytes") + " skipped",
                    false);
}

void RvfMedraReader::FailCutOff(std::int32_t streamId) {
    // Closes any garbage span at the cut record's start, so the skipped bytes and the cut record
    // are counted separately.
    NoteGarbageEnd(m_recordStart);
    NoteRecordLost(DROP_CUT_OFF, "the file ends inside this record", streamId);
    if (m_recordsConverted == 0) {
        // Nothing whole before it: more likely a file of another kind than a
        // cut one, and the end that says so is more use.
        Finish();
        return;
    }
    m_chain.store(CHAIN_DONE);
    WriteRejectionSummary();
    // For a 265,304-byte file with 12 whole records, this reads "file ends inside a record at byte
    // 265,304: 12 records converted".
    const std::string message = "file ends inside a record at byte " + GroupedNumber(m_size) + ": " +
                                GroupedNumber(m_recordsConverted) +
                                (m_recordsConverted == 1 ? " record converted" : " records converted");
    EndWithFailure(ConverterEventInfo(EVENT_READ_FAILED, message, m_inputPath, m_size, m_recordStart, 0));
}

void RvfMedraReader::FailRead(const boost::system::error_code& error) {
    m_chain.store(CHAIN_DONE);
    WriteRejectionSummary();
    // Reports the system's text for the error and the offset reading had reached.
    EndWithFailure(ConverterEventInfo(EVENT_READ_FAILED, error.message(), m_inputPath, m_size,
                                      m_position.load(), 0));
}

void RvfMedraReader::FailOpen() {
    ConverterEventInfo info(EVENT_READ_FAILED);
    info.sourcePath = m_inputPath;
    info.message = "File Open Failed";
    // The tally is published even though nothing has been read. The event carries no size or
    // position.
    PublishTally();
    PostEvent(m_strand, m_eventTarget, info);
}

// Every event carries the path, the file size and the current position; readCount is used by
// progress events.
void RvfMedraReader::Raise(std::int32_t eventType, std::uint64_t readCount) {
    ConverterEventInfo info(eventType);
    info.sourcePath = m_inputPath;
    info.totalSize = m_size;
    info.position = m_position.load();
    info.readCount = readCount;
    PostEvent(m_strand, m_eventTarget, info);
}

}  // namespace telvan::application::medra

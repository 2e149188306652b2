#include "KelMedraReader.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

#include <boost/asio/error.hpp>

#include "KelRecoveryCauses.h"

namespace telvan::application::medra {

using namespace kel_cause;

namespace {

constexpr std::size_t kHeaderChannelBuffer = 1024;
constexpr std::size_t kFrameChannelBuffer = 102400;
constexpr std::size_t kSpareChannelBuffer = 10240;
constexpr std::int64_t kProgressIntervalMs = 1000;

}  // namespace

KelMedraReader::KelMedraReader(boost::asio::io_context& service)
    : RecorderFileReader(service),
      m_service(service),
      m_headerChannel(service, kHeaderChannelBuffer),
      m_frameChannel(service, kFrameChannelBuffer),
      m_spareChannel(service, kSpareChannelBuffer) {}

void KelMedraReader::Start() {
    int expected = CHAIN_IDLE;
    if (!m_chain.compare_exchange_strong(expected, CHAIN_RUNNING)) {
        return;  // one read chain per reader
    }
    if (!m_writer) {
        Fail("No writer to receive the samples");
        return;
    }
    const auto path = InputPath();
    for (AsyncFileContext* channel : {&m_headerChannel, &m_frameChannel, &m_spareChannel}) {
        if (!channel->Open(path)) {
            m_chain.store(CHAIN_DONE);
            ConverterEventInfo info(EVENT_READ_FAILED);
            info.sourcePath = m_inputPath;
            info.message = "Cannot open the input file";
            PublishTally();
            PostEvent(m_strand, m_eventTarget, info);
            return;
        }
    }
    m_lastProgress.store(Now100ns());
    m_fileSize = m_headerChannel.FileSize();
    m_layout = std::make_unique<KelFileLayout>();
    if (m_fileSize < kel::kLocatorReadSize) {
        Recover(kTooShortForLocator);
        return;
    }
    auto self = shared_from_this();
    m_headerChannel.ReadAt(m_fileSize - kel::kLocatorReadSize, kel::kLocatorReadSize,
                           [self](const boost::system::error_code& error, std::size_t n) {
                               self->OnLocatorRead(error, n);
                           });
}

void KelMedraReader::Stop() {
    m_halted.exchange(true);
    m_stop.exchange(true);
    // A chain parked by a pause or waiting for room ends here; one in flight
    // ends at its next completion.
    for (int parked : {CHAIN_PARKED, CHAIN_WAITING}) {
        int expected = parked;
        m_chain.compare_exchange_strong(expected, CHAIN_DONE);
    }
}

bool KelMedraReader::Halted() {
    if (!m_halted.load()) {
        return false;
    }
    m_chain.store(CHAIN_DONE);
    Raise(EVENT_STOPPED, 0);
    return true;
}

bool KelMedraReader::ChannelsOpen() const {
    return m_headerChannel.IsOpen() && m_frameChannel.IsOpen() && m_spareChannel.IsOpen();
}

void KelMedraReader::Pause() {
    if (!ChannelsOpen()) {
        RaiseCode(EVENT_READ_FAILED);
        return;
    }
    m_stop.exchange(true);
}

void KelMedraReader::Resume() {
    if (!ChannelsOpen()) {
        RaiseCode(EVENT_READ_FAILED);
        return;
    }
    if (m_halted.load()) {
        return;  // a stopped reader never reads again
    }
    m_stop.exchange(false);
    m_lastProgress.store(Now100ns());
    // Only a chain parked at a record boundary is restarted; one that is still
    // running (info phase, or a pause not yet reached) sees the cleared flag,
    // and one waiting for room goes on when the writer has drained.
    int expected = CHAIN_PARKED;
    if (m_chain.compare_exchange_strong(expected, CHAIN_RUNNING)) {
        ReadNextRecord();
    }
}

// ---- records ----------------------------------------------------------------

void KelMedraReader::StartRecords() {
    if (m_mediaEnd < 0) {
        Recover(m_locatorEnd < 0 ? kLocatorOutside : kInfoAreaUndecodable);
        return;
    }
    ReadNextRecord();
}

void KelMedraReader::EndOfMedia() {
    if (EndRecovery(SkipDetail())) {
        return;  // the file ended on a record boundary
    }
    if (m_skips > 0) {
        Fail(SkipMessage());  // every whole record is written; the user learns what was not
        return;
    }
    m_chain.store(CHAIN_DONE);
    EndInput();
}

void KelMedraReader::Recover(const char* cause) {
    // Nothing was read on the frame channel yet: the walk starts at offset 0
    // and may run to the end of the file, record by record.
    m_recovering = true;
    m_recoveryCause = cause;
    m_mediaEnd = static_cast<std::int64_t>(m_fileSize);
    ReadNextRecord();
}

bool KelMedraReader::EndRecovery(const std::string& detail) {
    if (!m_recovering) {
        return false;
    }
    std::string message = std::string(m_recoveryCause) + ", info area missing: " +
                          std::to_string(m_recordsRead) +
                          (m_recordsRead == 1 ? " record" : " records") +
                          " recovered from the start of the file";
    if (!detail.empty()) {
        message += "; " + detail;
    }
    Fail(message);
    return true;
}

void KelMedraReader::ReadNextRecord() {
    auto self = shared_from_this();
    if (Halted()) {
        return;
    }
    if (m_consumed == static_cast<std::uint64_t>(m_mediaEnd)) {
        EndOfMedia();
        return;
    }
    ReportProgress();
    if (m_stop.load()) {
        Raise(EVENT_STOPPED, 0);
        m_chain.store(CHAIN_PARKED);
        if (m_halted.load()) {
            // Stopped while parking: end the chain unless Stop already did.
            int expected = CHAIN_PARKED;
            m_chain.compare_exchange_strong(expected, CHAIN_DONE);
            return;
        }
        if (m_stop.load()) {
            return;  // Resume restarts the chain here
        }
        // Resumed while parking: take the chain back unless Resume already did.
        int expected = CHAIN_PARKED;
        if (!m_chain.compare_exchange_strong(expected, CHAIN_RUNNING)) {
            return;
        }
    }
    // A header that would cross the media end belongs to no valid record.
    if (static_cast<std::uint64_t>(m_mediaEnd) - m_consumed < kel::kRecordHeaderSize) {
        if (m_recovering) {
            m_tally.Dropped(-1, REPORT_OTHER, DROP_CUT_OFF, static_cast<std::int64_t>(m_consumed),
                            "the file ends inside a record header", false);
        }
        if (EndRecovery(SkipDetail())) {
            return;  // a few bytes of a record cut off by the end of the file
        }
        m_damageStart = m_consumed;
        m_cause = kHeaderCrossesEnd;
        m_lostChannel = -1;
        m_lostKind = REPORT_OTHER;
        SkipToMediaEnd();
        return;
    }
    m_frameChannel.ReadAt(m_consumed, kel::kRecordHeaderSize,
                          [self](const boost::system::error_code& error, std::size_t n) {
                              self->OnRecordHeaderRead(error, n);
                          });
}

void KelMedraReader::OnRecordHeaderRead(const boost::system::error_code& error,
                                        std::size_t transferred) {
    if (Halted()) {
        return;
    }
    if (error || transferred < kel::kRecordHeaderSize) {
        FailRead(error, transferred, kel::kRecordHeaderSize, "record header");
        return;
    }
    const KelBytes bytes(m_frameChannel.Data(), kel::kRecordHeaderSize);
    // One damaged header costs that record: reading goes on at the next
    // whole record (KelResync.cpp) instead of ending here.
    auto header = MakeKelMediaHeader(bytes[1]);
    if (!header) {
        char text[48];
        std::snprintf(text, sizeof(text), "unknown stream id 0x%02X", static_cast<unsigned>(bytes[1]));
        m_lostChannel = -1;
        m_lostKind = REPORT_OTHER;
        Resync(text);
        return;
    }
    header->Decode(bytes);
    m_lostChannel = header->Sample().channel;
    m_lostKind = ReportKindOf(header->Sample());
    const std::uint64_t size = header->PayloadSize();
    const std::uint64_t body = m_consumed + kel::kRecordHeaderSize;
    // Never allocate on a header's word: the payload must be of a size a
    // frame can have, and fit in the media area and the file.
    if (size > kel::kMaxPayloadSize) {
        Resync("payload size " + std::to_string(size) + " is beyond the largest a record may carry");
        return;
    }
    if (size > static_cast<std::uint64_t>(m_mediaEnd) - body) {
        Resync("payload size " + std::to_string(size) + " runs past the end of the media area");
        return;
    }
    if (size > m_fileSize - std::min(body, m_fileSize)) {
        Resync("payload of " + std::to_string(size) + " bytes runs past the end of the file");
        return;
    }
    m_header = std::move(header);
    if (PassedOverByRange()) {
        return;
    }
    CheckRecordEnd();
}

bool KelMedraReader::PassedOverByRange() {
    const bool media = m_header->Sample().mediaType == telvan::media::MEDIA_VIDEO ||
                       m_header->Sample().mediaType == telvan::media::MEDIA_AUDIO;
    if (!media || !m_range.Active()) {
        return false;
    }
    switch (m_range.Decide(RangeRecord())) {
        case RangeGate::Verdict::Read:
            return false;
        case RangeGate::Verdict::Skip:
            // Straight on to the next header, whose reading tells whether this
            // record's length led to one: one read per record passed over.
            m_lastRecordTime = m_header->Sample().time.recordTime;
            m_consumed += kel::kRecordHeaderSize + m_header->PayloadSize();
            ++m_recordsRead;
            break;
        case RangeGate::Verdict::Rewind:
            // Back to the key frame the range's first picture needs.
            m_consumed = m_range.RewindPosition();
            break;
        case RangeGate::Verdict::End:
            m_header.reset();
            EndOfMedia();
            return true;
    }
    m_header.reset();
    ReadNextRecord();
    return true;
}

void KelMedraReader::ReadPayload() {
    const std::uint64_t size = m_header->PayloadSize();
    const bool metaData = m_header->Sample().mediaType != telvan::media::MEDIA_VIDEO &&
                          m_header->Sample().mediaType != telvan::media::MEDIA_AUDIO;
    m_lastRecordTime = m_header->Sample().time.recordTime;
    m_recordAt = m_consumed;
    m_consumed += kel::kRecordHeaderSize;
    auto self = shared_from_this();
    if (metaData) {
        // Nothing is delivered from a metadata record: its payload is passed
        // over, not read into memory.
        m_frameChannel.ReadAt(m_consumed + size, 0, [self](const boost::system::error_code& e, std::size_t n) {
            self->OnMetaDataSkipped(e, n);
        });
        return;
    }
    m_frameChannel.ReadAt(m_consumed, static_cast<std::size_t>(size),
                          [self](const boost::system::error_code& e, std::size_t n) {
                              self->OnPayloadRead(e, n);
                          });
}

RangeGate::Record KelMedraReader::RangeRecord() const {
    const auto& sample = m_header->Sample();
    RangeGate::Record record;
    record.position = m_consumed;
    record.video = sample.mediaType == telvan::media::MEDIA_VIDEO;
    record.channel = sample.channel;
    record.recordTime = sample.time.recordTime;
    record.keyFrame = record.video && static_cast<const telvan::media::VideoSourceData&>(sample).frameType == 1;
    return record;
}

void KelMedraReader::OnPayloadRead(const boost::system::error_code& error, std::size_t transferred) {
    if (Halted()) {
        return;
    }
    const std::size_t size = m_header->PayloadSize();
    if (error || transferred < size) {
        FailRead(error, transferred, size, "record payload");
        m_header.reset();
        return;
    }
    m_consumed += transferred;
    // The sink copies the payload before it returns, and the next read is
    // issued only after delivery, so the frame buffer itself is lent.
    m_header->Sample().AttachData(m_frameChannel.Data(), static_cast<std::int32_t>(size));
    DeliverRecord();
}

void KelMedraReader::OnMetaDataSkipped(const boost::system::error_code& error,
                                       std::size_t transferred) {
    if (Halted()) {
        return;
    }
    const std::size_t size = m_header->PayloadSize();
    const std::int32_t channel = m_header->Sample().channel;
    m_header.reset();
    if (error) {
        FailRead(error, transferred, size, "record payload");
        return;
    }
    m_consumed += size;
    ++m_recordsRead;
    m_tally.PassedOver(channel, static_cast<std::int64_t>(m_recordAt));
    ReadNextRecord();
}

void KelMedraReader::DeliverRecord() {
    // Parked, never blocked: a pool thread waiting on a full queue (a paused
    // or slow writer) would take one of the few threads every job shares.
    m_chain.store(CHAIN_WAITING);
    std::weak_ptr<KelMedraReader> weak = weak_from_this();
    if (!m_writer->WaitForRoom([weak] {
            if (auto self = weak.lock()) {
                self->OnRoom();
            }
        })) {
        return;  // OnRoom goes on from here
    }
    int expected = CHAIN_WAITING;
    if (!m_chain.compare_exchange_strong(expected, CHAIN_RUNNING)) {
        return;  // stopped meanwhile
    }
    HandOver(m_header->Sample(), static_cast<std::int64_t>(m_recordAt));
    m_header.reset();
    ++m_recordsRead;
    ReadNextRecord();
}

void KelMedraReader::OnRoom() {
    int expected = CHAIN_WAITING;
    if (!m_chain.compare_exchange_strong(expected, CHAIN_RUNNING)) {
        return;  // stopped while waiting
    }
    if (Halted()) {
        return;
    }
    // A pause that came while waiting lets this record through and parks the
    // chain at the next record boundary.
    DeliverRecord();
}

void KelMedraReader::ReportProgress() {
    const std::int64_t now = Now100ns();
    const std::int64_t elapsedMs = (now - m_lastProgress.load()) / 10000;
    if (!m_stop.load() && elapsedMs > kProgressIntervalMs) {
        Raise(EVENT_PROGRESS, m_frameChannel.Offset());
        m_lastProgress.store(now);
    }
}

// ---- events -----------------------------------------------------------------

void KelMedraReader::Raise(std::int32_t eventType, std::uint64_t readCount) {
    ConverterEventInfo info(eventType);
    info.sourcePath = m_inputPath;
    info.totalSize = m_fileSize;
    info.position = m_frameChannel.Offset();
    info.readCount = readCount;
    PostEvent(m_strand, m_eventTarget, info);
}

void KelMedraReader::RaiseCode(std::int32_t eventType) {
    PublishTally();
    PostEvent(m_strand, m_eventTarget, ConverterEventInfo(eventType));
}

void KelMedraReader::Fail(const std::string& message) {
    m_chain.store(CHAIN_DONE);
    PublishTally();
    ConverterEventInfo info(EVENT_READ_FAILED, message, m_inputPath, m_fileSize,
                            m_frameChannel.Offset(), m_frameChannel.Offset());
    // Everything read before the failure is written and its files closed and
    // announced before the failure reaches the job; a writer that no longer
    // takes samples (stopped) leaves the report to the reader.
    if (m_writer && m_writer->WriteEndOfStreamAfterFailure(info)) {
        return;
    }
    PostEvent(m_strand, m_eventTarget, info);
}

void KelMedraReader::NoteCutOff(std::size_t expected, std::size_t transferred, const char* what) {
    const std::string detail = std::string("the file ends inside the ") + what + ": " + std::to_string(expected) +
                               " bytes needed, " + std::to_string(transferred) + " left";
    if (m_header) {
        m_tally.Dropped(m_header->Sample().channel, ReportKindOf(m_header->Sample()), DROP_CUT_OFF,
                        static_cast<std::int64_t>(m_recordAt), detail, false);
    } else if (m_searching) {
        NoteLostStretch(m_fileSize, DROP_CUT_OFF);
    } else {
        m_tally.Dropped(-1, REPORT_OTHER, DROP_CUT_OFF, static_cast<std::int64_t>(m_consumed), detail, false);
    }
}

void KelMedraReader::FailRead(const boost::system::error_code& error, std::size_t transferred,
                              std::size_t expected, const char* what) {
    if (!error || error == boost::asio::error::eof) {
        NoteCutOff(expected, transferred, what);
        if (EndRecovery()) {
            return;  // the file shrank under the walk: what was complete stays
        }
        Fail(std::string("The Kel file is cut short: the ") + what + " needs " +
             std::to_string(expected) + " bytes, " + std::to_string(transferred) + " were left");
    } else if (!EndRecovery(std::string("then a read error in the Kel ") + what + ": " +
                            error.message())) {
        Fail(std::string("Read error in the Kel ") + what + ": " + error.message());
    }
}

}  // namespace telvan::application::medra

// How the Kel reader gets past a damaged record (KelMedraReader.h).
//
// Records lie back to back, so a header is trusted only when its length
// leads to another header or to the media end. A header that cannot be a
// record's (an unknown stream id, a payload larger than any frame or than
// what is left) is passed over: the media area is searched from the byte
// after it for the next whole record. A header whose length leads nowhere is
// suspect: when a whole record starts inside the span it claims, the length
// is wrong and the record is dropped; otherwise the record is believed (the
// damage is in the next header, and the search will pass over that one).
#include <algorithm>

#include "KelMedraReader.h"

namespace telvan::application::medra {

namespace {

constexpr std::size_t kSearchBlock = 65536;

bool IsKelStreamId(std::uint8_t id) {
    return id == kel::kStreamVideo || id == kel::kStreamAudio || id == kel::kStreamMeta;
}

std::uint32_t PayloadSizeAt(const std::uint8_t* header) {
    return std::uint32_t{header[49]} << 24 | std::uint32_t{header[50]} << 16 |
           std::uint32_t{header[51]} << 8 | std::uint32_t{header[52]};
}

std::uint32_t WordAt(const std::uint8_t* bytes) {
    return std::uint32_t{bytes[0]} << 24 | std::uint32_t{bytes[1]} << 16 | std::uint32_t{bytes[2]} << 8 |
           std::uint32_t{bytes[3]};
}

// What a recorder writes in every header, where a payload's bytes rarely
// all agree: a known stream id and codec, a frame size, a recording time
// near that of the records before (when there were any).
bool LooksLikeAHeader(const std::uint8_t* h, std::int64_t lastRecordTime) {
    constexpr std::uint32_t kLargestSide = 16384;
    constexpr std::int64_t kLargestTimeStep = 24 * 60 * 60;
    if (!IsKelStreamId(h[1]) || PayloadSizeAt(h) > kel::kMaxPayloadSize) {
        return false;
    }
    if (h[1] == kel::kStreamVideo) {
        const std::uint32_t width = WordAt(h + 25);
        const std::uint32_t height = WordAt(h + 29);
        if (KelVideoCodec(h[3]) == telvan::media::VIDEO_UNKNOWN || width == 0 || height == 0 ||
            width > kLargestSide || height > kLargestSide) {
            return false;
        }
    } else if (h[1] == kel::kStreamAudio && KelAudioCodec(h[3]) == telvan::media::AUDIO_UNKNOWN) {
        return false;
    }
    if (lastRecordTime != 0) {
        const auto time = ReadPacked(KelBytes(h + 6, kel::kPackedSize));
        if (!time || *time < lastRecordTime - kLargestTimeStep || *time > lastRecordTime + kLargestTimeStep) {
            return false;
        }
    }
    return true;
}

}  // namespace

void KelMedraReader::CheckRecordEnd() {
    const std::uint64_t end = m_consumed + kel::kRecordHeaderSize + m_header->PayloadSize();
    const auto mediaEnd = static_cast<std::uint64_t>(m_mediaEnd);
    if (end == mediaEnd) {
        ReadPayload();
        return;
    }
    m_suspectEnd = end;
    if (mediaEnd - end < kel::kRecordHeaderSize || end + 2 > m_fileSize) {
        OnRecordEnd({}, 0);  // no header fits there
        return;
    }
    auto self = shared_from_this();
    m_frameChannel.ReadAt(end, 2, [self](const boost::system::error_code& error, std::size_t n) {
        self->OnRecordEnd(error, n);
    });
}

void KelMedraReader::OnRecordEnd(const boost::system::error_code& error, std::size_t transferred) {
    if (Halted()) {
        return;
    }
    if (transferred == 2 && !error && IsKelStreamId(m_frameChannel.Data()[1])) {
        ReadPayload();
        return;
    }
    m_suspect = true;
    m_damageStart = m_consumed;
    m_cause = "its payload size " + std::to_string(m_header->PayloadSize()) + " leads to no record header";
    StartSearch(m_consumed + 1);
}

void KelMedraReader::Resync(const std::string& cause) {
    m_suspect = false;
    m_damageStart = m_consumed;
    m_cause = cause;
    StartSearch(m_consumed + 1);
}

std::uint64_t KelMedraReader::SearchEnd() const {
    const std::uint64_t end = std::min<std::uint64_t>(static_cast<std::uint64_t>(m_mediaEnd), m_fileSize);
    return end < kel::kRecordHeaderSize ? 0 : end - kel::kRecordHeaderSize + 1;
}

void KelMedraReader::StartSearch(std::uint64_t from) {
    m_searching = true;
    m_searchAt = from;
    ReadSearchBlock();
}

void KelMedraReader::ReadSearchBlock() {
    // A suspect's search looks no further than where its length leads.
    const std::uint64_t last = m_suspect ? std::min(SearchEnd(), m_suspectEnd) : SearchEnd();
    if (m_searchAt >= last) {
        SearchExhausted();
        return;
    }
    const std::uint64_t mediaBytes = std::min<std::uint64_t>(static_cast<std::uint64_t>(m_mediaEnd), m_fileSize);
    m_searchRead = static_cast<std::size_t>(std::min<std::uint64_t>(kSearchBlock, mediaBytes - m_searchAt));
    auto self = shared_from_this();
    m_frameChannel.ReadAt(m_searchAt, m_searchRead, [self](const boost::system::error_code& error, std::size_t n) {
        self->OnSearchBlock(error, n);
    });
}

void KelMedraReader::OnSearchBlock(const boost::system::error_code& error, std::size_t transferred) {
    if (Halted()) {
        return;
    }
    if (error || transferred < m_searchRead) {
        FailRead(error, transferred, m_searchRead, "media area");
        return;
    }
    const std::uint8_t* bytes = m_frameChannel.Data();
    const std::uint64_t blockStart = m_searchAt;
    const std::uint64_t last = m_suspect ? std::min(SearchEnd(), m_suspectEnd) : SearchEnd();
    const auto mediaEnd = static_cast<std::uint64_t>(m_mediaEnd);
    std::size_t i = 0;
    for (; i + kel::kRecordHeaderSize <= transferred && blockStart + i < last; ++i) {
        if (!LooksLikeAHeader(bytes + i, m_lastRecordTime)) {
            continue;
        }
        const std::uint64_t at = blockStart + i;
        const std::uint64_t end = at + kel::kRecordHeaderSize + PayloadSizeAt(bytes + i);
        if (end > mediaEnd || end > m_fileSize) {
            continue;
        }
        if (end == mediaEnd) {
            ResyncAt(at);
            return;
        }
        if (mediaEnd - end < kel::kRecordHeaderSize || end + kel::kRecordHeaderSize > m_fileSize) {
            continue;
        }
        // A whole record: its length leads to another header.
        if (end + kel::kRecordHeaderSize <= blockStart + transferred) {
            if (LooksLikeAHeader(bytes + (end - blockStart), m_lastRecordTime)) {
                ResyncAt(at);
                return;
            }
            continue;
        }
        // Where its length leads lies beyond this block: look there.
        m_searchAt = at;
        auto self = shared_from_this();
        m_frameChannel.ReadAt(end, kel::kRecordHeaderSize, [self](const boost::system::error_code& e, std::size_t n) {
            self->OnCandidateEnd(e, n);
        });
        return;
    }
    m_searchAt = blockStart + i;
    // A long damaged stretch keeps reporting progress, so it never looks hung.
    ReportProgress();
    ReadSearchBlock();
}

void KelMedraReader::OnCandidateEnd(const boost::system::error_code& error, std::size_t transferred) {
    if (Halted()) {
        return;
    }
    if (transferred == kel::kRecordHeaderSize && !error &&
        LooksLikeAHeader(m_frameChannel.Data(), m_lastRecordTime)) {
        ResyncAt(m_searchAt);
        return;
    }
    ++m_searchAt;
    ReadSearchBlock();
}

void KelMedraReader::NoteLostStretch(std::uint64_t end, std::int32_t reason) {
    // A suspect's header was read: the stretch is that record, of a known
    // channel; so it is when only the header's length failed. Otherwise
    // nothing of it could be trusted.
    const bool suspect = m_header != nullptr;
    const std::uint64_t bytes = end - std::min(end, m_damageStart);
    m_tally.Dropped(suspect ? m_header->Sample().channel : m_lostChannel,
                    suspect ? ReportKindOf(m_header->Sample()) : m_lostKind, reason,
                    static_cast<std::int64_t>(m_damageStart),
                    m_cause + ": " + GroupedNumber(bytes) + (bytes == 1 ? " byte" : " bytes") + " skipped", false);
}

void KelMedraReader::ResyncAt(std::uint64_t next) {
    // The stretch from the damaged header to the next whole record is lost;
    // before a time range it is no loss to the conversion.
    m_searching = false;
    if (!m_range.PassingOver()) {
        NoteLostStretch(next, DROP_DAMAGED);
        if (m_skips == 0) {
            m_firstSkipAt = m_damageStart;
            m_firstSkipCause = m_cause;
        }
        ++m_skips;
        m_skippedBytes += next - m_damageStart;
    }
    m_suspect = false;
    m_header.reset();
    m_consumed = next;
    ReadNextRecord();
}

void KelMedraReader::SearchExhausted() {
    if (m_suspect) {
        // No whole record inside the span its length claims: the record is
        // believed, and the header it leads to is the damaged one.
        m_suspect = false;
        ReadPayload();
        return;
    }
    if (m_recovering) {
        NoteLostStretch(std::min<std::uint64_t>(static_cast<std::uint64_t>(m_mediaEnd), m_fileSize), DROP_CUT_OFF);
    }
    m_searching = false;
    m_header.reset();
    if (EndRecovery(SkipDetail())) {
        return;  // the walk ends at debris or a record cut off by the end of the file
    }
    SkipToMediaEnd();
}

void KelMedraReader::SkipToMediaEnd() {
    // Nothing whole follows up to the media end: what is left is lost.
    if (m_range.PassingOver()) {
        m_chain.store(CHAIN_DONE);
        EndInput();  // the range lay in what is lost, or after it
        return;
    }
    const std::uint64_t end = std::min<std::uint64_t>(static_cast<std::uint64_t>(m_mediaEnd), m_fileSize);
    if (m_skips == 0) {
        m_firstSkipAt = m_damageStart;
        m_firstSkipCause = m_cause;
    }
    ++m_skips;
    m_skippedBytes += end - std::min(end, m_damageStart);
    NoteLostStretch(end, m_cause == kHeaderCrossesEnd ? DROP_CUT_OFF : DROP_DAMAGED);
    m_searching = false;
    Fail(SkipMessage());
}

std::string KelMedraReader::SkipDetail() const {
    if (m_skips == 0) {
        return std::string();
    }
    const std::string bytes = GroupedNumber(m_skippedBytes) + (m_skippedBytes == 1 ? " byte" : " bytes");
    if (m_skips == 1) {
        return "damaged record at byte " + GroupedNumber(m_firstSkipAt) + " (" + m_firstSkipCause + "): " +
               bytes + " skipped";
    }
    return "damaged records: " + GroupedNumber(m_skips) + " stretches skipped, " + bytes +
           " in all, the first at byte " + GroupedNumber(m_firstSkipAt) + " (" + m_firstSkipCause + ")";
}

std::string KelMedraReader::SkipMessage() const {
    // "damaged record at ..." becomes "Damaged Kel record at ...".
    return "Damaged Kel " + SkipDetail().substr(std::string("damaged ").size()) + "; " +
           GroupedNumber(m_recordsRead) +
           (m_recordsRead == 1 ? " record converted" : " records converted");
}

}  // namespace telvan::application::medra

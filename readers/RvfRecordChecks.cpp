// How the Rvf reader finds its records (RvfMedraReader.h): the check of a
// record's length before its payload is read, and the search that finds the
// next record after anything that is not one.
//
// A length field is one of the likeliest places for damage in a long export.
// Trusted blindly, one wrong length either skips the intact records it claims
// or, claiming more than the file holds, ends the conversion early. So a
// record whose end does not land on a start code (or the end of the file) is
// suspect: when something that could be a record starts inside the span it
// claims, the length is wrong and the record is dropped, and reading goes on
// there; otherwise the length is believed (a record may be followed by bytes
// that open none). Either way a damaged record costs that record at most.
#include <algorithm>
#include <cstring>

#include "RvfMedraReader.h"

namespace telvan::application::medra {

std::uint64_t RvfMedraReader::DataLength() const { return IsDvr() ? m_dvr.length : m_nvr.length; }

std::uint64_t RvfMedraReader::PaddedLength() const {
    return IsDvr() ? m_dvr.PaddedSize() : m_nvr.length;
}

bool RvfMedraReader::StartCodeAt(RvfBytes bytes) const {
    const auto start = FindRvfStartCode(bytes, m_order);
    return start && (IsRvfVideoId(start->streamId) || IsRvfAudioId(start->streamId) ||
                     IsRvfEndId(start->streamId));
}

void RvfMedraReader::CheckRecordEnd() {
    m_recordStart = m_position.load();
    CheckEnd(m_recordStart, Span{DataLength(), PaddedLength()}, false);
}

void RvfMedraReader::CheckEnd(std::uint64_t start, Span span, bool candidate) {
    m_checkingCandidate = candidate;
    const std::uint64_t end = start + span.padded;
    if (start + span.data > m_size) {
        // A cut-off last record, or a damaged length (or payload bytes that
        // look like a header) while records follow.
        EndChecked(false);
        return;
    }
    if (end >= m_size) {
        EndChecked(true);  // ends with the file (a DVR record may lack its padding)
        return;
    }
    m_landingRead = std::min<std::uint64_t>(rvf::kDvrHeaderSize, m_size - end);
    Issue(end, static_cast<std::size_t>(m_landingRead), &RvfMedraReader::OnEnd);
}

void RvfMedraReader::OnEnd(const boost::system::error_code& error, std::size_t transferred) {
    // Resuming after a pause here reads the record's header again, or
    // searches on from the candidate.
    if (!Completed(error, transferred, static_cast<std::size_t>(m_landingRead), true, true)) {
        return;
    }
    EndChecked(StartCodeAt(RvfBytes(m_channel.Data(), transferred)));
}

void RvfMedraReader::EndChecked(bool whole) {
    if (m_checkingCandidate) {
        if (whole) {
            DropSuspect();
        } else {
            RejectCandidate();
        }
    } else if (whole) {
        ReadPayload();
    } else {
        StartSuspectSearch();
    }
}

void RvfMedraReader::StartSuspectSearch() {
    m_suspect = true;
    StartSearch(m_recordStart + rvf::kStartCodeSize);
}

void RvfMedraReader::ResolveSuspect() {
    m_suspect = false;
    m_searching = false;
    m_position.store(m_recordStart);
    if (m_recordStart + DataLength() > m_size) {
        FailCutOff();  // no record follows: the file really ends inside this one
        return;
    }
    ReadPayload();
}

bool RvfMedraReader::PassedOverByRange() {
    if (!m_range.Active()) {
        return false;
    }
    const bool dvr = IsDvr();
    RangeGate::Record record;
    record.position = m_position.load();
    record.video = dvr ? m_dvr.IsVideo() : m_nvr.IsVideo();
    record.channel = (dvr ? m_dvr.streamId : m_nvr.streamId) & 0x0F;
    record.recordTime = dvr ? m_dvr.recordTime : m_nvr.recordTime;
    record.keyFrame = record.video && (dvr ? m_dvr.frameType : m_nvr.frameType) == 1;
    switch (m_range.Decide(record)) {
        case RangeGate::Verdict::Read:
            return false;
        case RangeGate::Verdict::Skip:
            // Straight on to the next record: one read per record passed over.
            m_position.store(record.position + PaddedLength());
            break;
        case RangeGate::Verdict::Rewind:
            // Back to the key frame the range's first picture needs.
            m_position.store(m_range.RewindPosition());
            break;
        case RangeGate::Verdict::End:
            Finish();
            return true;
    }
    AfterSample();
    return true;
}

void RvfMedraReader::ReadPayload() {
    const std::uint64_t header = IsDvr() ? rvf::kDvrHeaderSize : m_nvr.HeaderSize();
    const std::uint64_t body = m_recordStart + header;
    // A DVR record's padding is read with it, as far as the file has it: the
    // padding is no data, so a last record cut after its payload still counts.
    m_payloadRead = static_cast<std::size_t>(
        std::min<std::uint64_t>(PaddedLength() - header, m_size - body));
    const Step next = IsDvr() ? &RvfMedraReader::OnDvrPayload : &RvfMedraReader::OnNvrPayload;
    if (m_payloadRead == 0) {
        (this->*next)({}, 0);
        return;
    }
    Issue(body, m_payloadRead, next);
}

void RvfMedraReader::ConfirmCandidate(std::uint64_t at, Span span) {
    // Searching resumes here after a pause, and finds the candidate again.
    m_position.store(at);
    CheckEnd(at, span, true);
}

void RvfMedraReader::DropSuspect() {
    // A whole record inside the span the suspect length claims: the length
    // is wrong, the record is dropped and costs nothing more.
    NoteRecordLost(DROP_DAMAGED, "its length leads to no record, and a whole record starts inside it");
    m_suspect = false;
    m_searching = false;
    Continue();  // reads the record at m_position as usual
}

void RvfMedraReader::RejectCandidate() {
    m_position.store(m_position.load() + 1);
    ReadSearchBlock();
}

// ---- search -------------------------------------------------------------------

void RvfMedraReader::StartSearch(std::uint64_t from) {
    m_searching = true;
    m_position.store(from);
    ReadSearchBlock();
}

void RvfMedraReader::ReadSearchBlock() {
    const std::uint64_t at = m_position.load();
    if (at >= m_size) {
        if (m_suspect) {
            ResolveSuspect();
        } else {
            Finish();
        }
        return;
    }
    m_payloadRead = static_cast<std::size_t>(std::min<std::uint64_t>(kSearchBlockSize, m_size - at));
    Issue(at, m_payloadRead, &RvfMedraReader::OnSearchBlock);
}

RvfMedraReader::Probe RvfMedraReader::ProbeAt(RvfBytes bytes, Span& span) const {
    if (bytes.size() < rvf::kStartCodeSize) {
        return Probe::NeedMore;
    }
    const auto start = FindRvfStartCode(bytes, m_order);
    if (!start) {
        return Probe::No;
    }
    const bool record = IsRvfVideoId(start->streamId) || IsRvfAudioId(start->streamId);
    if (!IsDvr() && !m_suspect) {
        return Probe::Yes;  // the start-code step reads it, whatever its id
    }
    if (!record) {
        return Probe::No;
    }
    if (IsDvr()) {
        if (bytes.size() < rvf::kDvrHeaderSize) {
            return Probe::NeedMore;
        }
        if (!DvrRecordAt(bytes.first(rvf::kDvrHeaderSize))) {
            return Probe::No;
        }
        const auto header = DecodeRvfDvrHeader(bytes.first(rvf::kDvrHeaderSize), start->streamId);
        span = {header->length, header->PaddedSize()};
        return Probe::Yes;
    }
    // Deciding about a suspect NVR length: only a header the reader would
    // accept counts as a record that follows.
    RvfNvrHeader probe;
    probe.streamId = start->streamId;
    if (bytes.size() < probe.HeaderSize()) {
        return Probe::NeedMore;
    }
    const auto header = DecodeRvfNvrHeader(bytes.first(probe.HeaderSize()), start->streamId);
    if (!header || RvfNvrRejection(*header) != nullptr) {
        return Probe::No;
    }
    span = {header->length, header->length};
    return Probe::Yes;
}

void RvfMedraReader::OnSearchBlock(const boost::system::error_code& error, std::size_t transferred) {
    if (!Completed(error, transferred, m_payloadRead, true, false)) {
        return;
    }
    // Each position is examined as a read of a header (DVR) or a start code
    // (NVR) there would examine it. A suspect record's search looks no
    // further than the end its length claims (or the end of the file).
    const std::uint64_t blockStart = m_position.load();
    const bool fileEnd = blockStart + transferred >= m_size;
    const std::uint64_t limit =
        m_suspect ? std::min<std::uint64_t>(transferred, m_recordStart + PaddedLength() > blockStart
                                                             ? m_recordStart + PaddedLength() - blockStart
                                                             : 0)
                  : transferred;
    const std::uint8_t* bytes = m_channel.Data();
    std::size_t i = 0;
    Probe last = Probe::No;
    while (i < limit) {
        // A start code has its 0x01 at byte 2 (standard) or byte 1 (swapped):
        // positions with no 0x01 there cannot match and are passed over at
        // memchr's pace; the others are examined one by one, in order.
        const void* one =
            i + 1 < transferred ? std::memchr(bytes + i + 1, 0x01, transferred - (i + 1)) : nullptr;
        const std::size_t j = one == nullptr
                                  ? transferred
                                  : static_cast<std::size_t>(static_cast<const std::uint8_t*>(one) - bytes);
        i = std::max(i, j - std::min<std::size_t>(j, 2));
        if (i >= limit) {
            break;
        }
        Span span;
        last = ProbeAt(RvfBytes(bytes + i, transferred - i), span);
        if (last == Probe::NeedMore) {
            break;  // examined with the next block, or the file ends there
        }
        if (last == Probe::Yes && m_suspect) {
            ConfirmCandidate(blockStart + i, span);
            return;
        }
        if (last == Probe::Yes) {
            // A record (or, for the NVR, a start code) here: read it as usual.
            m_suspect = false;
            m_searching = false;
            m_position.store(blockStart + i);
            NoteGarbageEnd(blockStart + i);
            Continue();
            return;
        }
        ++i;
    }
    const std::uint64_t next = blockStart + i;
    if (m_suspect && next >= m_recordStart + PaddedLength()) {
        ResolveSuspect();
        return;
    }
    if (fileEnd) {
        if (m_suspect) {
            ResolveSuspect();
        } else if (last == Probe::NeedMore && i + rvf::kStartCodeSize <= transferred) {
            m_recordStart = next;  // a record's start code with too little after it
            const auto start = FindRvfStartCode(RvfBytes(bytes + i, transferred - i), m_order);
            FailCutOff(start ? start->streamId : -1);
        } else {
            Finish();
        }
        return;
    }
    m_position.store(next);
    // A long damaged stretch keeps reporting progress, so it never looks hung.
    ReportProgress();
    ReadSearchBlock();
}

}  // namespace telvan::application::medra

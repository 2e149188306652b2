// The Kel reader's first steps: the locator at the file's end and the info
// area it points to (lead, text, encryption, tail and privacy blocks), read
// before any record. Anything that does not decode sends the reader to walk
// the records from the file's start instead (Recover).
#include "KelMedraReader.h"

#include "KelRecoveryCauses.h"

namespace telvan::application::medra {

using namespace kel_cause;

// ---- info area ------------------------------------------------------------

void KelMedraReader::ReadInfo(std::int64_t position, std::size_t count, Step next) {
    // A block that cannot lie inside the file is a damaged info area, not a
    // read: the locator points elsewhere (the lead block) or a block's length
    // does (the later ones).
    if (position < 0 || static_cast<std::uint64_t>(position) > m_fileSize ||
        count > m_fileSize - static_cast<std::uint64_t>(position)) {
        Recover(next == &KelMedraReader::OnLeadBlockRead ? kLocatorOutside : kInfoAreaUndecodable);
        return;
    }
    auto self = shared_from_this();
    m_headerChannel.ReadAt(static_cast<std::uint64_t>(position), count,
                           [self, next](const boost::system::error_code& error, std::size_t n) {
                               ((*self).*next)(error, n);
                           });
}

bool KelMedraReader::InfoEndsHere() {
    return m_layout->IsInfoEnd(static_cast<std::int64_t>(m_fileSize - kel::kLocatorSize));
}

void KelMedraReader::OnLocatorRead(const boost::system::error_code& error, std::size_t transferred) {
    if (Halted()) {
        return;
    }
    if (error || transferred < kel::kLocatorReadSize) {
        Recover(kLocatorUnreadable);
        return;
    }
    // The first four of the 14 bytes end the info area; the locator follows.
    m_layout->DecodeLocator(KelBytes(m_headerChannel.Buffer()).subspan(4, kel::kLocatorSize));
    m_layout->PlaceLocator(m_fileSize);
    m_locatorEnd = m_layout->B();
    m_mediaEnd = m_locatorEnd;
    ReadInfo(m_layout->A(), kel::kLeadBlockSize, &KelMedraReader::OnLeadBlockRead);
}

void KelMedraReader::OnLeadBlockRead(const boost::system::error_code& error, std::size_t transferred) {
    if (Halted()) {
        return;
    }
    if (error || transferred < kel::kLeadBlockSize) {
        Recover(kInfoAreaUndecodable);
        return;
    }
    m_layout->DecodeLeadBlock(m_headerChannel.Buffer());
    if (InfoEndsHere()) {
        StartRecords();
        return;
    }
    ReadInfo(m_layout->P(1), kel::kTextBlockSize, &KelMedraReader::OnTextBlockRead);
}

void KelMedraReader::OnTextBlockRead(const boost::system::error_code& error, std::size_t transferred) {
    if (Halted()) {
        return;
    }
    if (error || transferred < kel::kTextBlockSize) {
        Recover(kInfoAreaUndecodable);
        return;
    }
    m_layout->DecodeTextBlock(m_headerChannel.Buffer());
    if (InfoEndsHere()) {
        StartRecords();
        return;
    }
    ReadInfo(m_layout->P(2), kel::kEncryptionBlockSize, &KelMedraReader::OnEncryptionBlockRead);
}

void KelMedraReader::OnEncryptionBlockRead(const boost::system::error_code& error,
                                           std::size_t transferred) {
    if (Halted()) {
        return;
    }
    if (error || transferred < kel::kEncryptionBlockSize) {
        Recover(kInfoAreaUndecodable);
        return;
    }
    m_layout->DecodeEncryptionBlock(m_headerChannel.Buffer());
    // An encrypted flag is believed once the info area is seen to end where
    // the locator begins: read from debris (a file cut short, whose last
    // bytes make a locator by chance) a set flag is common.
    if (InfoEndsHere()) {
        InfoAreaDecoded();
        return;
    }
    ReadInfo(m_layout->P(4), kel::kTailBlockSize, &KelMedraReader::OnTailBlockRead);
}

void KelMedraReader::OnTailBlockRead(const boost::system::error_code& error, std::size_t transferred) {
    if (Halted()) {
        return;
    }
    if (error || transferred < kel::kTailBlockSize) {
        Recover(kInfoAreaUndecodable);
        return;
    }
    m_layout->DecodeTailBlock(m_headerChannel.Buffer());
    m_mediaEnd = m_layout->MediaEnd();
    if (InfoEndsHere()) {
        InfoAreaDecoded();
        return;
    }
    ReadInfo(m_layout->P(5), kel::kPrivacyBlockSize, &KelMedraReader::OnPrivacyBlockRead);
}

void KelMedraReader::OnPrivacyBlockRead(const boost::system::error_code& error,
                                        std::size_t transferred) {
    if (Halted()) {
        return;
    }
    if (error || transferred < kel::kPrivacyBlockSize) {
        Recover(kInfoAreaUndecodable);
        return;
    }
    m_layout->DecodePrivacyBlock(m_headerChannel.Buffer());
    // The last block ends where the locator begins, or the blocks were read
    // from something that is no info area.
    if (m_layout->P(6) != static_cast<std::int64_t>(m_fileSize - kel::kLocatorSize)) {
        Recover(kInfoAreaUndecodable);
        return;
    }
    if (!m_layout->Info().encrypted && m_layout->Info().privacyMaskCount != 0) {
        m_chain.store(CHAIN_DONE);
        RaiseCode(EVENT_PRIVACY_MASK_NOT_SUPPORT);
        return;
    }
    InfoAreaDecoded();
}

void KelMedraReader::InfoAreaDecoded() {
    if (m_layout->Info().encrypted) {
        m_chain.store(CHAIN_DONE);
        RaiseCode(EVENT_ENCRYPTION_NOT_SUPPORT);
        return;
    }
    StartRecords();
}

}  // namespace telvan::application::medra

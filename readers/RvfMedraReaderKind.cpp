// The Rvf reader's dealings with the recorder kind: the kind recognised from
// the file's first records before the first record is read, what is said when
// the layout read gives no output file, and the cap on the console lines of
// invalid records.
#include <algorithm>
#include <iostream>
#include <string>

#include <boost/asio/post.hpp>

#include "RvfMedraReader.h"

namespace telvan::application::medra {

namespace {

std::string FittingKinds(const RvfRecognition& r, const std::string& path) {
    std::string kinds;
    for (const auto& c : r.candidates) {
        if (!c.Fits(true)) {
            continue;
        }
        const std::string name = RvfKindName(RvfInputTypeFor(c.layout, path));
        if (kinds.find(name) != std::string::npos) {
            continue;  // both byte orders of one layout
        }
        kinds += kinds.empty() ? name : " and " + name;
    }
    return kinds;
}

// "an rvf-dvr", "a vk-nvr": as the names are spoken, letter by letter.
std::string WithArticle(const std::string& kind) {
    return (kind.rfind("rvf", 0) == 0 ? "an " : "a ") + kind;
}

}  // namespace

void RvfMedraReader::ReadRecognitionPrefix() {
    const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(m_size, rvf::kRecognitionPrefix));
    // A handle and a buffer of its own, given up once done: the reading
    // channel's buffer stays the size of the records it reads.
    m_prefixFile = std::make_unique<AsyncFileContext>(m_strand.get_inner_executor().context(), count);
    if (count == 0 || !m_prefixFile->Open(InputPath())) {
        m_prefixFile.reset();
        OnRecognised(RvfRecognition{});
        return;
    }
    m_payloadRead = count;
    auto self = shared_from_this();
    m_prefixFile->ReadAt(0, count, [self](const boost::system::error_code& error, std::size_t n) {
        self->OnRecognitionPrefix(error, n);
    });
}

void RvfMedraReader::OnRecognitionPrefix(const boost::system::error_code& error,
                                         std::size_t transferred) {
    auto file = std::move(m_prefixFile);
    // A pause here parks at position 0; the chain then starts over with this.
    const bool read = Completed(error, transferred, m_payloadRead, true, false);
    RvfRecognition recognition;
    if (read) {
        recognition = RecogniseRvfLayout(RvfBytes(file->Data(), transferred), transferred == m_size);
    }
    // Freed on the pool once this completion has returned, never inside it.
    boost::asio::post(m_strand.get_inner_executor().context(), [gone = std::move(file)] {});
    if (read) {
        OnRecognised(recognition);
    }
}

void RvfMedraReader::OnRecognised(const RvfRecognition& recognition) {
    m_recognition = recognition;
    m_recognitionDone = true;
    if (m_inputType == INPUT_RVF_VK_AUTO && m_size > 0) {
        if (!m_recognition.Recognised()) {
            FailUnrecognised();
            return;
        }
        m_layoutType = RvfInputTypeFor(m_recognition.layout, m_inputPath);
        std::cout << "recognised as " << WithArticle(RvfKindName(m_layoutType)) << " recording" << std::endl;
    }
    Continue();
}

void RvfMedraReader::FailUnrecognised() {
    m_chain.store(CHAIN_DONE);
    std::string message = "the recorder kind of this file could not be recognised: ";
    if (m_recognition.verdict == RvfRecognition::Verdict::Ambiguous) {
        message += "its first records fit " + FittingKinds(m_recognition, m_inputPath);
    } else {
        message += "no run of valid rvf or vk records of any kind in its first " +
                   std::to_string(std::min<std::uint64_t>(m_size, rvf::kRecognitionPrefix)) + " bytes";
    }
    ConverterEventInfo info(EVENT_READ_FAILED, message, m_inputPath, m_size, m_position.load(), 0);
    info.filePath = m_inputPath;
    EndWithFailure(info);
}

ConverterEventInfo RvfMedraReader::NothingWritten() const {
    std::string message;
    const std::string kind = RvfKindName(m_layoutType);
    if (m_size == 0) {
        message = "the file is empty";
    } else if (kind.empty()) {
        message = "no valid rvf or vk record found";
    } else if (m_delivered == 0) {
        message = "no valid " + kind + " record found";
    } else {
        message = "the " + kind + " records found held nothing that could be written";
    }
    // Recognition found another layout: say which kind would have worked.
    if (!kind.empty() && m_recognitionDone && m_recognition.Recognised() &&
        IsRvfDvrType(m_layoutType) != (m_recognition.layout == RvfLayout::Dvr)) {
        message += "; the file looks like " + WithArticle(RvfKindName(RvfInputTypeFor(m_recognition.layout, m_inputPath))) +
                   " recording";
    }
    ConverterEventInfo info(EVENT_READ_FAILED, message, m_inputPath, m_size, m_position.load(), 0);
    info.filePath = m_inputPath;
    return info;
}

void RvfMedraReader::NoteRejection(const char* line) {
    if (++m_rejected <= kRejectionLinesShown) {
        std::cout << line << std::flush;
    }
}

void RvfMedraReader::WriteRejectionSummary() {
    if (m_rejected > kRejectionLinesShown) {
        std::cout << "... and " << (m_rejected - kRejectionLinesShown) << " more invalid records"
                  << std::endl;
    }
}

}  // namespace telvan::application::medra

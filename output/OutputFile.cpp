// One output file's life: name, folder, container, header, trailer, closing
// and the events about it (OutputFile.h).
#include "OutputFile.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "Files.h"
#include "OutputNames.h"
#include "OutputRules.h"
#include "RecordingDate.h"

namespace telvan::application::medra {

namespace {

namespace fs = std::filesystem;

// Paths are UTF-8 text inside the library.
fs::path PathFromText(const std::string& text) { return platform::PathFromUtf8(text); }

}  // namespace

OutputFile::OutputFile(const OutputConfig* outputConfig, const EventTarget* eventTarget,
                       IOutputContextOwner* writer, std::int32_t channel)
    : m_writer(writer), m_outputConfig(outputConfig), m_eventTarget(eventTarget), m_channel(channel) {}

OutputFile::~OutputFile() {
    // The last bytes reach the file before its name is given back.
    CloseWriteBehind();
    for (const std::string& path : m_claimedPaths) {
        OutputPathRegistry::Instance().Release(path);
    }
}

bool OutputFile::Create(std::int64_t fileTime) {
    m_fileTime = fileTime;
    const std::string directoryText = m_outputConfig->outputPath;
    const fs::path directory = PathFromText(directoryText.empty() ? "." : directoryText);

    switch (platform::KindOfPath(directory)) {
        case platform::PathKind::Missing: {
            std::error_code error;
            if (!platform::CreateDirectories(directory, error)) {
                ReportError("Could not create directory path=" + directoryText);
                return false;
            }
            break;
        }
        case platform::PathKind::Unreadable:
            ReportError("Could not read directory path=" + directoryText);
            return false;
        case platform::PathKind::Other:
            ReportError("Invalid directory path=" + directoryText);
            return false;
        case platform::PathKind::Directory:
            break;
    }

    if (!ClaimName(directoryText)) {
        return false;
    }

    CloseWriteBehind();  // a file left unfinished by a failure
    m_avFormatContext = std::make_shared<telvan::common::AVFormatContextWrapper>();
    m_furthestWrite = 0;
    const ContainerRule* rule = FindContainerRule(m_outputConfig->outputFormat);
    const char* formatName = rule != nullptr ? rule->formatName : nullptr;
    AVFormatContext* context = nullptr;
    int result =
        avformat_alloc_output_context2(&context, nullptr, formatName, m_outputFilePath.c_str());
    if (result < 0 || context == nullptr) {
        // Let FFmpeg choose the format from the file name.
        context = nullptr;
        result = avformat_alloc_output_context2(&context, nullptr, nullptr,
                                                m_outputFilePath.c_str());
    }
    if (result < 0 || context == nullptr) {
        ReportError("Could not open output file=" + m_outputFilePath);
        return false;
    }
    m_avFormatContext->context = context;
    m_avFormatContext->isOutput = true;
    return true;
}

bool OutputFile::ClaimName(const std::string& directoryText) {
    const FileNameParts parts = SplitFileName(m_outputConfig->fileName);
    // The first candidate is the file's own name; a name that another file
    // of this job or of this process has, or that exists on disk, is passed
    // over for the next index, so no file ever replaces another.
    bool plainTried = false;
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        std::string name;
        if (m_fileTime != 0) {
            name = MakeOutputFileName(parts.stem, parts.extension, m_channel, m_fileIndex, m_fileTime);
            ++m_fileIndex;
        } else if (!plainTried) {
            name = parts.stem + parts.extension;
            plainTried = true;
        } else {
            name = MakeUntimedFileName(parts.stem, parts.extension, m_channel, m_fileIndex);
            ++m_fileIndex;
        }
        m_outputFilePath = JoinOutputPath(directoryText, name);
        if (!m_writer->ReserveOutputPath(m_outputFilePath)) {
            continue;
        }
        std::string reason;
        switch (OutputPathRegistry::Instance().Claim(m_outputFilePath, reason)) {
            case OutputClaim::Claimed:
                m_claimedPaths.push_back(m_outputFilePath);
                m_unwrittenClaim = true;
                return true;
            case OutputClaim::Taken:
                continue;
            case OutputClaim::NotAFile:
                ReportError("Output path is not a regular file=" + m_outputFilePath);
                return false;
            case OutputClaim::Failed:
                ReportError("Could not open output file=" + m_outputFilePath + ": " + reason);
                return false;
        }
    }
    ReportError("Could not open output file=" + m_outputFilePath + ": no free name");
    return false;
}

void OutputFile::RemoveUnwrittenClaim() {
    if (m_unwrittenClaim) {
        platform::RemovePath(PathFromText(m_outputFilePath));
        m_unwrittenClaim = false;
    }
}

bool OutputFile::OpenAndWriteHeader() {
    if (!m_avFormatContext || m_avFormatContext->context == nullptr) {
        ReportError("Interal error");
        return false;
    }
    AVFormatContext* context = m_avFormatContext->context;
    if (!platform::IsPlainFile(PathFromText(m_outputFilePath))) {
        // Our claim was replaced by something else: it is not ours to open.
        m_unwrittenClaim = false;
        ReportError("Output path is not a regular file=" + m_outputFilePath);
        return false;
    }
    // The start of this file's own first timed sample, as its name shows it.
    SetRecordingDate(context, m_fileTime);
    if ((context->oformat->flags & AVFMT_NOFILE) == 0 && OpenWriteBehind() &&
        avformat_write_header(context, nullptr) >= 0) {
        m_avFormatContext->headerWritten = true;
        m_unwrittenClaim = false;
        m_reportsAtOpen = m_reportCount;
        ++m_filesMade;
        ReportOpened();
        return true;
    }
    ReportError("Could not open output file=" + m_outputFilePath);
    return false;
}

bool OutputFile::OpenWriteBehind() {
    std::string reason;
    m_output = WriteBehindFile::Open(m_outputFilePath, reason);
    if (m_output == nullptr) {
        return false;
    }
    AVFormatContext* context = m_avFormatContext->context;
    context->pb = m_output->Context();
    // The context is ours to close, not the format context's.
    context->flags |= AVFMT_FLAG_CUSTOM_IO;
    // By default a muxer hands its buffer over after every packet; nobody
    // reads the file while it grows, so whole buffers are handed instead.
    context->flush_packets = 0;
    return true;
}

int OutputFile::CloseWriteBehind() {
    if (m_output == nullptr) {
        return 0;
    }
    if (m_avFormatContext && m_avFormatContext->context != nullptr) {
        m_avFormatContext->context->pb = nullptr;
    }
    const int result = m_output->Close();
    m_output.reset();
    return result;
}

int OutputFile::Settle() { return m_output != nullptr ? m_output->Settle() : AVERROR(EINVAL); }

void OutputFile::Release() {
    CloseWriteBehind();
    m_avFormatContext.reset();
}

std::int64_t OutputFile::WrittenSize() {
    AVFormatContext* context = Context();
    if (context == nullptr || context->pb == nullptr) {
        return -1;
    }
    // The muxers here write forwards (a header field they patch is returned
    // from at once), so the furthest write position is the file's size,
    // buffered bytes included, without asking the file system for it at
    // every packet.
    m_furthestWrite = std::max(m_furthestWrite, avio_tell(context->pb));
    return m_furthestWrite;
}

bool OutputFile::Finish(const std::function<void()>& drain, const PacketCounts& counts) {
    if (!m_avFormatContext || !m_avFormatContext->isOutput || m_avFormatContext->context == nullptr) {
        return true;
    }
    AVFormatContext* context = m_avFormatContext->context;
    const bool headerWritten = m_avFormatContext->headerWritten;
    int result = 0;
    if (headerWritten && context->nb_streams > 0) {
        drain();
        result = av_write_trailer(context);
    }
    // The index and the last buffered bytes reach the disk only here: a
    // full disk shows in the trailer, in an error the buffer kept, or in the
    // closing itself. Any of them leaves a file no player can trust.
    if (context->pb != nullptr && m_output != nullptr) {
        if (result >= 0 && context->pb->error < 0) {
            result = context->pb->error;
        }
        const int closed = CloseWriteBehind();
        if (result >= 0 && closed < 0) {
            result = closed;
        }
    }
    if (!headerWritten) {
        return true;  // its failure was reported when the header failed
    }
    const bool failedBefore = m_reportCount > m_reportsAtOpen;
    if (result >= 0 && counts.written == 0 && counts.refused > 0 && !failedBefore) {
        // Every packet was refused: the file holds nothing to play.
        ReportError("Could not write data..");
        return false;
    }
    if (result < 0 && !failedBefore) {
        ReportError("Could not finish output file=" + m_outputFilePath + ": " + ErrorText(result));
    }
    return result >= 0 && !failedBefore;
}

void OutputFile::ReportError(const std::string& message) {
    ++m_reportCount;
    ConverterEventInfo info(EVENT_WRITE_FAILED);
    info.filePath = m_outputFilePath;
    info.message = message;
    m_writer->PostContextEvent(*m_eventTarget, info);
}

void OutputFile::ReportOpened() {
    ConverterEventInfo info(EVENT_FILE_OPENED);
    info.filePath = m_outputFilePath;
    m_writer->PostContextEvent(*m_eventTarget, info);
}

}  // namespace telvan::application::medra

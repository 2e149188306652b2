// One output file's life, and the events that tell the job about it: the name
// claimed (for the job, the process and the disk, so no file ever replaces
// another), the folder made or checked, the container's format context, the
// file opened with its header and recording date (EVENT_FILE_OPENED), and at
// the end the trailer and the closing, with their results checked. Failures
// of the whole context are reported here too (EVENT_WRITE_FAILED, with the
// current file's path). The streams and packets in between belong to
// OutputStreams and PacketPath.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
}

#include "EventTarget.h"
#include "FFmpegWrappers.h"
#include "IOutputContextOwner.h"
#include "MedraConverter.h"
#include "WriteBehindFile.h"

namespace telvan::application::medra {

// Packets of the current file that the muxer took, and those it refused.
struct PacketCounts {
    std::size_t written = 0;
    std::size_t refused = 0;
};

class OutputFile {
public:
    static constexpr int kNameAttempts = 10000;

    OutputFile(const OutputConfig* outputConfig, const EventTarget* eventTarget, IOutputContextOwner* writer,
               std::int32_t channel);
    // Gives back every name this file series claimed for the process.
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Makes the format context of the next file, after the folder is checked
    // (or made) and a name claimed: the file's own recording time `fileTime`
    // names it (0: an untimed name). Reported and false on failure.
    bool Create(std::int64_t fileTime);
    // Opens the file and writes its header, dated `fileTime`.
    bool OpenAndWriteHeader();
    // The empty file that held a name goes when no header was written into it;
    // the name stays reserved for the job.
    void RemoveUnwrittenClaim();
    // The trailer after a header that succeeded (`drain` first writes what
    // encoders and filters still hold), then the closing. False when the file
    // cannot be trusted (reported, unless a failure of this file already was);
    // `counts` are read after `drain`.
    bool Finish(const std::function<void()>& drain, const PacketCounts& counts);
    // The format context goes, without a trailer.
    void Release();
    // Every byte the muxer wrote so far is in the file, for a reader of the
    // file: 0 or the first write failure (an AVERROR code).
    int Settle();

    // The open file's format context; null when there is none.
    AVFormatContext* Context() const { return m_avFormatContext ? m_avFormatContext->context : nullptr; }
    // The file's size so far: the furthest position written, buffered bytes
    // included; -1 while no file is open.
    std::int64_t WrittenSize();
    const std::string& Path() const { return m_outputFilePath; }
    // Files whose header was written.
    std::size_t FilesMade() const { return m_filesMade; }
    // Whether the current file's header was written.
    bool HeaderWritten() const { return m_avFormatContext && m_avFormatContext->headerWritten; }

    // EVENT_WRITE_FAILED with the current file's path.
    void ReportError(const std::string& message);
    // Failures reported so far: a caller tells from it whether a step that
    // failed has said why.
    std::size_t ReportCount() const { return m_reportCount; }

private:
    // Names the file: the first candidate name that no file of this job or
    // process and no file on disk has.
    bool ClaimName(const std::string& directoryText);
    // The file opened behind the format context's I/O; false on failure.
    bool OpenWriteBehind();
    // Writes what is left and closes: 0 or the first failure.
    int CloseWriteBehind();
    void ReportOpened();

    IOutputContextOwner* m_writer;
    const OutputConfig* m_outputConfig;
    const EventTarget* m_eventTarget;
    std::int32_t m_channel;
    std::int32_t m_fileIndex = 0;
    std::int64_t m_fileTime = 0;
    std::string m_outputFilePath;
    std::shared_ptr<telvan::common::AVFormatContextWrapper> m_avFormatContext;
    std::unique_ptr<WriteBehindFile> m_output;  // the open file behind m_avFormatContext
    std::int64_t m_furthestWrite = 0;  // bytes, of the file being written
    std::size_t m_reportCount = 0;     // failures reported so far
    std::size_t m_reportsAtOpen = 0;   // m_reportCount when the current file's header was written
    std::size_t m_filesMade = 0;
    // Names claimed for the process, given back when the series ends; whether
    // the current one is still only an empty placeholder.
    std::vector<std::string> m_claimedPaths;
    bool m_unwrittenClaim = false;
};

}  // namespace telvan::application::medra

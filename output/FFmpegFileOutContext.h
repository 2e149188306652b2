// One channel of a conversion job turned into a series of container files.
// The conductor of the output: it holds samples back until the stream
// parameters are known, then has the file made, its streams set up and every
// sample written, and splits the series at a size limit or when the codec
// parameters change. Each concern has a room of its own:
//   HeldSamples    samples held before a file exists, and sound held while a
//                  split waits for its key frame;
//   OutputFile     one file's life: name, folder, open, header, trailer,
//                  closing, and the events that tell the job;
//   OutputStreams  the streams, set up for each container;
//   PacketPath     the packets, their time stamps and the muxer;
//   FileSplitter   when a file ends and the next begins.
// Used only on the writer's thread; takes no locks.
#pragma once

#include <cstdint>
#include <string>

#include "ConversionTally.h"
#include "EventTarget.h"
#include "FileSplitter.h"
#include "HeldSamples.h"
#include "IOutputContextOwner.h"
#include "MediaSourceData.h"
#include "MedraConverter.h"
#include "OutputFile.h"
#include "OutputStreams.h"
#include "PacketPath.h"
#include "VideoStream.h"

namespace telvan::application::medra {

class FFmpegFileOutContext {
public:
    static constexpr std::size_t kPendingBeforeOpen = 248;
    // Large pictures (4K, Motion JPEG) reach this many held bytes long before
    // the count: the file is then made from what is held as soon as that has
    // what the file is made from (a picture to start with, the recording time
    // and the sound), and in any case at the limit, except that an ordinary
    // input's file still waits for its first timed second, which names it.
    static constexpr std::size_t kPendingBytesBeforeOpen = 8u << 20;
    static constexpr std::size_t kPendingBytesLimit = 16u << 20;
    static constexpr std::int64_t kSplitSize = FileSplitter::kSplitSize;
    static constexpr int kVideoTimeBaseDen = VideoStream::kVideoTimeBaseDen;
    static constexpr int kSubtitleTimeBaseDen = OutputStreams::kSubtitleTimeBaseDen;
    static constexpr int kIFrameRetries = OutputStreams::kIFrameRetries;
    static constexpr int kNameAttempts = OutputFile::kNameAttempts;
    static constexpr std::size_t kHeldAudioLimit = HeldSamples::kHeldAudioLimit;

    FFmpegFileOutContext(const OutputConfig* outputConfig, const EventTarget* eventTarget,
                         IOutputContextOwner* writer, std::int32_t channel);
    ~FFmpegFileOutContext();
    FFmpegFileOutContext(const FFmpegFileOutContext&) = delete;
    FFmpegFileOutContext& operator=(const FFmpegFileOutContext&) = delete;

    // Takes the next sample of this channel; copies what it keeps, and takes
    // over the sample's codec parameters (frees them or keeps them with its
    // copy). False on a failure that ends the job.
    bool WriteSample(telvan::media::MediaSourceData* sample);
    // Finishes the current file: makes one from the pending samples if none
    // is open, writes the trailer after a header that succeeded, closes the
    // file and releases all. False when a file could not be finished or made
    // (reported with EVENT_WRITE_FAILED): the job must not call it complete.
    bool CloseOutput();

    // Where the samples written and left out are counted (the writer's
    // tally, for the integrity record); null: not counted.
    void SetTally(WriterTally* tally) { m_tally = tally; }
    // Size at which a file is closed and the next begun; tests lower it.
    void SetSplitSize(std::int64_t bytes) { m_splitter.SetSplitSize(bytes); }
    // Held bytes at which a file is made before the count says so (the limit
    // is twice that); tests lower it.
    void SetPendingBytesBeforeOpen(std::size_t bytes) {
        m_pendingBytesBeforeOpen = bytes;
        m_pendingBytesLimit = 2 * bytes;
    }

    // For tests and diagnostics.
    bool IsOpened() const { return m_opened; }
    std::size_t PendingCount() const { return m_held.PendingCount(); }
    std::size_t PendingBytes() const { return m_held.PendingBytes(); }
    const std::string& OutputFilePath() const { return m_file.Path(); }

private:
    // The held bytes call for the file now, before the count does.
    bool HoldBackFullByBytes() const;
    // A sample within the count's hold-back after a file was made early by
    // bytes: written as it would have been among the held samples.
    bool WriteAsHeld(telvan::media::MediaSourceData& sample);
    // Makes the file from the pending samples and writes them into it.
    bool OpenPending();
    // Creates the file, its streams and its header from the pending samples.
    bool PrepareStreams();
    // Ends the file at `sample`, which begins the next one (with the held
    // sound that belongs after the cut).
    bool Split(telvan::media::MediaSourceData& sample, bool atKeyFrame);
    // Writes held sound (see HeldSamples::WriteHeldAudio); a failed write is reported.
    bool WriteHeldAudio(std::int64_t beforeMs, bool all);
    // A file that could not be made, when the step that failed has not said why.
    void ReportOpenFailure();
    // Releases the current file with all its streams, without a trailer.
    void Reset();
    // Writes one sample through the packet path and counts what became of it.
    bool WritePacket(const telvan::media::MediaSourceData& sample);
    // Counts the samples still pending as left out, with `detail` saying why.
    void CountPendingLost(const char* detail);

    bool m_opened = false;
    // Set once a pending sample carried its own codec parameters (the stream
    // descriptions of the generic reader). Never cleared: while set, no split
    // checks are made and no stream is set up from raw samples.
    bool m_fromCodecParameters = false;
    // Samples the count would still have held back when the held bytes made
    // the file early; they are written as the held ones were, with no split.
    std::size_t m_heldWindow = 0;
    std::size_t m_pendingBytesBeforeOpen = kPendingBytesBeforeOpen;
    std::size_t m_pendingBytesLimit = kPendingBytesLimit;
    const OutputConfig* m_outputConfig;
    HeldSamples m_held;
    OutputFile m_file;
    OutputStreams m_streams;
    PacketPath m_packets;
    FileSplitter m_splitter;
    WriterTally* m_tally = nullptr;
    FileInProgress m_fileTally;  // the current file's record
};

}  // namespace telvan::application::medra

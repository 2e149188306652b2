// The output file context: the conductor of one channel's files; what each
// room owns is said in FFmpegFileOutContext.h.
#include "FFmpegFileOutContext.h"

#include <cstdio>
#include <utility>

#include "HeapRelease.h"
#include "Mp4SampleEntry.h"

namespace telvan::application::medra {

using telvan::media::MediaSourceData;

FFmpegFileOutContext::FFmpegFileOutContext(const OutputConfig* outputConfig,
                                           const EventTarget* eventTarget,
                                           IOutputContextOwner* writer, std::int32_t channel)
    : m_outputConfig(outputConfig),
      m_file(outputConfig, eventTarget, writer, channel),
      m_streams(outputConfig, m_file),
      m_packets(outputConfig, m_file, m_streams) {}

FFmpegFileOutContext::~FFmpegFileOutContext() {
    CloseOutput();
    Reset();
    m_held.ClearPending();
    m_held.ClearHeldAudio();
}

bool FFmpegFileOutContext::WriteSample(MediaSourceData* sample) {
    if (sample == nullptr) {
        return true;
    }
    if (!m_opened) {
        m_held.KeepPending(*sample);
        const std::size_t held = m_held.PendingCount();
        if (held <= kPendingBeforeOpen && !HoldBackFullByBytes()) {
            return true;
        }
        const std::size_t reportsBefore = m_file.ReportCount();
        if (!OpenPending()) {
            // The writer ends the job on this; a failure it would otherwise
            // only print must reach the job too, or the job never ends.
            if (m_file.ReportCount() == reportsBefore) {
                ReportOpenFailure();
            }
            return false;
        }
        m_opened = true;
        m_heldWindow = held <= kPendingBeforeOpen ? kPendingBeforeOpen + 1 - held : 0;
        return true;
    }
    // Metadata is never held, so it does not count.
    if (m_heldWindow > 0 && sample->mediaType != telvan::media::MEDIA_METADATA) {
        --m_heldWindow;
        // Sound for a file made early without sound (none was held yet) is
        // the one thing the held samples would have set up differently: it
        // starts the next file, as any sound a file has no stream for does.
        const bool soundWithoutStream = !m_fromCodecParameters &&
                                        sample->mediaType == telvan::media::MEDIA_AUDIO &&
                                        !m_streams.HasAudio() && m_streams.HasCodecChanged(*sample);
        if (!soundWithoutStream) {
            return WriteAsHeld(*sample);
        }
        m_heldWindow = 0;
    }

    // Metadata has no stream in any container: it is not written.
    if (sample->mediaType == telvan::media::MEDIA_METADATA) {
        ReleaseCodecParameters(*sample);
        return true;
    }
    if (!m_fromCodecParameters) {
        const std::int64_t size = m_file.WrittenSize();
        const bool codecChanged = m_streams.HasCodecChanged(*sample);
        switch (m_splitter.Next(*sample, codecChanged, size, m_streams.Video().FallsBehind())) {
            case FileSplitter::Step::Write:
                break;
            case FileSplitter::Step::HoldAudio:
                m_held.HoldAudio(*sample);
                if (m_held.HeldAudioOverflows() && !WriteHeldAudio(0, false)) {
                    return false;
                }
                return true;
            case FileSplitter::Step::WriteAfterHeldAudio:
                if (!WriteHeldAudio(sample->timestampMs, false)) {
                    return false;
                }
                break;
            case FileSplitter::Step::SplitNow:
                return Split(*sample, false);
            case FileSplitter::Step::SplitAtKeyFrame:
                return Split(*sample, true);
        }
    }
    // A description arriving at an open file adds nothing: its stream exists
    // or can no longer be added after the header.
    ReleaseCodecParameters(*sample);
    if (!WritePacket(*sample)) {
        m_file.ReportError("Could not write data..");
        return false;
    }
    return true;
}

bool FFmpegFileOutContext::HoldBackFullByBytes() const {
    const std::size_t bytes = m_held.PendingBytes();
    if (bytes < m_pendingBytesBeforeOpen || !m_held.PendingCanMakeAFile()) {
        // Without a picture to start with no file can be made: the count decides.
        return false;
    }
    const bool timed = m_held.PendingHasRecordTime();
    if (!timed && m_held.PendingHasDescription()) {
        // An ordinary input's time line reaches its first second within a
        // second of media, and the file is named after it: the name waits.
        return false;
    }
    return (timed && m_held.PendingHasAudio()) || bytes >= m_pendingBytesLimit;
}

bool FFmpegFileOutContext::WriteAsHeld(MediaSourceData& sample) {
    // Held samples are written without a split test; a description adds
    // nothing once the streams exist.
    ReleaseCodecParameters(sample);
    if (!WritePacket(sample)) {
        m_file.ReportError("Could not write data..");
        return false;
    }
    return true;
}

bool FFmpegFileOutContext::Split(MediaSourceData& sample, bool atKeyFrame) {
    // Held sound from the key frame's time on starts the next file with it;
    // what comes before ends this one. A codec change leaves the whole
    // stretch in this file, which was made for it.
    if (!WriteHeldAudio(sample.timestampMs, !atKeyFrame)) {
        return false;
    }
    HeldSamples::Held next = m_held.TakeHeldAudio();
    if (!CloseOutput()) {
        // A file that could not be finished ends the job, as a failed write
        // does; no further file is begun.
        m_opened = true;
        return false;
    }
    m_held.AppendPending(std::move(next));
    m_held.KeepPending(sample);
    m_opened = false;
    return true;
}

bool FFmpegFileOutContext::WriteHeldAudio(std::int64_t beforeMs, bool all) {
    const bool ok = m_held.WriteHeldAudio(beforeMs, all,
                                          [this](const MediaSourceData& held) { return WritePacket(held); });
    if (!ok) {
        m_file.ReportError("Could not write data..");
    }
    return ok;
}

bool FFmpegFileOutContext::OpenPending() {
    if (m_opened) {
        return true;
    }
    if (!PrepareStreams()) {
        m_file.RemoveUnwrittenClaim();
        CountPendingLost("no output file could be made for it");
        m_held.ClearPending();
        return false;
    }
    for (const auto& sample : m_held.Pending()) {
        if (!WritePacket(*sample)) {
            // The file has its header and some packets: keep it open so the
            // closing writes its trailer, instead of preparing a second file
            // from the same samples.
            m_opened = true;
            return false;
        }
    }
    m_held.ClearPending();
    return true;
}

bool FFmpegFileOutContext::PrepareStreams() {
    // The file is named and dated after its first timed sample.
    std::int64_t fileTime = 0;
    for (const auto& sample : m_held.Pending()) {
        if (sample->time.recordTime != 0) {
            fileTime = sample->time.recordTime;
            break;
        }
    }
    Reset();
    if (!m_file.Create(fileTime)) {
        return false;
    }
    m_fileTally = FileInProgress{};
    m_fileTally.file.path = m_file.Path();
    if (!m_streams.AddFromSamples(m_held.Pending(), m_fromCodecParameters)) {
        return false;
    }
    // An ordinary audio file makes a file of its own; a recording needs its video.
    const bool audioOnly = m_fromCodecParameters && m_streams.HasAudio();
    if (!m_streams.HasVideo() && !audioOnly) {
        std::fputs("video stream is not set...\n", stdout);
        return false;
    }
    m_streams.ApplyContainerRule(m_held.Pending(), m_fromCodecParameters);
    if (m_outputConfig->subtitleEnable && m_streams.HasVideo()) {
        m_streams.AddDateTimeTrack();
    }
    if (!m_file.OpenAndWriteHeader()) {
        std::fputs("open file() failed...\n", stdout);
        return false;
    }
    m_streams.AfterHeader();
    return true;
}

bool FFmpegFileOutContext::CloseOutput() {
    bool finished = true;
    m_heldWindow = 0;
    if (!m_opened) {
        if (m_held.HasPending() && m_file.FilesMade() > 0 && !m_held.PendingCanMakeAFile()) {
            // A tail after a split that has nothing to start a file with (no
            // key frame, audio alone): the files made before it hold the
            // recording, and a failure here would call the whole job failed.
            std::fprintf(stdout, "%zu samples at the end without a key frame.. dropped\n",
                         m_held.PendingCount());
            CountPendingLost("no key frame to start a file with after the last split");
            m_held.ClearPending();
        } else if (m_held.HasPending()) {
            // A short recording still makes its one file; nothing pending, no file.
            const std::size_t reportsBefore = m_file.ReportCount();
            // A short recording that makes no file (no usable video) or whose
            // packets the muxer refused must not end as a finished job: the
            // closing is the only place its failure shows.
            if (!OpenPending()) {
                finished = false;
                if (m_file.ReportCount() == reportsBefore) {
                    ReportOpenFailure();
                }
            }
        }
        m_opened = true;
    }
    // The input ended (or the file is cut) while sound was held for a split
    // that never came: it belongs to this file.
    if (m_held.HasHeldAudio() && !WriteHeldAudio(0, true)) {
        finished = false;
    }
    m_held.ClearHeldAudio();
    const bool jpegEntry = m_streams.WritesJpegEntry() && m_file.HeaderWritten();
    const bool made = m_file.HeaderWritten();
    if (!m_file.Finish([this] { m_packets.Drain(); }, m_packets.Counts())) {
        finished = false;
    } else if (jpegEntry) {
        RewriteJpegSampleEntries(m_file.Path());
    }
    if (made && m_tally != nullptr) {
        m_tally->FileFinished(m_fileTally.file);
    }
    Reset();
    telvan::media::ReturnFreedHeapMemory();
    return finished;
}

void FFmpegFileOutContext::ReportOpenFailure() {
    m_file.ReportError(!m_streams.HasVideo() ? "Can not get video information : decoding of I frame failed."
                                             : "Could not write data..");
}

bool FFmpegFileOutContext::WritePacket(const MediaSourceData& sample) {
    const bool written = m_packets.Write(sample);
    if (m_tally == nullptr) {
        return written;
    }
    if (!written) {
        m_tally->Dropped(sample, DROP_REFUSED, "the output file could not be written");
        return false;
    }
    switch (m_packets.LastOutcome()) {
        case PacketPath::Outcome::Written:
            m_tally->Written(m_fileTally, sample);
            break;
        case PacketPath::Outcome::Damaged:
            m_tally->Dropped(sample, DROP_DAMAGED, m_packets.LastDetail());
            break;
        case PacketPath::Outcome::Refused:
            m_tally->Dropped(sample, DROP_REFUSED, m_packets.LastDetail());
            break;
        case PacketPath::Outcome::NotCounted:
            break;
    }
    return true;
}

void FFmpegFileOutContext::CountPendingLost(const char* detail) {
    if (m_tally == nullptr) {
        return;
    }
    for (const auto& sample : m_held.Pending()) {
        if (sample->size > 0 && sample->data != nullptr) {
            m_tally->Dropped(*sample, DROP_REFUSED, detail);
        }
    }
}

void FFmpegFileOutContext::Reset() {
    m_streams.Reset();
    m_packets.Reset();
    m_file.Release();
}

}  // namespace telvan::application::medra

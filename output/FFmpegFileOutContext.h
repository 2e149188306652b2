// One channel of a conversion job turned into a series of container files:
// samples are held back until the stream parameters are known, then the file
// is named, created and written, and split at a size limit or when the codec
// parameters change. Used only on the writer's thread; takes no locks.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswresample/swresample.h>
}

#include "AudioTranscoder.h"
#include "EventTarget.h"
#include "FFmpegWrappers.h"
#include "IOutputContextOwner.h"
#include "MediaSourceData.h"
#include "MedraConverter.h"
#include "OutputRules.h"
#include "PacketAudioTranscoder.h"
#include "TextSubtitleConverter.h"
#include "StreamSlot.h"
#include "SubtitleTrack.h"
#include "VideoStream.h"

namespace telvan::application::medra {

class FFmpegFileOutContext {
public:
    static constexpr std::size_t kPendingBeforeOpen = 248;
    static constexpr std::int64_t kSplitSize = 1000000000;  // bytes, decimal
    static constexpr int kVideoTimeBaseDen = VideoStream::kVideoTimeBaseDen;
    static constexpr int kSubtitleTimeBaseDen = 1000;
    static constexpr int kIFrameRetries = 3;
    static constexpr int kNameAttempts = 10000;
    // Audio held at a due split without any video coming (about 2.5 s of
    // recorder blocks): beyond it the oldest goes into the current file.
    static constexpr std::size_t kHeldAudioLimit = 64;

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

    // Size at which a file is closed and the next begun; tests lower it.
    void SetSplitSize(std::int64_t bytes) { m_splitSize = bytes; }

    // For tests and diagnostics.
    bool IsOpened() const { return m_opened; }
    std::size_t PendingCount() const { return m_pendingSamples.size(); }
    const std::string& OutputFilePath() const { return m_outputFilePath; }

private:
    // File life cycle.
    bool OpenPending();
    bool PrepareStreams();
    bool CreateOutputFile();
    bool OpenFileAndWriteHeader();
    // Names the next file: claims the first candidate name that no file of
    // this process and no file on disk has.
    bool ClaimOutputName(const std::string& directoryText);
    void RemoveUnwrittenClaim();
    // Trailer and closing of the current file, with their results checked.
    bool FinishFile();
    bool PendingCanMakeAFile() const;
    static bool IsKeyFrame(const telvan::media::VideoSourceData& sample);
    void Reset();
    void ClearPending();
    void KeepPending(telvan::media::MediaSourceData& sample);
    // While a split waits for its key frame, recorder audio is held back
    // until the next video sample shows on which side of the cut it lies.
    static bool IsHeldAudio(const telvan::media::MediaSourceData& sample);
    void HoldAudio(telvan::media::MediaSourceData& sample);
    // Writes the held audio stamped before `beforeMs` (all of it when
    // `all`) into the open file, oldest first; the rest stays held.
    bool WriteHeldAudio(std::int64_t beforeMs, bool all);
    void ClearHeldAudio();
    void ReportError(const std::string& message);
    void ReportFileOpened();

    // Streams and packets.
    bool AddStreamFromCodecParameters(telvan::media::MediaSourceData* sample);
    // An input's own subtitle track: a stream of its own when the container
    // takes its codec, otherwise its packets are left out (one console line).
    bool AddSubtitleStreamFromCodecParameters(telvan::media::MediaSourceData* sample);
    bool AddVideoStream(const telvan::media::VideoSourceData& sample, bool& decodeFailed);
    bool HasCodecChanged(const telvan::media::MediaSourceData& sample) const;
    bool WritePacket(const telvan::media::MediaSourceData& sample);
    bool InterleavedWrite(AVPacket* packet);

    // A packet with a presentation time and no decoding time gets one.
    void CompleteDts(AVPacket* packet, const AVStream* stream, std::int32_t kind);
    void FinishStream(AVStream* stream) const;
    // The codec tag of a stream copied from an input: the input's own where
    // the container maps it to the same codec, the container's otherwise.
    void ChooseCodecTag(AVStream* stream, std::uint32_t inputTag) const;
    // Audio of an ordinary input the container cannot carry: set up for
    // encoding, or left out when nothing decodes it. False on a failure
    // that ends the file.
    bool AddTranscodedAudioStream(telvan::media::MediaSourceData* sample, AVCodecID target);

    // Audio path. Recorder audio (no packet timing) is transcoded or copied
    // by the audio path; these are its three points of entry: the stream set
    // up from the pending samples, the change test of an open file, and the
    // packets. Audio with packet timing (stream descriptions of the generic
    // reader) is copied by AddStreamFromCodecParameters and WritePacket.
    bool AddAudioStream(const telvan::media::AudioSourceData& sample);
    bool HasAudioCodecChanged(const telvan::media::AudioSourceData& sample) const;
    // Recorder audio whose stream could not be set up: left out of every
    // file, with one console line per kind of audio.
    void RefuseAudio(const telvan::media::AudioSourceData& sample, const std::string& reason);
    bool IsRefusedAudio(const telvan::media::MediaSourceData& sample) const;
    bool WriteAudioPacket(const telvan::media::AudioSourceData& sample);
    // Before the trailer: what the encoder still holds. Then, before the
    // format context goes: the path's own state.
    void FlushAudioPath();
    void ReleaseAudioPath();

    // Subtitle path: the stream, set up after video and audio when subtitles
    // are enabled, and the step that follows every video packet written.
    bool AddSubtitleStream();
    void WriteSubtitleStep(const telvan::media::MediaSourceData& video);
    void ReleaseSubtitlePath();  // before the format context goes

    static void ReleaseCodecParameters(telvan::media::MediaSourceData& sample);

    bool m_opened = false;
    bool m_fromCodecParameters = false;
    IOutputContextOwner* m_writer;
    const OutputConfig* m_outputConfig;
    const EventTarget* m_eventTarget;
    std::int32_t m_channel;
    std::int32_t m_fileIndex = 0;
    std::string m_outputFilePath;
    std::shared_ptr<telvan::common::AVFormatContextWrapper> m_avFormatContext;
    // The video path owns the video stream's slot, its set-up, its change
    // test and its packet timing.
    VideoStream m_video;
    StreamSlot m_audioSlot;
    StreamSlot m_subtitleSlot;
    // The audio path owns the audio decoder, encoder, resampler and sample
    // collector of the current file; the subtitle path owns the SubRip
    // decoder, the subtitle encoder, its buffer and its clock.
    AudioTranscoder m_audio;
    // An ordinary input's audio that the container cannot carry as it is.
    PacketAudioTranscoder m_packetAudio;
    // An input's text subtitles in a codec the container has no id for.
    TextSubtitleConverter m_textSubtitles;
    // An ordinary input's audio without a decoder: left out of the file.
    bool m_timedAudioLeftOut = false;
    bool m_leadingGapDone = false;  // AVI: the first video packet was seen
    // AVI: the earliest time (microseconds, 0 at most) of the packets before the first video one.
    std::int64_t m_earliestBeforeVideoUs = 0;
    // Packets of the current file the muxer took, and those it refused.
    std::size_t m_packetsWritten = 0;
    std::size_t m_packetsRefused = 0;
    SubtitleTrack m_subtitleTrack;
    std::vector<telvan::media::MediaSourceData*> m_pendingSamples;  // owned
    std::int64_t m_fileTime = 0;

    std::int64_t m_splitSize = kSplitSize;
    AVPacket* m_packet = nullptr;  // reused for every packet
    // Audio and subtitle: decoding times for packets without one (the video
    // path keeps its own).
    MissingDtsGuess m_dtsGuess[2];
    bool m_subtitleSkipNoted = false;
    std::size_t m_reportCount = 0;  // failures reported so far
    std::size_t m_reportsAtOpen = 0;  // m_reportCount when the current file's header was written
    std::size_t m_filesMade = 0;      // files whose header was written
    std::int64_t m_furthestWrite = 0;  // bytes, of the file being written
    bool m_splitDue = false;          // the size limit is reached: split at the next key frame
    // Recorder audio that arrived since the last video sample while a split
    // is due, oldest first (owned).
    std::vector<telvan::media::MediaSourceData*> m_heldAudio;
    // Names this context claimed for the process, given back when it goes;
    // whether the current one is still only an empty placeholder.
    std::vector<std::string> m_claimedPaths;
    struct RefusedAudio {
        std::int32_t codec;
        std::int32_t sampleRate;
        std::int32_t channels;
        std::int32_t bitsPerCodedSample;
    };
    std::vector<RefusedAudio> m_refusedAudio;
    bool m_unwrittenClaim = false;
};

}  // namespace telvan::application::medra

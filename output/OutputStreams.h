// The streams of the file being written, and how each is set up for the
// container: video from a decoded recorder I frame or from an input's codec
// parameters (with its codec tag and rotation), recorder audio copied or
// transcoded, an ordinary input's audio copied, converted or left out, an
// input's subtitle track copied or converted to the container's text format,
// and the date-and-time track. Says whether a sample still fits the file.
// Holds the audio, subtitle and video paths of the current file; the packets
// themselves go through PacketPath.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "AudioTranscoder.h"
#include "MediaSourceData.h"
#include "MedraConverter.h"
#include "OutputFile.h"
#include "PacketAudioTranscoder.h"
#include "StreamSlot.h"
#include "SubtitleTrack.h"
#include "TextSubtitleConverter.h"
#include "VideoStream.h"

namespace telvan::application::medra {

class OutputStreams {
public:
    static constexpr int kSubtitleTimeBaseDen = 1000;
    static constexpr int kIFrameRetries = 3;

    OutputStreams(const OutputConfig* outputConfig, OutputFile& file);
    OutputStreams(const OutputStreams&) = delete;
    OutputStreams& operator=(const OutputStreams&) = delete;

    // Sets up the streams from the samples held for a new file, in their
    // order: a stream description makes its stream (and marks the series as
    // made from codec parameters); otherwise recorder video and audio make
    // theirs, a video I frame that does not decode being passed over up to
    // three times. False on a failure, which has been reported.
    bool AddFromSamples(const std::vector<std::unique_ptr<telvan::media::MediaSourceData>>& samples,
                        bool& fromCodecParameters);
    // What the container's rule asks of the streams just set up: AVI's video
    // time base from the held samples' capture stamps, the sample-entry
    // tags players need, and the default flags.
    void ApplyContainerRule(const std::vector<std::unique_ptr<telvan::media::MediaSourceData>>& samples,
                            bool fromCodecParameters);
    // The date-and-time track, after the video stream.
    void AddDateTimeTrack();
    // Once the header is written: the header field the muxer could not be
    // asked for (AVI's subtitle rate).
    void AfterHeader();
    // Whether the finished file's Motion JPEG sample entry is to be rewritten
    // as QuickTime's "jpeg" (MP4).
    bool WritesJpegEntry() const;
    // Whether the sample no longer fits the file (another codec or picture
    // size, audio the file has no stream for): the next file must begin.
    bool HasCodecChanged(const telvan::media::MediaSourceData& sample) const;
    // Releases the current file's codecs, filters and streams.
    void Reset();

    bool HasVideo() const { return m_video.Stream() != nullptr; }
    bool HasAudio() const { return m_audioSlot.stream != nullptr; }

    // The paths PacketPath writes through.
    VideoStream& Video() { return m_video; }
    StreamSlot& AudioSlot() { return m_audioSlot; }
    StreamSlot& SubtitleSlot() { return m_subtitleSlot; }
    AudioTranscoder& RecorderAudio() { return m_audio; }
    PacketAudioTranscoder& PacketAudio() { return m_packetAudio; }
    TextSubtitleConverter& TextSubtitles() { return m_textSubtitles; }
    SubtitleTrack& DateTimeTrack() { return m_subtitleTrack; }
    // An ordinary input's audio without a decoder: left out of the file.
    bool TimedAudioLeftOut() const { return m_timedAudioLeftOut; }
    // Recorder audio whose stream could not be set up: left out of every
    // file, with one console line per kind of audio.
    bool IsRefusedAudio(const telvan::media::MediaSourceData& sample) const;
    // True the first time an input's subtitles are left out, so that it is
    // said once on the console.
    bool FirstSubtitleSkip();

private:
    bool AddStreamFromCodecParameters(telvan::media::MediaSourceData* sample);
    // An input's own subtitle track: a stream of its own when the container
    // takes its codec, otherwise its packets are left out (one console line).
    bool AddSubtitleStreamFromCodecParameters(telvan::media::MediaSourceData* sample);
    bool AddVideoStream(const telvan::media::VideoSourceData& sample, bool& decodeFailed);
    // Audio of an ordinary input the container cannot carry: set up for
    // encoding, or left out when nothing decodes it. False on a failure
    // that ends the file.
    bool AddTranscodedAudioStream(telvan::media::MediaSourceData* sample, AVCodecID target);
    // Recorder audio (no packet timing): copied or transcoded by the audio path.
    bool AddAudioStream(const telvan::media::AudioSourceData& sample);
    void RefuseAudio(const telvan::media::AudioSourceData& sample, const std::string& reason);
    void FinishStream(AVStream* stream) const;
    // The tag the container's players need for a codec; 0: the muxer's choice.
    std::uint32_t ContainerTag(AVCodecID codec) const;
    // The codec tag of a stream copied from an input: the input's own where
    // the container maps it to the same codec, the container's otherwise.
    void ChooseCodecTag(AVStream* stream, std::uint32_t inputTag) const;

    const OutputConfig* m_outputConfig;
    OutputFile& m_file;
    // The video path owns the video stream's slot, its set-up, its change
    // test and its packet timing.
    VideoStream m_video;
    StreamSlot m_audioSlot;
    StreamSlot m_subtitleSlot;
    // The audio path owns the audio decoder, encoder, resampler and sample
    // collector of the current file.
    AudioTranscoder m_audio;
    // An ordinary input's audio that the container cannot carry as it is.
    PacketAudioTranscoder m_packetAudio;
    // An input's text subtitles in a codec the container has no id for.
    TextSubtitleConverter m_textSubtitles;
    SubtitleTrack m_subtitleTrack;
    bool m_timedAudioLeftOut = false;
    bool m_subtitleSkipNoted = false;
    struct RefusedAudio {
        std::int32_t codec;
        std::int32_t sampleRate;
        std::int32_t channels;
        std::int32_t bitsPerCodedSample;
    };
    std::vector<RefusedAudio> m_refusedAudio;
};

}  // namespace telvan::application::medra

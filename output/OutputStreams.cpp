// The streams of the file being written, set up for each container, and
// whether a sample still fits them (OutputStreams.h).
#include "OutputStreams.h"

#include <algorithm>
#include <cstdio>

#include "AviHeader.h"
#include "HeldSamples.h"
#include "OutputRules.h"

namespace telvan::application::medra {

using telvan::media::AudioSourceData;
using telvan::media::MediaSourceData;
using telvan::media::VideoSourceData;

OutputStreams::OutputStreams(const OutputConfig* outputConfig, OutputFile& file)
    : m_outputConfig(outputConfig), m_file(file) {}

bool OutputStreams::AddFromSamples(const std::vector<std::unique_ptr<MediaSourceData>>& samples,
                                   bool& fromCodecParameters) {
    int retries = kIFrameRetries;
    // Every pending sample is seen: a subtitle description may follow the
    // video and audio ones.
    for (const auto& held : samples) {
        MediaSourceData* sample = held.get();
        const bool video = sample->mediaType == telvan::media::MEDIA_VIDEO;
        const bool audio = sample->mediaType == telvan::media::MEDIA_AUDIO;
        if ((video && m_video.Stream() != nullptr) || (audio && m_audioSlot.stream != nullptr)) {
            continue;
        }
        if (audio && IsRefusedAudio(*sample)) {
            continue;
        }
        if (sample->codecContext != nullptr) {
            fromCodecParameters = true;
            if (!AddStreamFromCodecParameters(sample)) {
                return false;
            }
        } else if (!fromCodecParameters) {
            bool ok = true;
            bool decodeFailed = false;
            if (video) {
                ok = AddVideoStream(static_cast<const VideoSourceData&>(*sample), decodeFailed);
            } else if (audio) {
                ok = AddAudioStream(static_cast<const AudioSourceData&>(*sample));
            }
            if (!ok) {
                if (decodeFailed && retries > 0) {
                    --retries;
                    continue;
                }
                m_file.ReportError("Can not get video information : decoding of I frame failed.");
                return false;
            }
        }
    }
    return true;
}

void OutputStreams::FinishStream(AVStream* stream) const {
    // The muxer picks its own tag. The global-header flag only matters to
    // encoders, which set it themselves before opening.
    stream->codecpar->codec_tag = 0;
}

bool OutputStreams::AddStreamFromCodecParameters(MediaSourceData* sample) {
    if (sample->mediaType == telvan::media::MEDIA_SUBTITLE) {
        return AddSubtitleStreamFromCodecParameters(sample);
    }
    StreamSlot* slot = nullptr;
    std::int32_t kind = 0;
    if (sample->mediaType == telvan::media::MEDIA_VIDEO) {
        slot = &m_video.Slot();
        kind = telvan::media::MEDIA_VIDEO;
    } else if (sample->mediaType == telvan::media::MEDIA_AUDIO) {
        slot = &m_audioSlot;
        kind = telvan::media::MEDIA_AUDIO;
    }
    if (slot != nullptr && slot->stream != nullptr) {
        ReleaseCodecParameters(*sample);
        return true;
    }
    if (sample->codecContext == nullptr) {
        return false;
    }
    AVFormatContext* output = m_file.Context();
    if (kind == telvan::media::MEDIA_AUDIO && output != nullptr) {
        const AVCodecID target = PacketAudioTranscoder::TargetCodec(m_outputConfig->outputFormat,
                                                                    sample->codecContext->codec_id, output);
        if (target != AV_CODEC_ID_NONE) {
            return AddTranscodedAudioStream(sample, target);
        }
    }
    if (kind == telvan::media::MEDIA_VIDEO && output != nullptr && ContainerTag(sample->codecContext->codec_id) == 0 &&
        avformat_query_codec(output->oformat, sample->codecContext->codec_id, FF_COMPLIANCE_NORMAL) == 0) {
        // A file no player could open is worse than none.
        const std::string codec = avcodec_get_name(sample->codecContext->codec_id);
        ReleaseCodecParameters(*sample);
        m_file.ReportError("Video codec " + codec + " can not be written to a " + output->oformat->name + " file");
        return false;
    }
    AVStream* stream = nullptr;
    if (slot != nullptr && m_file.Context() != nullptr) {
        stream = avformat_new_stream(m_file.Context(), nullptr);
    }
    if (stream == nullptr) {
        m_file.ReportError("Can not create media stream context");
        return false;
    }
    const AVCodecContext* parameters = sample->codecContext;
    if (avcodec_parameters_from_context(stream->codecpar, parameters) < 0) {
        slot->Init(stream, kind);
        m_file.ReportError("Can not create codec context");
        return false;
    }
    if (kind == telvan::media::MEDIA_VIDEO) {
        if (!m_video.AdoptFromCodecParameters(stream, m_outputConfig->outputFormat, *sample)) {
            ReleaseCodecParameters(*sample);
            m_file.ReportError("Can not create codec context");
            return false;
        }
    } else {
        slot->Init(stream, kind);
    }
    ChooseCodecTag(stream, parameters->codec_tag);
    if (kind == telvan::media::MEDIA_VIDEO) {
        // A rotated picture stays rotated (MP4 writes it into its track header).
        for (int i = 0; i < parameters->nb_coded_side_data; ++i) {
            const AVPacketSideData& data = parameters->coded_side_data[i];
            if (data.type != AV_PKT_DATA_DISPLAYMATRIX || data.data == nullptr || data.size == 0) {
                continue;
            }
            std::uint8_t* matrix = av_stream_new_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, data.size);
            if (matrix != nullptr) {
                std::copy(data.data, data.data + data.size, matrix);
            }
        }
    }
    // Copied: the parameters are ours to release, and nobody reads them again.
    ReleaseCodecParameters(*sample);
    return true;
}

void OutputStreams::ChooseCodecTag(AVStream* stream, std::uint32_t inputTag) const {
    AVCodecParameters* par = stream->codecpar;
    par->codec_tag = ContainerTag(par->codec_id);
    if (par->codec_tag != 0) {
        return;
    }
    const AVOutputFormat* format = m_file.Context()->oformat;
    // Only MP4's tags say something the muxer's default would lose. AVI and
    // Matroska players know their containers' own tags best.
    if (inputTag == 0 || format->codec_tag == nullptr || m_outputConfig->outputFormat != OUTPUT_MP4) {
        return;
    }
    if (av_codec_get_id(format->codec_tag, inputTag) == par->codec_id) {
        par->codec_tag = inputTag;
    }
}

bool OutputStreams::AddTranscodedAudioStream(MediaSourceData* sample, AVCodecID target) {
    AVFormatContext* output = m_file.Context();
    const AVCodecContext* parameters = sample->codecContext;
    AVRational inputTimeBase = parameters->pkt_timebase;
    if (sample->timing.timeBaseNum > 0 && sample->timing.timeBaseDen > 0) {
        inputTimeBase = AVRational{sample->timing.timeBaseNum, sample->timing.timeBaseDen};
    }
    const AVCodecID source = parameters->codec_id;
    const unsigned streamsBefore = output->nb_streams;
    std::string error;
    const auto result = m_packetAudio.Open(output, target, parameters, inputTimeBase, error);
    ReleaseCodecParameters(*sample);
    if (result == PacketAudioTranscoder::OpenResult::Opened) {
        m_audioSlot.Init(m_packetAudio.Stream(), telvan::media::MEDIA_AUDIO);
        return true;
    }
    if (output->nb_streams != streamsBefore) {
        m_file.ReportError(error);
        return false;
    }
    // Nothing can turn it into audio the container takes: the video goes on alone.
    if (!m_timedAudioLeftOut) {
        std::fprintf(stderr, "audio codec %s can not be converted (%s).. audio left out\n",
                     avcodec_get_name(source), error.c_str());
    }
    m_timedAudioLeftOut = true;
    return true;
}

bool OutputStreams::AddSubtitleStreamFromCodecParameters(MediaSourceData* sample) {
    const AVCodecContext* parameters = sample->codecContext;
    AVFormatContext* context = m_file.Context();
    if (m_subtitleSlot.stream != nullptr || parameters == nullptr) {
        // One input track per file; a further one is left out like a refused one.
        ReleaseCodecParameters(*sample);
        return true;
    }
    if (context == nullptr) {
        ReleaseCodecParameters(*sample);
        m_file.ReportError("Can not create media stream context");
        return false;
    }
    // 1 is a firm yes; 0 and "cannot tell" both mean the muxer would refuse
    // the header or every packet, which would cost the whole file.
    if (avformat_query_codec(context->oformat, parameters->codec_id, FF_COMPLIANCE_NORMAL) != 1) {
        // Text the container cannot take as it is is converted to its own
        // text format (SubRip in Matroska, mov_text in MP4).
        const AVCodecID target = TextSubtitleConverter::TargetCodec(m_outputConfig->outputFormat, parameters->codec_id);
        AVRational inputTimeBase = parameters->pkt_timebase;
        if (sample->timing.timeBaseNum > 0 && sample->timing.timeBaseDen > 0) {
            inputTimeBase = AVRational{sample->timing.timeBaseNum, sample->timing.timeBaseDen};
        }
        if (target != AV_CODEC_ID_NONE && m_textSubtitles.Open(context, target, parameters, inputTimeBase)) {
            m_subtitleSlot.Init(m_textSubtitles.Stream(), telvan::media::MEDIA_SUBTITLE);
            ReleaseCodecParameters(*sample);
            return true;
        }
        if (FirstSubtitleSkip()) {
            std::fprintf(stdout, "subtitle codec %s is not supported by the output format.. subtitles skipped\n",
                         avcodec_get_name(parameters->codec_id));
        }
        ReleaseCodecParameters(*sample);
        return true;
    }
    AVStream* stream = avformat_new_stream(context, nullptr);
    if (stream == nullptr) {
        ReleaseCodecParameters(*sample);
        m_file.ReportError("Can not create media stream context");
        return false;
    }
    m_subtitleSlot.Init(stream, telvan::media::MEDIA_SUBTITLE);
    if (avcodec_parameters_from_context(stream->codecpar, parameters) < 0) {
        ReleaseCodecParameters(*sample);
        m_file.ReportError("Can not create codec context");
        return false;
    }
    // A request in the input's own units; the muxer may settle on another.
    if (parameters->pkt_timebase.num > 0 && parameters->pkt_timebase.den > 0) {
        stream->time_base = parameters->pkt_timebase;
    } else {
        stream->time_base = AVRational{1, kSubtitleTimeBaseDen};
    }
    FinishStream(stream);
    ReleaseCodecParameters(*sample);
    return true;
}

bool OutputStreams::AddVideoStream(const VideoSourceData& sample, bool& decodeFailed) {
    std::string error;
    AVFormatContext* context = m_file.Context();
    if (!m_video.AddFromIFrame(context, sample, m_outputConfig->outputFormat, decodeFailed, error)) {
        if (!error.empty()) {
            m_file.ReportError(error);
        }
        return false;
    }
    return true;
}

bool OutputStreams::HasCodecChanged(const MediaSourceData& sample) const {
    switch (sample.mediaType) {
        case telvan::media::MEDIA_VIDEO:
            return m_video.HasCodecChanged(sample);
        case telvan::media::MEDIA_AUDIO: {
            if (m_audioSlot.stream == nullptr && IsRefusedAudio(sample)) {
                return false;  // left out, as in the file before
            }
            const auto* audio = dynamic_cast<const AudioSourceData*>(&sample);
            return audio == nullptr || m_audio.HasCodecChanged(*audio);  // also true when the file has no audio stream
        }
        default:
            // Subtitles come with their own stream or none; they never start a file.
            return false;
    }
}

bool OutputStreams::AddAudioStream(const AudioSourceData& sample) {
    std::string error;
    AVFormatContext* context = m_file.Context();
    const unsigned streamsBefore = context != nullptr ? context->nb_streams : 0;
    if (!m_audio.AddAudioStream(context, m_outputConfig->outputFormat, sample, error)) {
        if (context != nullptr && context->nb_streams == streamsBefore) {
            // Audio whose parameters cannot be decoded (an impossible rate or
            // bit count) must not cost the video: the file is made without
            // it, and so is every file whose audio says the same.
            RefuseAudio(sample, error);
            return true;
        }
        // A stream was begun and cannot be taken back: the file cannot be made.
        m_file.ReportError(error);
        return false;
    }
    m_audioSlot.Init(m_audio.Stream(), telvan::media::MEDIA_AUDIO);
    return true;
}

void OutputStreams::RefuseAudio(const AudioSourceData& sample, const std::string& reason) {
    if (IsRefusedAudio(sample)) {
        return;
    }
    m_refusedAudio.push_back({sample.codec, sample.sampleRate, sample.channels, sample.bitsPerCodedSample});
    std::fprintf(stdout, "audio left out (%s).. the video goes on\n", reason.c_str());
}

bool OutputStreams::IsRefusedAudio(const MediaSourceData& sample) const {
    const auto* audio = dynamic_cast<const AudioSourceData*>(&sample);
    if (audio == nullptr || sample.codecContext != nullptr) {
        return false;
    }
    for (const RefusedAudio& refused : m_refusedAudio) {
        if (refused.codec == audio->codec && refused.sampleRate == audio->sampleRate &&
            refused.channels == audio->channels && refused.bitsPerCodedSample == audio->bitsPerCodedSample) {
            return true;
        }
    }
    return false;
}

std::uint32_t OutputStreams::ContainerTag(AVCodecID codec) const {
    const ContainerRule* rule = FindContainerRule(m_outputConfig->outputFormat);
    if (rule == nullptr) {
        return 0;
    }
    return codec == AV_CODEC_ID_HEVC ? rule->hevcTag : 0;
}

bool OutputStreams::WritesJpegEntry() const {
    const ContainerRule* rule = FindContainerRule(m_outputConfig->outputFormat);
    const AVStream* video = m_video.Stream();
    return rule != nullptr && rule->mjpegAsJpegEntry && video != nullptr &&
           video->codecpar->codec_id == AV_CODEC_ID_MJPEG;
}

void OutputStreams::ApplyContainerRule(const std::vector<std::unique_ptr<MediaSourceData>>& samples,
                                       bool fromCodecParameters) {
    const ContainerRule* rule = FindContainerRule(m_outputConfig->outputFormat);
    AVStream* video = m_video.Stream();
    if (rule != nullptr && rule->framesCountTime && video != nullptr && !fromCodecParameters) {
        // The frames of the samples held for this file show the recording's rhythm.
        std::vector<std::int64_t> stamps;
        for (const auto& sample : samples) {
            if (sample->mediaType == telvan::media::MEDIA_VIDEO && !m_video.HasCodecChanged(*sample)) {
                stamps.push_back(sample->timestampMs);
            }
        }
        m_video.UseFrameInterval(ChooseFrameIntervalFromStamps(stamps));
    }
    if (video != nullptr) {
        if (const std::uint32_t tag = ContainerTag(video->codecpar->codec_id); tag != 0) {
            video->codecpar->codec_tag = tag;
        }
    }
    // One picture and one sound: both shown without being chosen (Matroska
    // otherwise marks every track as not default).
    for (AVStream* stream : {video, m_audioSlot.stream}) {
        if (stream != nullptr) {
            stream->disposition |= AV_DISPOSITION_DEFAULT;
        }
    }
}

void OutputStreams::AfterHeader() {
    const AVRational rate = m_subtitleTrack.ChunkTimeBase();
    // The header is read back from the file: every byte of it must be there
    // (a failed write shows again at the next packet).
    if (rate.num > 0 && m_subtitleTrack.Stream() != nullptr && m_file.Settle() >= 0) {
        SetAviStreamRate(m_file.Context(), m_file.Path(), m_subtitleTrack.Stream()->index, rate);
    }
}

void OutputStreams::AddDateTimeTrack() {
    // The date-and-time track never fails the preparation: without it the file
    // is still made, and the track says on the console why it is missing.
    const AVCodecParameters* video = m_video.Stream()->codecpar;
    const ContainerRule* rule = FindContainerRule(m_outputConfig->outputFormat);
    const AVRational chunks = rule != nullptr && rule->framesCountTime ? m_video.Stream()->time_base : AVRational{0, 1};
    m_subtitleTrack.Add(m_file.Context(), m_outputConfig->outputFormat, video->width, video->height, chunks);
    // The generated track is not a home for an input's own subtitles, which may
    // be in another codec: m_subtitleSlot stays empty.
}

bool OutputStreams::FirstSubtitleSkip() {
    if (m_subtitleSkipNoted) {
        return false;
    }
    m_subtitleSkipNoted = true;
    return true;
}

void OutputStreams::Reset() {
    m_audio.Reset();
    m_packetAudio.Reset();
    m_textSubtitles.Reset();
    m_timedAudioLeftOut = false;
    m_subtitleTrack.Reset();
    m_video.Reset();
    m_audioSlot.Init(nullptr, 0);
    m_subtitleSlot.Init(nullptr, 0);
}

}  // namespace telvan::application::medra

#include "FFmpegFileReader.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <thread>

#include <boost/asio/io_context.hpp>

#include "MediaSourceData.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/error.h>
}

namespace telvan::application::medra {

using telvan::media::AudioSourceData;
using telvan::media::MediaSourceData;
using telvan::media::SubTitleSourceData;
using telvan::media::VideoSourceData;

namespace {

constexpr auto kIdleWait = std::chrono::milliseconds(30);
constexpr auto kPauseWait = std::chrono::milliseconds(50);
constexpr auto kRetryWait = std::chrono::milliseconds(10);

// Console lines go out whole and at once, even when stdout is a pipe.
void ConsoleLine(std::FILE* stream, const std::string& text) {
    std::fputs(text.c_str(), stream);
    std::fflush(stream);
}

std::string ErrorText(int code) {
    char buffer[256] = {};
    av_strerror(code, buffer, sizeof buffer);
    return buffer;
}

// The writer tells containers' audio rules and key frames from these fields,
// so FFmpeg's codec ids are mapped onto the sample records' codes.
std::int32_t VideoCodecFor(AVCodecID id) {
    switch (id) {
        case AV_CODEC_ID_H264:
            return telvan::media::VIDEO_H264;
        case AV_CODEC_ID_MJPEG:
            return telvan::media::VIDEO_MJPEG;
        case AV_CODEC_ID_MPEG4:
            return telvan::media::VIDEO_MPEG4;
        default:
            return telvan::media::VIDEO_UNKNOWN;
    }
}

std::int32_t AudioCodecFor(AVCodecID id) {
    switch (id) {
        case AV_CODEC_ID_PCM_MULAW:
            return telvan::media::AUDIO_G711U;
        case AV_CODEC_ID_PCM_ALAW:
            return telvan::media::AUDIO_G711A;
        case AV_CODEC_ID_ADPCM_G726:
            return telvan::media::AUDIO_G726_B;
        case AV_CODEC_ID_AAC:
            return telvan::media::AUDIO_AAC;
        default:
            return telvan::media::AUDIO_UNKNOWN;
    }
}

// A stream time base as a double; a broken one (den 0) counts as 0.
double TimeBaseSeconds(const AVRational& tb) {
    return tb.den != 0 ? static_cast<double>(tb.num) / static_cast<double>(tb.den) : 0.0;
}

// Milliseconds from a double, kept inside int64 whatever a file claims.
std::int64_t TruncMs(double ms) {
    constexpr double kLimit = 9.0e15;
    if (!std::isfinite(ms)) {
        return 0;
    }
    if (ms > kLimit) {
        return static_cast<std::int64_t>(kLimit);
    }
    if (ms < -kLimit) {
        return static_cast<std::int64_t>(-kLimit);
    }
    return static_cast<std::int64_t>(std::trunc(ms));
}

std::int32_t ClampToInt32(std::int64_t value) {
    if (value > std::numeric_limits<std::int32_t>::max()) {
        return std::numeric_limits<std::int32_t>::max();
    }
    if (value < std::numeric_limits<std::int32_t>::min()) {
        return std::numeric_limits<std::int32_t>::min();
    }
    return static_cast<std::int32_t>(value);
}

void SetTimeBase(MediaSourceData& record, const AVStream* stream) {
    record.timing.hasPacketTiming = true;
    record.timing.timeBaseNum = stream->time_base.num;
    record.timing.timeBaseDen = stream->time_base.den;
}

}  // namespace

FFmpegFileReader::FFmpegFileReader(boost::asio::io_context& service)
    : IMedraConveterCallback(service) {
    // One packet serves the whole file; FFmpeg 5 has no registration step.
    m_packet = av_packet_alloc();
    if (m_packet == nullptr) {
        throw std::bad_alloc();
    }
    try {
        StartThread();
    } catch (...) {
        av_packet_free(&m_packet);
        throw;
    }
}

FFmpegFileReader::~FFmpegFileReader() {
    StopThread();
    av_packet_free(&m_packet);
}

void FFmpegFileReader::Setup(const InputConfig& config, const EventTarget& target) {
    std::lock_guard<std::mutex> lock(m_commandMutex);
    m_inputPath = config.filePath;
    m_inputType = config.inputType;
    m_eventTarget = target;
}

void FFmpegFileReader::SetWriter(std::shared_ptr<IMedraWriter> writer) {
    std::lock_guard<std::mutex> lock(m_commandMutex);
    m_writer = std::move(writer);
}

void FFmpegFileReader::Start() { AppendCommand(CMD_RUN); }
void FFmpegFileReader::Resume() { AppendCommand(CMD_RUN); }
void FFmpegFileReader::Stop() { AppendCommand(CMD_STOP); }
void FFmpegFileReader::Pause() { AppendCommand(CMD_PAUSE); }

void FFmpegFileReader::AppendCommand(std::int32_t command) {
    std::lock_guard<std::mutex> lock(m_commandMutex);
    if (IsRunning()) {
        m_commands.push_back(command);
    }
}

void FFmpegFileReader::Post(const ConverterEventInfo& info) {
    EventTarget target;
    {
        std::lock_guard<std::mutex> lock(m_commandMutex);
        target = m_eventTarget;
    }
    PostEvent(m_strand, target, info);
}

void FFmpegFileReader::Run() {
    while (IsRunning()) {
        const std::int32_t state = TakeCommands();
        if (state == STATE_STOPPED) {
            break;
        }
        if (state == STATE_IDLE) {
            std::this_thread::sleep_for(kIdleWait);
        } else if (state == STATE_PAUSED) {
            std::this_thread::sleep_for(kPauseWait);
        } else if (state == STATE_RUNNING) {
            if (!ReadOnePacket()) {
                break;
            }
        }
    }
    av_packet_unref(m_packet);
    CloseInput();
    m_activeWriter.reset();
}

std::int32_t FFmpegFileReader::TakeCommands() {
    std::unique_lock<std::mutex> lock(m_commandMutex);
    m_activeWriter = m_writer;
    // A stop stays queued and wins over everything queued with it: it is for good.
    for (std::int32_t command : m_commands) {
        if (command == CMD_STOP) {
            m_state = STATE_STOPPED;
            return m_state;
        }
    }
    for (auto it = m_commands.begin(); it != m_commands.end();) {
        m_state = *it;
        if (*it == CMD_RUN && m_demuxer == nullptr && !OpenInput()) {
            ConverterEventInfo info(EVENT_READ_FAILED);
            info.message = "can not open file";
            info.filePath = m_inputPath;
            PostEvent(m_strand, m_eventTarget, info);
            // A failed open ends the reader; nothing queued after it is taken.
            m_state = STATE_STOPPED;
            return m_state;
        }
        it = m_commands.erase(it);
    }
    return m_state;
}

bool FFmpegFileReader::OpenInput() {
    std::error_code error;
    const auto status = std::filesystem::status(std::filesystem::u8path(m_inputPath), error);
    if (error || !std::filesystem::exists(status)) {
        return false;
    }
    // A FIFO, a device or a socket is refused before the demuxer sees it: its
    // open or its first read could block this thread, and with it Stop, Close
    // and the job's destruction, for as long as nobody writes into it.
    if (std::filesystem::is_fifo(status) || std::filesystem::is_character_file(status) ||
        std::filesystem::is_block_file(status) || std::filesystem::is_socket(status)) {
        return false;
    }

    // The path names a file, never a URL or another protocol.
    AVDictionary* options = nullptr;
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    const std::string url = "file:" + m_inputPath;
    const int opened = avformat_open_input(&m_demuxer, url.c_str(), nullptr, &options);
    av_dict_free(&options);
    if (opened < 0) {
        m_demuxer = nullptr;
        ConsoleLine(stdout, "error! :: " + ErrorText(opened) + "\n");
        return false;
    }

    av_dump_format(m_demuxer, 0, m_inputPath.c_str(), 0);

    if (avformat_find_stream_info(m_demuxer, nullptr) < 0) {
        avformat_close_input(&m_demuxer);
        return false;
    }

    const AVMediaType types[] = {AVMEDIA_TYPE_VIDEO, AVMEDIA_TYPE_AUDIO, AVMEDIA_TYPE_SUBTITLE};
    AVStream** slots[] = {&m_videoStream, &m_audioStream, &m_subtitleStream};
    for (int i = 0; i < 3; ++i) {
        const int index = av_find_best_stream(m_demuxer, types[i], -1, -1, nullptr, 0);
        if (index < 0) {
            ConsoleLine(stderr, std::string("Could not find ") + av_get_media_type_string(types[i]) +
                                    " stream in input file\n");
            continue;
        }
        *slots[i] = m_demuxer->streams[index];
        AnnounceStream(*slots[i]);
    }
    return true;
}

// Tells the writer a stream's parameters before its first packet. The codec
// context is handed over: the writer frees it once it has copied it.
void FFmpegFileReader::AnnounceStream(AVStream* stream) {
    if (!m_activeWriter) {
        return;
    }
    AVCodecContext* context = avcodec_alloc_context3(nullptr);
    if (context == nullptr) {
        return;
    }
    if (avcodec_parameters_to_context(context, stream->codecpar) < 0) {
        avcodec_free_context(&context);
        return;
    }
    context->pkt_timebase = stream->time_base;
    // Containers that count frames (AVI) need the frame rate; the packets'
    // own time base does not carry it.
    const AVRational rate = av_guess_frame_rate(m_demuxer, stream, nullptr);
    if (rate.num > 0 && rate.den > 0) {
        context->framerate = rate;
    }

    const AVCodecParameters* par = stream->codecpar;
    if (par->codec_type == AVMEDIA_TYPE_VIDEO) {
        VideoSourceData record;
        record.codecContext = context;
        SetTimeBase(record, stream);
        record.codec = VideoCodecFor(par->codec_id);
        record.width = par->width;
        record.height = par->height;
        m_activeWriter->WriteVideo(record);
    } else if (par->codec_type == AVMEDIA_TYPE_AUDIO) {
        AudioSourceData record;
        record.codecContext = context;
        SetTimeBase(record, stream);
        record.codec = AudioCodecFor(par->codec_id);
        record.channels = par->ch_layout.nb_channels;
        record.sampleRate = par->sample_rate;
        record.bitsPerCodedSample = par->bits_per_coded_sample;
        m_activeWriter->WriteAudio(record);
    } else {
        SubTitleSourceData record;
        record.codecContext = context;
        SetTimeBase(record, stream);
        m_activeWriter->WriteSubTitle(record);
    }
}

bool FFmpegFileReader::ReadOnePacket() {
    const int result = av_read_frame(m_demuxer, m_packet);
    if (result == AVERROR_EOF) {
        // The end of input is posted before the writer gets the end marker:
        // the job relays events in the order they were posted, so the
        // writer's completion cannot reach the caller ahead of it.
        Post(ConverterEventInfo(EVENT_READ_END));
        if (m_activeWriter) {
            m_activeWriter->WriteEndOfStream();
        }
        return false;
    }
    if (result == AVERROR(EAGAIN)) {
        std::this_thread::sleep_for(kRetryWait);
        return true;
    }
    if (result < 0) {
        ConsoleLine(stdout, "error occurred.. something was wrong..\n");
        // The job has to learn of it, or the conversion would never end. The
        // writer first writes what was read, closes and announces its files,
        // and then reports the failure; a writer that was stopped meanwhile
        // leaves the report to the reader.
        ConverterEventInfo info(EVENT_READ_FAILED);
        info.message = ErrorText(result);
        {
            std::lock_guard<std::mutex> lock(m_commandMutex);
            info.filePath = m_inputPath;
        }
        if (!m_activeWriter || !m_activeWriter->WriteEndOfStreamAfterFailure(info)) {
            Post(info);
        }
        return false;
    }
    ConvertPacket();
    av_packet_unref(m_packet);
    return true;
}

void FFmpegFileReader::ConvertPacket() {
    if (m_packet->size <= 0 || m_packet->data == nullptr || !m_activeWriter) {
        return;
    }
    const int index = m_packet->stream_index;
    AVStream* stream = nullptr;
    VideoSourceData video;
    AudioSourceData audio;
    SubTitleSourceData subtitle;
    MediaSourceData* record = nullptr;
    if (m_videoStream != nullptr && index == m_videoStream->index) {
        stream = m_videoStream;
        video.codec = VideoCodecFor(stream->codecpar->codec_id);
        video.frameType = (m_packet->flags & AV_PKT_FLAG_KEY) != 0 ? 1 : 0;
        record = &video;
    } else if (m_audioStream != nullptr && index == m_audioStream->index) {
        stream = m_audioStream;
        audio.codec = AudioCodecFor(stream->codecpar->codec_id);
        record = &audio;
    } else if (m_subtitleStream != nullptr && index == m_subtitleStream->index) {
        stream = m_subtitleStream;
        record = &subtitle;
    } else {
        return;
    }

    const double tb = TimeBaseSeconds(stream->time_base);
    if (m_packet->dts != AV_NOPTS_VALUE) {
        record->timestampMs = TruncMs(static_cast<double>(m_packet->dts) * tb * 1000.0);
    } else {
        record->timestampMs = TruncMs(tb * 1000.0);
    }
    record->time.recordTime = TruncMs(static_cast<double>(record->timestampMs) / 1000.0);
    SetTimeBase(*record, stream);
    record->timing.packetPts = m_packet->pts;
    record->timing.packetDts = m_packet->dts;
    record->timing.packetDuration = ClampToInt32(m_packet->duration);
    record->AttachData(m_packet->data, m_packet->size);

    if (record == &video) {
        m_activeWriter->WriteVideo(video);
    } else if (record == &audio) {
        m_activeWriter->WriteAudio(audio);
    } else {
        m_activeWriter->WriteSubTitle(subtitle);
    }
}

void FFmpegFileReader::CloseInput() {
    if (m_demuxer != nullptr) {
        avformat_close_input(&m_demuxer);
    }
    m_videoStream = nullptr;
    m_audioStream = nullptr;
    m_subtitleStream = nullptr;
}

}  // namespace telvan::application::medra

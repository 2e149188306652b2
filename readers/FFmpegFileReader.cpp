/*
 * Reads an ordinary media file with libavformat and hands its streams and packets to an
 * IMedraWriter as sample records. Start, Resume, Pause and Stop only queue commands under
 * m_commandMutex; Run, on the thread the constructor starts, takes them, opens the input on the
 * first run, then reads one packet per pass while running. Each pass copies m_writer into
 * m_activeWriter, which the packet path then uses without the lock. Packets are retimed through
 * m_timeline, routed through the reorder path when needed, and delivered. At the end of input,
 * EVENT_READ_END is posted before the writer's end-of-stream marker; on a read error,
 * EVENT_READ_FAILED is posted.
 */
#include "FFmpegFileReader.h"

#include <algorithm>
#include <chrono>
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
#include <libavutil/mathematics.h>
#include <libavutil/parseutils.h>
}

namespace telvan::application::medra {

using telvan::media::AudioSourceData;
using telvan::media::MediaSourceData;
using telvan::media::SubTitleSourceData;
using telvan::media::VideoSourceData;

namespace {

// Wait before retrying after av_read_frame returns EAGAIN, so Run does not spin on a source that
// has nothing yet.
constexpr auto kRetryWait = std::chrono::milliseconds(10);
// Unless forced, progress events go out at most once per this interval.
constexpr auto kProgressInterval = std::chrono::milliseconds(1000);
// Console lines go out whole and at once, even when stdout is a pipe.
void ConsoleLine(std::FILE* stream, const std::string& text) {
    std::fputs(text.c_str(), stream);
    std::fflush(stream);
}

// The buffer is zero-filled and its size passed in, so the text stays within 256 bytes and is
// always terminated.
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

// Only these four codecs get their own code; every other audio codec reaches the writer as
// AUDIO_UNKNOWN.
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

// Saturates rather than wraps: a packet duration of 3000000000 becomes 2147483647 instead of a
// negative number.
std::int32_t ClampToInt32(std::int64_t value) {
    if (value > std::numeric_limits<std::int32_t>::max()) {
        return std::numeric_limits<std::int32_t>::max();
    }
    if (value < std::numeric_limits<std::int32_t>::min()) {
        return std::numeric_limits<std::int32_t>::min();
    }
    return static_cast<std::int32_t>(value);
}

// Marks the record as carrying packet timing and copies the stream's time base (for example
// 1/90000), so the pts, dts and duration set later can be read in it.
void SetTimeBase(MediaSourceData& record, const AVStream* stream) {
    record.timing.hasPacketTiming = true;
    record.timing.timeBaseNum = stream->time_base.num;
    record.timing.timeBaseDen = stream->time_base.den;
}

}  // namespace

// The packet exists before the thread starts, so Run never sees it null; if StartThread throws,
// the destructor will not run, so the packet is freed here.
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

// Clearing m_running and notifying wakes a Run waiting for commands; the packet is freed only
// after StopThread, because Run's exit path still unrefs it.
FFmpegFileReader::~FFmpegFileReader() {
    {
        // Under the lock, so a thread about to wait for a command sees it.
        std::lock_guard<std::mutex> lock(m_commandMutex);
        m_running = false;
    }
    m_commandArrived.notify_all();
    StopThread();
    av_packet_free(&m_packet);
}

// Taken under the lock because Run's thread reads the path and event target; the path is used when
// the first run opens the input.
void FFmpegFileReader::Setup(const InputConfig& config, const EventTarget& target) {
    std::lock_guard<std::mutex> lock(m_commandMutex);
    m_inputPath = config.filePath;
    m_inputType = config.inputType;
    m_eventTarget = target;
}

// Run copies this into m_activeWriter on every pass, so a writer set here is used from the next
// packet on; it must be set before Start for the streams to be announced to it.
void FFmpegFileReader::SetWriter(std::shared_ptr<IMedraWriter> writer) {
    std::lock_guard<std::mutex> lock(m_commandMutex);
    m_writer = std::move(writer);
}

void FFmpegFileReader::SetRange(const RangeBound& from, const RangeBound& to) {
    std::lock_guard<std::mutex> lock(m_commandMutex);
    // Only whether any bound is set is kept: this reader refuses every range when it opens the
    // file.
    m_rangeAsked = from.kind != RANGE_UNSET || to.kind != RANGE_UNSET;
}

// Start and Resume both queue CMD_RUN; the first run taken opens the input.
void FFmpegFileReader::Start() { AppendCommand(CMD_RUN); }
void FFmpegFileReader::Resume() { AppendCommand(CMD_RUN); }
void FFmpegFileReader::Stop() { AppendCommand(CMD_STOP); }
void FFmpegFileReader::Pause() { AppendCommand(CMD_PAUSE); }

// True once Run has taken every queued command and ended paused; Run notifies m_commandsTaken
// after each pass over the queue. False when the limit passes first.
bool FFmpegFileReader::WaitUntilPaused(std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> lock(m_commandMutex);
    return m_commandsTaken.wait_for(lock, limit, [this] { return m_state == STATE_PAUSED && m_commands.empty(); });
}

void FFmpegFileReader::AppendCommand(std::int32_t command) {
    {
        std::lock_guard<std::mutex> lock(m_commandMutex);
        // Once the reader has stopped, commands are dropped without a word.
        if (!IsRunning()) {
            return;
        }
        m_commands.push_back(command);
    }
    m_commandArrived.notify_all();
}

// locked is true when the caller already holds m_commandMutex, as TakeCommands does. The copied
// shared_ptr keeps the box alive while PutReader runs.
void FFmpegFileReader::PublishTally(bool locked) {
    std::shared_ptr<ReportBox> box;
    if (locked) {
        box = m_eventTarget.report;
    } else {
        std::lock_guard<std::mutex> lock(m_commandMutex);
        box = m_eventTarget.report;
    }
    if (box) {
        box->PutReader(m_tally);
    }
}

// The target is copied under the lock so PostEvent runs outside it.
void FFmpegFileReader::Post(const ConverterEventInfo& info) {
    EventTarget target;
    {
        std::lock_guard<std::mutex> lock(m_commandMutex);
        target = m_eventTarget;
    }
    PostEvent(m_strand, target, info);
}

// Each pass takes the queued commands and then acts on the resulting state; ReadOnePacket
// returning false, at end of input or on an error, ends the loop.
void FFmpegFileReader::Run() {
    while (IsRunning()) {
        const std::int32_t state = TakeCommands();
        // Lets WaitUntilPaused re-check its condition after every pass over the queue.
        m_commandsTaken.notify_all();
        if (state == STATE_STOPPED) {
            break;
        }
        if (state == STATE_IDLE || state == STATE_PAUSED) {
            // Not started yet, or paused: nothing to do until the next command.
            std::unique_lock<std::mutex> lock(m_commandMutex);
            m_commandArrived.wait(lock, [this] { return !m_commands.empty() || !IsRunning(); });
        } else if (state == STATE_RUNNING) {
            if (!ReadOnePacket()) {
                break;
            }
        }
    }
    // Whatever way the loop ends: drop any packet still referenced, close the demuxer and
    // reordering, and let go of the writer.
    av_packet_unref(m_packet);
    CloseInput();
    m_activeWriter.reset();
}

// Command values double as states: commands are taken in queue order, and the last one taken
// becomes m_state. Apart from a stop, which is never removed, the queue is empty on a normal
// return.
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
        // Checked before the open, so a refused range never opens the file.
        if (*it == CMD_RUN && m_demuxer == nullptr && m_rangeAsked) {
            // Ordinary media files carry no recorder clock to cut by; the
            // user learns so rather than getting the whole file.
            ConverterEventInfo info(EVENT_READ_FAILED);
            info.message = kRangeRefused;
            info.filePath = m_inputPath;
            PostEvent(m_strand, m_eventTarget, info);
            m_state = STATE_STOPPED;
            return m_state;
        }
        if (*it == CMD_RUN && m_demuxer == nullptr && !OpenInput()) {
            ConverterEventInfo info(EVENT_READ_FAILED);
            info.message = "can not open file";
            info.filePath = m_inputPath;
            // true because m_commandMutex is held here.
            PublishTally(true);
            PostEvent(m_strand, m_eventTarget, info);
            // A failed open ends the reader; nothing queued after it is taken.
            m_state = STATE_STOPPED;
            return m_state;
        }
        it = m_commands.erase(it);
    }
    return m_state;
}

// Returns false on any failure and leaves m_demuxer null; on success the kept stream pointers are
// set and the clocks prepared.
bool FFmpegFileReader::OpenInput() {
    std::error_code error;
    // The path is taken as UTF-8; a status error or a missing file fails without touching FFmpeg.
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
    // Together with the "file:" prefix, a name such as "a:b.mp4" opens as a local file and is
    // never taken as protocol "a".
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    const std::string url = "file:" + m_inputPath;
    const int opened = avformat_open_input(&m_demuxer, url.c_str(), nullptr, &options);
    av_dict_free(&options);
    if (opened < 0) {
        // Kept null so CloseInput and TakeCommands see no demuxer.
        m_demuxer = nullptr;
        ConsoleLine(stdout, "error! :: " + ErrorText(opened) + "\n");
        return false;
    }

    av_dump_format(m_demuxer, 0, m_inputPath.c_str(), 0);

    // Without stream info the parameters used below are unreliable, so the demuxer is closed again
    // and the open fails.
    if (avformat_find_stream_info(m_demuxer, nullptr) < 0) {
        avformat_close_input(&m_demuxer);
        return false;
    }

    // The best stream of each kind is announced in the order video, audio, subtitle. A kind the
    // file lacks leaves its slot null and is only logged; its packets are then passed over.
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
    PrepareClocks();
    return true;
}

// Streams not kept keep kept false in the timeline. The creation time comes from the container's
// metadata, or else the video stream's; an unparsable or non-positive value leaves it 0.
void FFmpegFileReader::PrepareClocks() {
    InputTimeline::Stream streams[InputTimeline::kStreams];
    AVStream* const kept[] = {m_videoStream, m_audioStream, m_subtitleStream};
    for (std::size_t i = 0; i < InputTimeline::kStreams; ++i) {
        AVStream* stream = kept[i];
        if (stream == nullptr) {
            continue;
        }
        InputTimeline::Stream& s = streams[i];
        s.kept = true;
        s.timeBase = stream->time_base;
        s.startTime = stream->start_time;
        if (i == InputTimeline::kVideo) {
            s.frameRate = av_guess_frame_rate(m_demuxer, stream, nullptr);
        } else if (i == InputTimeline::kAudio) {
            s.frameSize = stream->codecpar->frame_size;
            s.sampleRate = stream->codecpar->sample_rate;
        }
    }

    const AVDictionaryEntry* created = av_dict_get(m_demuxer->metadata, "creation_time", nullptr, 0);
    if (created == nullptr && m_videoStream != nullptr) {
        created = av_dict_get(m_videoStream->metadata, "creation_time", nullptr, 0);
    }
    std::int64_t createdUs = 0;
    std::int64_t creationUs = 0;
    if (created != nullptr && av_parse_time(&createdUs, created->value, 0) == 0 && createdUs > 0) {
        creationUs = createdUs;
    }
    m_timeline.Start(streams, creationUs);

    // avio_size is negative when the size is unknown; it is clamped to 0, which also turns off the
    // position clamp in PostProgressIfDue.
    m_fileSize = m_demuxer->pb != nullptr ? std::max<std::int64_t>(0, avio_size(m_demuxer->pb)) : 0;
    m_lastProgress = std::chrono::steady_clock::now();
}

// The position is avio_tell clamped to at least 0, and to at most the file size when that is
// known: 1200 of 1000 bytes reports 1000.
void FFmpegFileReader::PostProgressIfDue(bool force) {
    const auto now = std::chrono::steady_clock::now();
    if (!force && now - m_lastProgress < kProgressInterval) {
        return;
    }
    m_lastProgress = now;
    ConverterEventInfo info(EVENT_PROGRESS);
    {
        std::lock_guard<std::mutex> lock(m_commandMutex);
        info.sourcePath = m_inputPath;
    }
    info.totalSize = static_cast<std::uint64_t>(m_fileSize);
    const std::int64_t position = m_demuxer != nullptr && m_demuxer->pb != nullptr ? avio_tell(m_demuxer->pb) : 0;
    info.position = static_cast<std::uint64_t>(std::max<std::int64_t>(0, position));
    if (m_fileSize > 0 && info.position > info.totalSize) {
        info.position = info.totalSize;
    }
    Post(info);
}

// Tells the writer a stream's parameters before its first packet. The codec
// context is handed over: the writer frees it once it has copied it.
void FFmpegFileReader::AnnounceStream(AVStream* stream) {
    // Without a writer nothing is announced; the stream is still read.
    if (!m_activeWriter) {
        return;
    }
    // An allocation or copy failure drops this stream's announcement silently; its packets are
    // still delivered.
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
    // An unknown rate such as 0/1 leaves the context's frame rate untouched.
    if (rate.num > 0 && rate.den > 0) {
        context->framerate = rate;
    }

    const AVCodecParameters* par = stream->codecpar;
    if (par->codec_type == AVMEDIA_TYPE_VIDEO) {
        // The picture's rotation travels with the parameters, so the output
        // stream shows it the same way where its container can say so.
        std::size_t matrixSize = 0;
        const std::uint8_t* matrix = av_stream_get_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, &matrixSize);
        if (matrix != nullptr && matrixSize > 0) {
            // Both allocations must succeed, or neither is kept and the stream goes out without
            // its display matrix.
            auto* entries = static_cast<AVPacketSideData*>(av_mallocz(sizeof(AVPacketSideData)));
            auto* copy = static_cast<std::uint8_t*>(av_malloc(matrixSize));
            if (entries != nullptr && copy != nullptr) {
                std::copy(matrix, matrix + matrixSize, copy);
                entries[0].type = AV_PKT_DATA_DISPLAYMATRIX;
                entries[0].data = copy;
                entries[0].size = matrixSize;
                context->coded_side_data = entries;  // freed with the context
                context->nb_coded_side_data = 1;
            } else {
                av_free(entries);
                av_free(copy);
            }
        }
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
        // The channel count comes from ch_layout.nb_channels.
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
        // Flushing the reorder decoder with a null packet, then delivering with true, hands over
        // every packet it still holds before the end marker.
        if (m_reorder.decoder != nullptr) {
            avcodec_send_packet(m_reorder.decoder, nullptr);
            ReceiveReordered();
            DeliverReordered(true);
        }
        // The end of input is posted before the writer gets the end marker:
        // the job relays events in the order they were posted, so the
        // writer's completion cannot reach the caller ahead of it.
        Post(ConverterEventInfo(EVENT_READ_END));
        PublishTally();
        if (m_activeWriter) {
            m_activeWriter->WriteEndOfStream();
        }
        return false;
    }
    // Nothing was read, so the packet needs no unref; Run calls again after the wait.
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
        PublishTally();
        // When the writer will not report the failure itself, returning false, or when there is
        // none, the reader posts it.
        if (!m_activeWriter || !m_activeWriter->WriteEndOfStreamAfterFailure(info)) {
            Post(info);
        }
        return false;
    }
    ConvertPacket();
    // Unref before the next av_read_frame, which expects a clean packet.
    av_packet_unref(m_packet);
    PostProgressIfDue(false);
    return true;
}

void FFmpegFileReader::ConvertPacket() {
    // Empty packets, and all packets while there is no writer, are skipped without being tallied.
    if (m_packet->size <= 0 || m_packet->data == nullptr || !m_activeWriter) {
        return;
    }
    // The reorder path takes the packet over; it reaches the writer later through
    // DeliverReordered.
    if (NeedsReordering(m_packet)) {
        ReorderPacket(m_packet);
        return;
    }
    DeliverPacket(m_packet);
}

// All three record types are built on the stack; record points at the one matching the packet's
// stream, and slot picks that stream's clock in the timeline.
void FFmpegFileReader::DeliverPacket(AVPacket* packet) {
    const int index = packet->stream_index;
    AVStream* stream = nullptr;
    VideoSourceData video;
    AudioSourceData audio;
    SubTitleSourceData subtitle;
    MediaSourceData* record = nullptr;
    std::size_t slot = InputTimeline::kVideo;
    if (m_videoStream != nullptr && index == m_videoStream->index) {
        stream = m_videoStream;
        video.codec = VideoCodecFor(stream->codecpar->codec_id);
        // Only FFmpeg's key-frame flag sets frameType to 1; every other packet is 0.
        video.frameType = (packet->flags & AV_PKT_FLAG_KEY) != 0 ? 1 : 0;
        record = &video;
    } else if (m_audioStream != nullptr && index == m_audioStream->index) {
        stream = m_audioStream;
        slot = InputTimeline::kAudio;
        audio.codec = AudioCodecFor(stream->codecpar->codec_id);
        record = &audio;
    } else if (m_subtitleStream != nullptr && index == m_subtitleStream->index) {
        stream = m_subtitleStream;
        slot = InputTimeline::kSubtitle;
        record = &subtitle;
    } else {
        // A stream the output has no place for (a second picture, data).
        m_tally.PassedOver(0, packet->pos);
        return;
    }

    // Retime adjusts the packet's timestamps in place; it returns true when they went back.
    if (m_timeline.Retime(packet, slot, stream->time_base)) {
        ConsoleLine(stderr, "time stamps went back.. the time line goes on\n");
    }
    const InputTimeline::SampleTime times =
        m_timeline.TimesOf(packet->dts != AV_NOPTS_VALUE ? packet->dts : packet->pts, stream->time_base);
    record->timestampMs = times.timestampMs;
    record->time.recordTime = times.recordTime;
    SetTimeBase(*record, stream);
    record->timing.packetPts = packet->pts;
    record->timing.packetDts = packet->dts;
    record->timing.packetDuration = ClampToInt32(packet->duration);
    // The record refers to the packet's bytes; on this path ReadOnePacket unrefs the packet only
    // after this returns.
    record->AttachData(packet->data, packet->size);
    record->sourcePosition = packet->pos;
    // Counted as read before the writer decides; a refusal is then tallied again as a drop.
    m_tally.Read(*record, packet->pos);

    bool taken = false;
    if (record == &video) {
        taken = m_activeWriter->WriteVideo(video);
    } else if (record == &audio) {
        taken = m_activeWriter->WriteAudio(audio);
    } else {
        taken = m_activeWriter->WriteSubTitle(subtitle);
    }
    if (!taken) {
        m_tally.Dropped(record->channel, ReportKindOf(*record), DROP_REFUSED, packet->pos,
                        "the output took no such packet", true);
    }
}

// Reordering is released before the demuxer closes, and decided is cleared so a later open decides
// again; the stream pointers belong to the demuxer, so they are cleared with it.
void FFmpegFileReader::CloseInput() {
    ReleaseReordering();
    m_reorder.decided = false;
    if (m_demuxer != nullptr) {
        avformat_close_input(&m_demuxer);
    }
    m_videoStream = nullptr;
    m_audioStream = nullptr;
    m_subtitleStream = nullptr;
}

}  // namespace telvan::application::medra

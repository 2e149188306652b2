#include "FFMpegFileWriter.h"

#include <chrono>
#include <cstdio>

#include <boost/asio/post.hpp>

#include "H264Packaging.h"
#include "OutputRules.h"
#include "ThreadConversion.h"

namespace telvan::application::medra {

using telvan::media::AudioSourceData;
using telvan::media::MediaSourceData;
using telvan::media::MetaDataSourceData;
using telvan::media::SubTitleSourceData;
using telvan::media::VideoSourceData;

namespace {

// A batch ends once its summed write times pass this, so commands (pause,
// stop) apply promptly however full the queue is.
constexpr std::int64_t kBatchLimitMs = 100;
// A parked reader is woken only once the queue has drained this far, in
// count and in bytes, so it refills in runs instead of parking again after
// every sample.
constexpr std::size_t kRoomLowWater =
    telvan::common::MultiThreadSafeQueue<MediaSourceData*>::kDefaultMaxSize * 3 / 4;
constexpr std::size_t kRoomLowWaterBytes = FFMpegFileWriter::kQueueBytes * 3 / 4;

// What a queued record weighs against the queue's byte bound: its payload.
std::size_t Weight(const MediaSourceData& record) {
    return record.size > 0 ? static_cast<std::size_t>(record.size) : 0;
}

// A stream description's parameters belong to whoever ends its journey.
void ReleaseParameters(const MediaSourceData& sample) {
    AVCodecContext* parameters = sample.codecContext;
    avcodec_free_context(&parameters);
}

}  // namespace

FFMpegFileWriter::FFMpegFileWriter(boost::asio::io_context& service)
    : IMedraConveterCallback(service), m_contexts(11) {
    m_contexts.max_load_factor(1.0f);
    StartThread();
}

FFMpegFileWriter::~FFMpegFileWriter() {
    m_closed = true;
    WakeWaitingReader(true);
    // The thread may be waiting for work: it must see the end before the join.
    m_running = false;
    m_queue.Wake();
    StopThread();
    m_contexts.clear();
    MediaSourceData* record = nullptr;
    while (m_queue.TryPop(record)) {
        Discard(record);
    }
}

void FFMpegFileWriter::Discard(MediaSourceData* record) {
    ReleaseParameters(*record);
    delete record;
}

// ---------------------------------------------------------------------------
// Sink

bool FFMpegFileWriter::Enqueue(MediaSourceData* record) {
    if (m_queue.PushUnless(record, [this] { return m_closed.load(); }, Weight(*record))) {
        return true;
    }
    Discard(record);
    return false;
}

void FFMpegFileWriter::SplitForRepacking(VideoSourceData& picture) const {
    // Matroska and MP4 store H.264 with length prefixes, so the writer's
    // thread repacks every picture, and that thread decides the pace of the
    // conversion. Finding the units is the costly part of the repacking; it
    // is done here, on the delivering thread, while the bytes just copied are
    // still in its cache.
    const std::int32_t format = m_outputConfig.outputFormat;
    if (picture.codec != telvan::media::VIDEO_H264 || (format != OUTPUT_MKV && format != OUTPUT_MP4) || picture.data == nullptr ||
        picture.size <= 0) {
        return;
    }
    // Not thread-local: a thread-local object with a destructor is unsafe at
    // thread exit in a Windows DLL (see ThreadConversion.cpp).
    std::vector<NalUnitSpan> units;
    units.reserve(VideoSourceData::kMaxSplitUnits);
    SplitAnnexB(picture.data, static_cast<std::size_t>(picture.size), units);
    if (units.empty() || units.size() > VideoSourceData::kMaxSplitUnits) {
        return;  // the writer's thread splits it, as it would have
    }
    for (std::size_t i = 0; i < units.size(); ++i) {
        picture.unitOffsets[i] = static_cast<std::uint32_t>(units[i].data - picture.data);
        picture.unitSizes[i] = static_cast<std::uint32_t>(units[i].size);
    }
    picture.unitCount = static_cast<std::uint32_t>(units.size());
}

bool FFMpegFileWriter::WriteVideo(const MediaSourceData& sample) {
    const auto* video = dynamic_cast<const VideoSourceData*>(&sample);
    const std::int32_t codec = video != nullptr ? video->codec : 0;
    if (codec == 0 && sample.codecContext == nullptr && sample.size == 0) {
        std::fputs("unknown video codec.. skip\n", stdout);
        return false;
    }
    if (m_closed) {
        ReleaseParameters(sample);
        return false;
    }
    auto* copy = new VideoSourceData;
    if (video != nullptr) {
        copy->CopyVideo(*video);
        SplitForRepacking(*copy);
    } else {
        copy->CopyFrom(sample);
    }
    return Enqueue(copy);
}

bool FFMpegFileWriter::WriteAudio(const MediaSourceData& sample) {
    const auto* audio = dynamic_cast<const AudioSourceData*>(&sample);
    const std::int32_t codec = audio != nullptr ? audio->codec : 0;
    if (codec == 0 && sample.codecContext == nullptr && sample.size == 0) {
        std::fputs("unknown audio codec.. skip\n", stdout);
        return false;
    }
    // Recorder audio (no packet timing of its own) goes through the audio
    // path, which encodes it to AAC for MP4; refusing it here would drop the
    // recording's sound. Audio of an ordinary file (with its own packet
    // timing) is converted by the output context when the container cannot
    // carry it, for the same reason.
    const bool recorderAudio = !sample.timing.hasPacketTiming && sample.codecContext == nullptr &&
                               codec >= telvan::media::AUDIO_G711U && codec <= telvan::media::AUDIO_AAC;
    const bool timedAudio = sample.timing.hasPacketTiming;
    if ((!recorderAudio && !timedAudio && !ContainerAcceptsAudioCodec(m_outputConfig.outputFormat, codec)) ||
        m_closed) {
        ReleaseParameters(sample);
        return false;
    }
    auto* copy = new AudioSourceData;
    if (audio != nullptr) {
        copy->CopyAudio(*audio);
    } else {
        copy->CopyFrom(sample);
    }
    return Enqueue(copy);
}

bool FFMpegFileWriter::WriteMetaData(const MediaSourceData& sample) {
    if (sample.codecContext == nullptr && sample.size == 0) {
        return false;
    }
    if (m_closed) {
        ReleaseParameters(sample);
        return false;
    }
    auto* copy = new MetaDataSourceData;
    copy->CopyFrom(sample);
    return Enqueue(copy);
}

bool FFMpegFileWriter::WriteSubTitle(const MediaSourceData& sample) {
    if (sample.codecContext == nullptr && sample.size == 0) {
        return false;
    }
    if (m_closed) {
        ReleaseParameters(sample);
        return false;
    }
    auto* copy = new SubTitleSourceData;
    copy->CopyFrom(sample);
    return Enqueue(copy);
}

bool FFMpegFileWriter::WriteEndOfStream() {
    return WriteEndOfStreamUnlessEmpty(ConverterEventInfo(
        EVENT_READ_FAILED, "nothing in the input could be written: no output file was made", "", 0, 0, 0));
}

bool FFMpegFileWriter::WriteEndOfStreamUnlessEmpty(const ConverterEventInfo& nothingWritten) {
    if (m_closed) {
        return false;
    }
    m_nothingWritten = std::make_unique<ConverterEventInfo>(nothingWritten);
    return PushEndMarker();
}

bool FFMpegFileWriter::WriteEndOfStreamAfterFailure(const ConverterEventInfo& failure) {
    if (m_closed) {
        return false;
    }
    m_readFailure = std::make_unique<ConverterEventInfo>(failure);
    return PushEndMarker();
}

bool FFMpegFileWriter::PushEndMarker() {
    auto* marker = new MediaSourceData;
    marker->SetLast(true);
    // Past the bound if need be: the marker must never be lost, and it lands
    // behind everything the producer pushed before.
    m_queue.ForcePush(marker);
    return true;
}

bool FFMpegFileWriter::WaitForRoom(std::function<void()> onRoom) {
    std::lock_guard<std::mutex> lock(m_roomMutex);
    // Announced before the queue is looked at: a pop that this look misses
    // then sees the announcement and wakes the reader.
    m_roomWanted = true;
    if (m_closed || m_queue.HasRoom()) {
        m_roomWanted = false;
        m_onRoom = nullptr;
        return true;
    }
    // Goes on with the reader's work, for the reader's conversion.
    m_onRoom = CarryingThreadConversion(std::move(onRoom));
    return false;
}

void FFMpegFileWriter::WakeWaitingReader(bool always) {
    if (!m_roomWanted.load()) {
        return;
    }
    std::function<void()> onRoom;
    {
        std::lock_guard<std::mutex> lock(m_roomMutex);
        if (!m_onRoom || (!always && !m_closed && !m_queue.HoldsAtMost(kRoomLowWater, kRoomLowWaterBytes))) {
            return;
        }
        onRoom = std::move(m_onRoom);
        m_onRoom = nullptr;
        m_roomWanted = false;
    }
    boost::asio::post(m_strand.get_inner_executor(), std::move(onRoom));
}

// ---------------------------------------------------------------------------
// Control

void FFMpegFileWriter::Setup(const OutputConfig& config, const EventTarget& target) {
    m_outputConfig.subtitleEnable = config.subtitleEnable;
    m_outputConfig.outputPath = config.outputPath;
    m_outputConfig.fileName = config.fileName;
    m_outputConfig.outputFormat = config.outputFormat;
    m_eventTarget = target;
}

void FFMpegFileWriter::AppendCommand(std::int32_t command) {
    if (!IsRunning()) {
        return;
    }
    {
        std::lock_guard<std::mutex> lock(m_commandMutex);
        m_commands.push_back(command);
        m_commandPending = true;
    }
    m_queue.Wake();
}

void FFMpegFileWriter::Start() { AppendCommand(CMD_RUN); }
void FFMpegFileWriter::Resume() { AppendCommand(CMD_RUN); }
void FFMpegFileWriter::Pause() { AppendCommand(CMD_PAUSE); }

void FFMpegFileWriter::Stop() {
    // From now on nothing more is taken, and producers waiting for room leave.
    m_closed = true;
    WakeWaitingReader(true);
    m_queue.Wake();
    AppendCommand(CMD_STOP);
}

void FFMpegFileWriter::PostContextEvent(const EventTarget& target, const ConverterEventInfo& info) {
    if (info.eventType == EVENT_FILE_OPENED) {
        ++m_filesOpened;
    }
    if (info.eventType == EVENT_WRITE_FAILED) {
        // This failure ends the conversion as soon as it is relayed, while
        // this thread still closes the files: the record tells what was
        // done up to it.
        PublishTally();
    }
    PostEvent(m_strand, target, info);
}

bool FFMpegFileWriter::ReserveOutputPath(const std::string& path) {
    return m_outputPaths.insert(path).second;
}

// ---------------------------------------------------------------------------
// Thread

void FFMpegFileWriter::ApplyCommands() {
    std::lock_guard<std::mutex> lock(m_commandMutex);
    for (auto it = m_commands.begin(); it != m_commands.end();) {
        m_state = *it;
        if (*it == CMD_PAUSE) {
            std::fputs("Paused..\n", stdout);
        }
        // A stop stays queued, so every later pass sees it again.
        it = *it == CMD_STOP ? std::next(it) : m_commands.erase(it);
    }
    m_commandPending = !m_commands.empty();
}

void FFMpegFileWriter::Run() {
    std::int64_t pacing = 0;
    while (m_running) {
        ApplyCommands();
        if (m_state == CMD_STOP) {
            break;
        }
        // Nothing to do: sleep until a sample, a command or the end arrives.
        const auto woken = [this] { return m_commandPending.load() || !m_running.load(); };
        if (m_state == CMD_PAUSE) {
            m_queue.WaitUntil(woken);
            continue;
        }
        if (m_queue.IsEmpty()) {
            m_queue.WaitForElementOr(woken);
            continue;
        }
        if (!WriteBatch(pacing)) {
            break;
        }
    }
    const bool closed = CloseDown();
    if (m_endReached && closed) {
        PublishTally();
    }
    // Completion means the files are finished: a file opened while closing is
    // reported before it. A file that could not be finished has reported its
    // failure, which then stands in place of both completion and a read
    // failure that ended the input.
    // An input read to its end that gave no file is no success: "Complete"
    // would tell the user a conversion worked that produced nothing.
    if (m_endReached && closed) {
        if (m_readFailure) {
            PostEvent(m_strand, m_eventTarget, *m_readFailure);
        } else if (m_filesOpened.load() == 0 && m_nothingWritten) {
            PostEvent(m_strand, m_eventTarget, *m_nothingWritten);
        } else {
            PostEvent(m_strand, m_eventTarget, ConverterEventInfo(EVENT_COMPLETE));
        }
    }
    m_finished = true;
}

bool FFMpegFileWriter::WriteBatch(std::int64_t& pacing) {
    if (m_pacingRestarts) {
        pacing = 0;
    }
    const auto batchStart = std::chrono::steady_clock::now();
    MediaSourceData* record = nullptr;
    while (m_queue.TryPop(record)) {
        WakeWaitingReader(false);
        FFmpegFileOutContext& context = ContextFor(record->channel);
        if (record->IsLast()) {
            delete record;
            m_endReached = true;
            return false;
        }
        if (!context.WriteSample(record)) {
            delete record;  // its parameters, if any, went to the context
            std::fputs("error occurred.. something was wrong..\n", stdout);
            return false;
        }
        pacing += std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::steady_clock::now() - batchStart)
                      .count();
        delete record;
        if (pacing > kBatchLimitMs) {
            break;
        }
    }
    return true;
}

FFmpegFileOutContext& FFMpegFileWriter::ContextFor(std::int32_t channel) {
    auto found = m_contexts.find(channel);
    if (found == m_contexts.end()) {
        auto context = std::make_shared<FFmpegFileOutContext>(&m_outputConfig, &m_eventTarget,
                                                              this, channel);
        context->SetSplitSize(m_splitSize);
        context->SetTally(&m_tally);
        found = m_contexts.emplace(channel, std::move(context)).first;
    }
    return *found->second;
}

void FFMpegFileWriter::PublishTally() {
    if (m_eventTarget.report) {
        m_eventTarget.report->PutWriter(m_tally);
    }
}

bool FFMpegFileWriter::CloseDown() {
    m_closed = true;
    WakeWaitingReader(true);
    m_queue.Wake();  // producers waiting for room leave now
    bool closed = true;
    for (auto& entry : m_contexts) {
        if (!entry.second->CloseOutput()) {
            closed = false;
        }
    }
    return closed;
}

}  // namespace telvan::application::medra

// The writer of a conversion job: readers push samples through the sink
// operations, which copy them into a bounded queue; the writer's own thread
// hands them to one output file context per channel and, at the end-of-input
// marker, closes every file and reports completion.
#pragma once

#include <atomic>
#include <functional>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "FFmpegFileOutContext.h"
#include "IMedraConveterCallback.h"
#include "IMedraWriter.h"
#include "IOutputContextOwner.h"
#include "IThread.h"
#include "MultiThreadSafeQueue.h"

namespace telvan::application::medra {

enum WriterCommand : std::int32_t {
    CMD_RUN = 0,
    CMD_STOP = 1,
    CMD_PAUSE = 2,
};

class FFMpegFileWriter final : public IMedraWriter,
                               public telvan::thread::IThread,
                               public IMedraConveterCallback,
                               public IOutputContextOwner {
public:
    // Besides its 300 samples, the queue holds at most about this many bytes
    // of payload: 4K and Motion JPEG pictures would otherwise take hundreds
    // of megabytes while the output lags behind the reading.
    static constexpr std::size_t kQueueBytes = 8u << 20;

    // Starts the writer's thread; it waits for samples and commands from here on.
    explicit FFMpegFileWriter(boost::asio::io_context& service);
    ~FFMpegFileWriter() override;

    // Sink. Each returns false at once when the sample is refused or once the
    // writer has stopped taking samples (Stop, end of input, fatal error); a
    // call waiting for room in a full queue is released then too. A stream
    // description's codec parameters are taken over in every case.
    bool WriteVideo(const telvan::media::MediaSourceData& sample) override;
    bool WriteAudio(const telvan::media::MediaSourceData& sample) override;
    bool WriteMetaData(const telvan::media::MediaSourceData& sample) override;
    bool WriteSubTitle(const telvan::media::MediaSourceData& sample) override;
    // Queued behind every sample pushed before it, even into a full queue.
    bool WriteEndOfStream() override;
    bool WriteEndOfStreamAfterFailure(const ConverterEventInfo& failure) override;
    bool WriteEndOfStreamUnlessEmpty(const ConverterEventInfo& nothingWritten) override;
    bool WaitForRoom(std::function<void()> onRoom) override;

    void Setup(const OutputConfig& config, const EventTarget& target) override;
    void Start() override;
    void Stop() override;
    void Pause() override;
    void Resume() override;

    // Output context owner.
    void PostContextEvent(const EventTarget& target, const ConverterEventInfo& info) override;
    bool ReserveOutputPath(const std::string& path) override;

    // Whether the pacing total restarts with each batch (the default).
    void SetPacingRestartsEachBatch(bool restart) { m_pacingRestarts = restart; }
    // File size at which contexts made from now on split; tests lower it.
    void SetSplitSize(std::int64_t bytes) { m_splitSize = bytes; }
    // True once the thread no longer takes samples.
    bool IsClosed() const { return m_closed.load(); }
    // True once the thread body has closed its files and returned.
    bool HasFinished() const { return m_finished.load(); }
    std::int32_t State() const { return m_state.load(); }
    std::size_t QueuedCount() const { return m_queue.Size(); }
    std::size_t QueuedBytes() const { return m_queue.Bytes(); }

protected:
    void Run() override;

private:
    void AppendCommand(std::int32_t command);
    void ApplyCommands();
    // Writes records until the pacing total passes 100 ms or the queue is
    // empty. False when the thread must end (end marker or failed write).
    bool WriteBatch(std::int64_t& pacing);
    FFmpegFileOutContext& ContextFor(std::int32_t channel);
    // Closes every context's files; false when one could not be finished.
    bool CloseDown();
    // Leaves the counts with the job for the integrity record (thread only).
    void PublishTally();
    bool Enqueue(telvan::media::MediaSourceData* record);
    bool PushEndMarker();
    // Posts a parked reader's continuation once the queue has drained to the
    // low-water mark, or at once when `always` (the writer stopped taking samples).
    void WakeWaitingReader(bool always);
    static void Discard(telvan::media::MediaSourceData* record);

    std::list<std::int32_t> m_commands;
    std::mutex m_commandMutex;
    // Set with a command appended, cleared once the list is applied; the
    // thread's waits end on it.
    std::atomic<bool> m_commandPending{false};
    telvan::common::MultiThreadSafeQueue<telvan::media::MediaSourceData*> m_queue{kQueueBytes};
    OutputConfig m_outputConfig;
    // Finds the NAL units of an H.264 picture the writer's thread will repack.
    void SplitForRepacking(telvan::media::VideoSourceData& picture) const;
    EventTarget m_eventTarget;
    std::atomic<std::int32_t> m_state{CMD_RUN};  // written by the thread alone
    std::unordered_map<std::int32_t, std::shared_ptr<FFmpegFileOutContext>> m_contexts;

    std::unordered_set<std::string> m_outputPaths;  // every file this job has named
    std::atomic<bool> m_closed{false};
    std::atomic<bool> m_finished{false};
    bool m_endReached = false;  // the end marker arrived (thread only)
    // A read failure that ends the input in place of completion; written
    // before the end marker is queued, read by the thread after it pops it.
    std::unique_ptr<ConverterEventInfo> m_readFailure;
    // Posted in place of completion when the input gave no output file;
    // written and read like m_readFailure.
    std::unique_ptr<ConverterEventInfo> m_nothingWritten;
    std::atomic<std::uint64_t> m_filesOpened{0};  // EVENT_FILE_OPENED posted
    std::mutex m_roomMutex;
    std::function<void()> m_onRoom;  // a parked reader's continuation
    std::atomic<bool> m_roomWanted{false};
    std::atomic<bool> m_pacingRestarts{true};
    std::atomic<std::int64_t> m_splitSize{FFmpegFileOutContext::kSplitSize};
    WriterTally m_tally;  // the thread's own; its contexts count into it
};

}  // namespace telvan::application::medra

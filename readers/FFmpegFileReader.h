// Reader for every input that FFmpeg's demuxers can open (MP4, Matroska, AVI
// and anything else that is not a recorder format). It owns one thread that
// takes commands from a locked list and hands one packet per iteration to the
// writer, on a time line that starts at 0 and never goes backwards, and
// reports the byte position it has reached about once a second.
#pragma once

#include <cstddef>
#include <cstdint>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <list>
#include <memory>
#include <mutex>
#include <string>

#include "ConversionTally.h"
#include "EventTarget.h"
#include "IMedraConveterCallback.h"
#include "IMedraReader.h"
#include "IMedraWriter.h"
#include "IThread.h"
#include "InputTimeline.h"

struct AVFormatContext;
struct AVStream;
struct AVPacket;
struct AVCodecContext;
struct AVFrame;

namespace boost::asio {
class io_context;
}

namespace telvan::application::medra {

class FFmpegFileReader : public IMedraReader,
                         private telvan::thread::IThread,
                         private IMedraConveterCallback {
public:
    // Commands of the list; the state the thread is in is the last one taken.
    enum Command : std::int32_t { CMD_RUN = 1, CMD_STOP = 2, CMD_PAUSE = 3 };
    enum State : std::int32_t { STATE_IDLE = 0, STATE_RUNNING = 1, STATE_STOPPED = 2, STATE_PAUSED = 3 };

    // Starts the reader thread at once; it idles until Start.
    explicit FFmpegFileReader(boost::asio::io_context& service);
    ~FFmpegFileReader();

    void Setup(const InputConfig& config, const EventTarget& target) override;
    void Start() override;
    void Stop() override;
    void Pause() override;
    void Resume() override;
    void SetWriter(std::shared_ptr<IMedraWriter> writer) override;
    // A time range is refused: Start ends with kRangeRefused.
    void SetRange(const RangeBound& from, const RangeBound& to) override;
    static constexpr const char* kRangeRefused =
        "a time range needs a Kel, Rvf or vk recording: this input has no recorder clock";

    // Waits until the thread has taken every command given so far and sits
    // paused, reading nothing until the next command; false after `limit`.
    // For whoever must know that a pause has taken hold.
    bool WaitUntilPaused(std::chrono::milliseconds limit);

private:
    void Run() override;
    void AppendCommand(std::int32_t command);
    // Takes the pending commands; returns the state they leave (runs the open).
    std::int32_t TakeCommands();
    bool OpenInput();
    void AnnounceStream(AVStream* stream);
    // Reads one packet and hands it on; false when the thread has to end.
    bool ReadOnePacket();
    void ConvertPacket();
    // Hands one packet of a kept stream to the writer, on the output's time line.
    void DeliverPacket(AVPacket* packet);
    // Raw H.264/HEVC with B frames carries no times at all: a decoder tells
    // the order the pictures are shown in, and the packets wait (a few
    // frames) until their presentation time is known.
    bool NeedsReordering(const AVPacket* packet);
    void ReorderPacket(AVPacket* packet);
    void ReceiveReordered();
    void DeliverReordered(bool all);
    void ReleaseReordering();
    void CloseInput();
    void Post(const ConverterEventInfo& info);
    // Leaves the counts with the job for the integrity record, before the
    // input is ended in any way. `locked`: the command lock is held.
    void PublishTally(bool locked = false);
    // Starts the time line of a newly opened input: its streams' start
    // times and rates, and its creation time.
    void PrepareClocks();
    void PostProgressIfDue(bool force);

public:
    // Recording time of a packet when the input says when it was recorded;
    // 0 (the records' "no recording time") otherwise.
    static constexpr std::int64_t kUnknownRecordTime = 0;

private:
    InputTimeline m_timeline;
    // Raw H.264/HEVC with B frames: decided on the first video packet; the
    // decoder tells the order the pictures are shown in.
    struct Reordering {
        bool decided = false;
        AVCodecContext* decoder = nullptr;
        AVFrame* frame = nullptr;
        PictureOrder order;
    } m_reorder;
    std::int64_t m_fileSize = 0;
    std::chrono::steady_clock::time_point m_lastProgress{};
    bool m_progressStarted = false;

    std::mutex m_commandMutex;
    std::condition_variable m_commandArrived;  // a command was appended, or the thread must end
    std::condition_variable m_commandsTaken;   // the thread took the pending commands
    std::list<std::int32_t> m_commands;
    std::string m_inputPath;
    std::int32_t m_inputType = 0;
    bool m_rangeAsked = false;  // under m_commandMutex
    EventTarget m_eventTarget;
    ReaderTally m_tally;  // the reader thread's own
    std::int32_t m_state = STATE_IDLE;  // written by the reader thread, under the command lock
    std::shared_ptr<IMedraWriter> m_writer;
    std::shared_ptr<IMedraWriter> m_activeWriter;  // the thread's copy, taken with the commands
    AVFormatContext* m_demuxer = nullptr;
    AVStream* m_videoStream = nullptr;
    AVStream* m_audioStream = nullptr;
    AVStream* m_subtitleStream = nullptr;
    AVPacket* m_packet = nullptr;
};

}  // namespace telvan::application::medra

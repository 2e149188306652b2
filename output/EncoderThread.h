// Runs an opened audio encoder on a thread of its own, so that encoding
// overlaps with decoding, resampling and muxing on the writer thread. The
// writer hands over whole frames through a small bounded queue and takes the
// finished packets back in the encoder's order. Which packets a look takes is
// decided by the count of frames handed over, never by how far the worker has
// got: a look takes the packets of every frame but the last LAG ones, waiting
// for them if need be. So the muxer is handed the same packets at the same
// points whatever the threads' timing, and a split that depends on the file's
// size falls on the same packet in every run.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

struct AVCodecContext;
struct AVFrame;
struct AVPacket;

namespace telvan::application::medra {

class EncoderThread {
public:
    // The encoder is used only by the worker from here until Stop() returns;
    // it stays owned by the caller.
    EncoderThread(AVCodecContext* encoder, std::size_t capacity);
    ~EncoderThread();
    EncoderThread(const EncoderThread&) = delete;
    EncoderThread& operator=(const EncoderThread&) = delete;

    // Queues a copy of `frame` (null: end of stream, the encoder is drained),
    // waiting while the queue is full. False once encoding failed.
    bool Push(const AVFrame* frame);

    // Frames handed over whose packets a look leaves to a later look. Two
    // keep the worker's head start: the writer waits only when the worker
    // is more than two frames behind.
    static constexpr std::size_t LAG = 2;

    // Hands each packet of every frame handed over but the last LAG, in
    // order, to `take` (which may keep its reference), waiting for the worker
    // to finish them; a packet `take` refuses is dropped and the others still
    // go. With `untilEnd` it waits until the end of stream has been encoded
    // and hands over everything.
    // False when `take` refused a packet or when encoding failed (after the
    // packets encoded before the failure).
    bool TakeFinished(const std::function<bool(AVPacket*)>& take, bool untilEnd);

    // Ends and joins the worker; queued frames and packets are dropped.
    void Stop();

private:
    void Run();
    void Encode(AVFrame* frame, bool end);

    AVCodecContext* m_encoder;
    const std::size_t m_capacity;
    std::mutex m_mutex;
    std::condition_variable m_wake;  // for the worker: a frame or Stop
    std::condition_variable m_done;  // for the writer: room, a packet, the end or a failure
    struct Finished {
        AVPacket* packet;
        std::size_t frame;  // count of the frame whose encoding gave it, from 1
    };
    std::deque<AVFrame*> m_frames;   // null marks the end of stream
    std::deque<Finished> m_packets;
    std::size_t m_pushed = 0;   // frames handed over (the writer's count)
    std::size_t m_encoded = 0;  // frames the worker has finished with
    bool m_failed = false;
    std::size_t m_failedFrame = 0;    // count of the frame the encoder refused
    bool m_failureReported = false;   // a look has returned the failure
    bool m_ended = false;
    bool m_stopping = false;
    std::thread m_thread;
};

}  // namespace telvan::application::medra

// The AAC encoder's worker thread on its own: what a look takes, failures
// and stopping. Its use inside the audio path is tested with the transcoder.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "EncoderThread.h"
#include "FFmpegWrappers.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

using namespace telvan::application::medra;


namespace {

struct CodecContextDeleter {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
using EncoderPtr = std::unique_ptr<AVCodecContext, CodecContextDeleter>;

EncoderPtr OpenAac() {
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_AAC);
    EncoderPtr enc(avcodec_alloc_context3(codec));
    if (!enc) return enc;
    enc->sample_rate = 16000;
    av_channel_layout_default(&enc->ch_layout, 1);
    enc->sample_fmt = AV_SAMPLE_FMT_FLTP;
    enc->time_base = AVRational{1, 16000};
    if (telvan::common::OpenAudioEncoder(enc.get(), codec) < 0) enc.reset();
    return enc;
}

// A tone frame of `samples` samples; more than the encoder's frame size is
// something the encoder refuses.
std::unique_ptr<AVFrame, void (*)(AVFrame*)> ToneFrame(int samples, std::int64_t pts) {
    std::unique_ptr<AVFrame, void (*)(AVFrame*)> frame(av_frame_alloc(), [](AVFrame* f) { av_frame_free(&f); });
    frame->nb_samples = samples;
    frame->format = AV_SAMPLE_FMT_FLTP;
    frame->sample_rate = 16000;
    av_channel_layout_default(&frame->ch_layout, 1);
    EXPECT_GE(av_frame_get_buffer(frame.get(), 0), 0);
    auto* data = reinterpret_cast<float*>(frame->data[0]);
    for (int i = 0; i < samples; ++i) data[i] = 0.3f * static_cast<float>(((pts + i) % 40) - 20) / 20.0f;
    frame->pts = pts;
    return frame;
}

TEST(AacWorker, EncoderFailureComesAfterThePacketsBeforeIt) {
    // What the encoder gives for three good frames before it refuses one.
    EncoderPtr direct = OpenAac();
    ASSERT_TRUE(direct);
    std::vector<std::int64_t> expected;
    AVPacket* pkt = av_packet_alloc();
    for (int i = 0; i < 3; ++i) {
        ASSERT_GE(avcodec_send_frame(direct.get(), ToneFrame(1024, i * 1024).get()), 0);
        while (avcodec_receive_packet(direct.get(), pkt) == 0) {
            expected.push_back(pkt->pts);
            av_packet_unref(pkt);
        }
    }
    EXPECT_LT(avcodec_send_frame(direct.get(), ToneFrame(4096, 3 * 1024).get()), 0);
    av_packet_free(&pkt);

    EncoderPtr enc = OpenAac();
    ASSERT_TRUE(enc);
    EncoderThread worker(enc.get(), 2);
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(worker.Push(ToneFrame(1024, i * 1024).get()));
    ASSERT_TRUE(worker.Push(ToneFrame(4096, 3 * 1024).get()));
    std::vector<std::int64_t> taken;
    const auto take = [&](AVPacket* p) {
        taken.push_back(p->pts);
        return true;
    };
    // Waiting for an end that the failure stands for.
    EXPECT_FALSE(worker.TakeFinished(take, true));
    EXPECT_EQ(taken, expected);
    // It stays failed: nothing more is taken in, and every later look says so.
    EXPECT_FALSE(worker.Push(ToneFrame(1024, 4 * 1024).get()));
    EXPECT_FALSE(worker.Push(nullptr));
    EXPECT_FALSE(worker.TakeFinished(take, false));
    worker.Stop();
}

TEST(AacWorker, StopWithFramesQueuedJoinsAndDropsThem) {
    EncoderPtr enc = OpenAac();
    ASSERT_TRUE(enc);
    EncoderThread worker(enc.get(), 4);
    for (int i = 0; i < 8; ++i) ASSERT_TRUE(worker.Push(ToneFrame(1024, i * 1024).get()));
    worker.Stop();
    EXPECT_FALSE(worker.Push(nullptr));
    // The encoder is free again for this thread.
    EXPECT_GE(avcodec_send_frame(enc.get(), nullptr), 0);
}


// Which packets a look takes depends on the frames handed over alone: the
// packets of every frame but the last LAG, however fast the worker is. The
// muxer's written size decides where a file is split, so a look that took
// whatever happened to be finished would move splits from run to run.
TEST(AacWorker, ALookTakesThePacketsOfAllButTheLastFramesWhateverTheTiming) {
    constexpr int kFrames = 24;
    // Packets each frame's encoding gives, encoded here on this thread.
    EncoderPtr direct = OpenAac();
    ASSERT_TRUE(direct);
    std::vector<int> perFrame;
    AVPacket* pkt = av_packet_alloc();
    for (int i = 0; i < kFrames; ++i) {
        ASSERT_GE(avcodec_send_frame(direct.get(), ToneFrame(1024, i * 1024).get()), 0);
        int n = 0;
        while (avcodec_receive_packet(direct.get(), pkt) == 0) {
            ++n;
            av_packet_unref(pkt);
        }
        perFrame.push_back(n);
    }
    av_packet_free(&pkt);

    // Twice: once looking at once, once after giving the worker time to get
    // ahead (where a look by timing would take more).
    for (const bool letWorkerAhead : {false, true}) {
        SCOPED_TRACE(letWorkerAhead ? "worker ahead" : "looking at once");
        EncoderPtr enc = OpenAac();
        ASSERT_TRUE(enc);
        EncoderThread worker(enc.get(), 4);
        int taken = 0;
        const auto take = [&](AVPacket*) {
            ++taken;
            return true;
        };
        int expected = 0;
        for (int i = 0; i < kFrames; ++i) {
            ASSERT_TRUE(worker.Push(ToneFrame(1024, i * 1024).get()));
            if (letWorkerAhead) std::this_thread::sleep_for(std::chrono::milliseconds(2));
            ASSERT_TRUE(worker.TakeFinished(take, false));
            const int settled = i + 1 - static_cast<int>(EncoderThread::LAG);
            if (settled >= 1) expected += perFrame[settled - 1];
            ASSERT_EQ(taken, expected) << "after frame " << i + 1;
        }
        ASSERT_TRUE(worker.Push(nullptr));
        ASSERT_TRUE(worker.TakeFinished(take, true));
        EXPECT_GT(taken, expected);  // the last frames and the encoder's delay
        worker.Stop();
    }
}

}  // namespace

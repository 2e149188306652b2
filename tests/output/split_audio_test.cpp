// Sound across a split: when a recording's output is cut into several files,
// every file's sound must be the input's sound at that file's time, up to its
// very end, and the next file must go on where the last one stopped, with no
// stretch lost or repeated. The input is a sweep whose frequency rises with
// time, so a stretch of it fits only its own place.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/intreadwrite.h>
}

#include "FFmpegFileOutContext.h"
#include "OutputRules.h"
#include "OutputTestUtil.h"

using namespace telvan::application::medra;
using namespace telvan::testing;
using telvan::media::AudioSourceData;

namespace {

constexpr int kInputRate = 8000;
constexpr int kBlockSamples = 320;  // 40 ms, one record per video frame
constexpr int kFrameMs = 40;
constexpr int kFrames = 300;
constexpr int kGop = 25;

const VideoSpec kVideo{AV_CODEC_ID_H264, 176, 144, kFrames, kGop, 25};

// A sweep from 300 to 1500 Hz that starts over every 1.2 s (its phase runs
// on): within a window of 100 ms a shift of a few milliseconds or more no
// longer fits.
double Sweep(double seconds) {
    constexpr double kPeriod = 1.2;
    constexpr double kLow = 300.0;
    constexpr double kRise = 1000.0;  // Hz per second
    const double turns = std::floor(seconds / kPeriod);
    const double u = seconds - turns * kPeriod;
    const double perPeriod = kLow * kPeriod + kRise * kPeriod * kPeriod / 2;
    const double phase = turns * perPeriod + kLow * u + kRise * u * u / 2;
    return 0.5 * std::sin(2 * M_PI * (phase - std::floor(phase)));
}

std::uint8_t MulawOf(std::int16_t pcm) {
    // G.711 mu-law: sign, three exponent bits, four mantissa bits, inverted.
    constexpr int kBias = 0x84;
    constexpr int kClip = 32635;
    int value = pcm;
    const int sign = value < 0 ? 0x80 : 0;
    if (value < 0) value = -value;
    if (value > kClip) value = kClip;
    value += kBias;
    int exponent = 7;
    for (int mask = 0x4000; (value & mask) == 0 && exponent > 0; mask >>= 1) --exponent;
    const int mantissa = (value >> (exponent + 3)) & 0x0F;
    return static_cast<std::uint8_t>(~(sign | (exponent << 4) | mantissa));
}

std::vector<std::uint8_t> MulawBlock(int index) {
    std::vector<std::uint8_t> block(kBlockSamples);
    for (int i = 0; i < kBlockSamples; ++i) {
        const double t = static_cast<double>(index * kBlockSamples + i) / kInputRate;
        block[i] = MulawOf(static_cast<std::int16_t>(std::lround(Sweep(t) * 32767)));
    }
    return block;
}

std::unique_ptr<AudioSourceData> MakeAudio(int index) {
    auto audio = std::make_unique<AudioSourceData>();
    audio->codec = telvan::media::AUDIO_G711U;
    audio->sampleRate = kInputRate;
    audio->channels = 1;
    audio->timestampMs = static_cast<std::int64_t>(index) * kFrameMs;
    const auto block = MulawBlock(index);
    audio->CopyData(block.data(), static_cast<std::int32_t>(block.size()));
    return audio;
}

// SNR of decoded samples [begin, begin + count) against the sweep, the
// decoded sample m standing for input time start + m / rate, at the best lag
// within a few samples (the resampler's rounding), and that lag.
struct Fit {
    double snrDb = -100;
    int lag = 0;
};

Fit FitAt(const std::vector<std::int16_t>& decoded, int rate, std::size_t begin, std::size_t count,
          double startSeconds) {
    Fit best;
    if (begin + count > decoded.size()) return best;
    for (int lag = -4; lag <= 4; ++lag) {
        double signal = 0;
        double noise = 0;
        for (std::size_t m = begin; m < begin + count; ++m) {
            const double ref = Sweep(startSeconds + static_cast<double>(static_cast<long>(m) + lag) / rate) * 32767;
            const double diff = decoded[m] - ref;
            signal += ref * ref;
            noise += diff * diff;
        }
        const double snr = 10 * std::log10(signal / std::max(noise, 1e-9));
        if (snr > best.snrDb) best = Fit{snr, lag};
    }
    return best;
}

// The time of a file's first audio packet against its first video packet, in ms.
double AudioStartAgainstVideo(const std::string& path) {
    AVFormatContext* format = nullptr;
    if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0) return 1e9;
    double first[2] = {1e9, 1e9};
    AVPacket* packet = av_packet_alloc();
    while (av_read_frame(format, packet) >= 0) {
        const AVStream* stream = format->streams[packet->stream_index];
        const int which = stream->codecpar->codec_type == AVMEDIA_TYPE_AUDIO ? 1 : 0;
        std::int64_t time = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
        if (time != AV_NOPTS_VALUE) {
            double ms = time * av_q2d(stream->time_base) * 1000;
            // The encoder's priming, which a player skips (MP4's edit list).
            std::size_t size = 0;
            const std::uint8_t* skip = av_packet_get_side_data(packet, AV_PKT_DATA_SKIP_SAMPLES, &size);
            if (skip != nullptr && size >= 4 && stream->codecpar->sample_rate > 0) {
                ms += 1000.0 * AV_RL32(skip) / stream->codecpar->sample_rate;
            }
            first[which] = std::min(first[which], ms);
        }
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    avformat_close_input(&format);
    return first[1] - first[0];
}

// The length of a file's audio track as the container states it, in ms
// (what a player honouring MP4's edit list plays).
double AudioTrackMs(const std::string& path) {
    AVFormatContext* format = nullptr;
    if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0) return -1;
    double ms = -1;
    if (avformat_find_stream_info(format, nullptr) >= 0) {
        const int index = av_find_best_stream(format, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
        if (index >= 0 && format->streams[index]->duration != AV_NOPTS_VALUE) {
            ms = format->streams[index]->duration * av_q2d(format->streams[index]->time_base) * 1000;
        }
    }
    avformat_close_input(&format);
    return ms;
}

struct SplitCase {
    const char* name;
    std::int32_t format;
    const char* fileName;
    bool audioBeforeVideo;  // order of the two records of one 40 ms step
    int splitRequestedAt;   // step at which the size limit is reached; the split waits for a key frame
    int videoSteps;         // steps with a picture; the sound runs all kFrames steps
    std::size_t files;
};

class SplitAudio : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitAudio, EachFileHoldsItsOwnSoundToItsEnd) {
    const SplitCase& c = GetParam();
    const std::string directory = FreshDirectory(std::string("split-audio-") + c.name);
    OutputConfig config;
    config.outputPath = directory;
    config.fileName = c.fileName;
    config.outputFormat = c.format;
    EventTarget target;
    RecordingOwner owner;
    FFmpegFileOutContext context(&config, &target, &owner, 0);
    const auto& frames = CachedFrames(kVideo);

    std::vector<std::string> files;
    std::vector<int> firstFrames{0};
    bool splitting = false;
    for (int i = 0; i < kFrames; ++i) {
        if (i == c.splitRequestedAt) {
            context.SetSplitSize(1);
            splitting = true;
        }
        auto video = MakeVideoSample(frames[i], kVideo, static_cast<std::int64_t>(i) * kFrameMs, 0);
        auto audio = MakeAudio(i);
        const bool wasOpen = context.IsOpened();
        const std::string path = context.OutputFilePath();
        if (c.audioBeforeVideo) {
            ASSERT_TRUE(context.WriteSample(audio.get()));
        }
        if (i < c.videoSteps) {
            ASSERT_TRUE(context.WriteSample(video.get()));
        }
        if (splitting && wasOpen && !context.IsOpened()) {
            // One split is enough; the next file runs to the end.
            context.SetSplitSize(1'000'000'000);
            splitting = false;
            files.push_back(path);
            firstFrames.push_back(i);
        }
        if (!c.audioBeforeVideo) {
            ASSERT_TRUE(context.WriteSample(audio.get()));
        }
    }
    ASSERT_TRUE(context.CloseOutput());
    files.push_back(context.OutputFilePath());
    ASSERT_EQ(files.size(), c.files);
    ASSERT_EQ(firstFrames.back() % kGop, 0) << "a split waits for a key frame";

    constexpr double kMinSnrDb = 15;
    std::size_t decodedTotal = 0;
    int rate = 0;
    for (std::size_t f = 0; f < files.size(); ++f) {
        SCOPED_TRACE(files[f]);
        std::vector<std::int16_t> decoded;
        ASSERT_TRUE(DecodeAudioFile(files[f], decoded, rate));
        ASSERT_GT(rate, 0);
        const double start = firstFrames[f] * kFrameMs / 1000.0;
        const int lastFrame = f + 1 < files.size() ? firstFrames[f + 1] : kFrames;
        const std::size_t expected = static_cast<std::size_t>((lastFrame - firstFrames[f]) * kFrameMs) * rate / 1000;
        decodedTotal += decoded.size();
        const std::size_t window = static_cast<std::size_t>(rate / 10);  // 100 ms
        ASSERT_GT(decoded.size(), 2 * window);
        const Fit head = FitAt(decoded, rate, 0, window, start);
        // The last 100 ms of what the file should hold, and the very last
        // 20 ms of it (where a lost encoder tail shows first).
        const std::size_t end = std::min(decoded.size(), expected);
        const Fit tail = FitAt(decoded, rate, end - window, window, start);
        const Fit last = FitAt(decoded, rate, end - window / 5, window / 5, start);
        std::printf("%s file %zu: %zu samples at %d Hz (expected %zu), head %.1f dB lag %d, tail %.1f dB lag %d, "
                    "last 20 ms %.1f dB, audio starts %.1f ms after video\n",
                    c.name, f, decoded.size(), rate, expected, head.snrDb, head.lag, tail.snrDb, tail.lag,
                    last.snrDb, AudioStartAgainstVideo(files[f]));
        EXPECT_GE(head.snrDb, kMinSnrDb) << "the file's first 100 ms are not the input at its time";
        EXPECT_GE(tail.snrDb, kMinSnrDb) << "the file's last 100 ms are not the input at its time";
        EXPECT_GE(last.snrDb, kMinSnrDb) << "the file's last 20 ms are not the input at its time";
        EXPECT_GE(decoded.size(), expected) << "sound missing at the end of the file";
        EXPECT_NEAR(AudioStartAgainstVideo(files[f]), 0.0, 1.0);
        if (c.format == OUTPUT_MP4 && c.videoSteps == kFrames) {
            // The padding of the encoder's last frame is not part of the track.
            EXPECT_NEAR(AudioTrackMs(files[f]), (lastFrame - firstFrames[f]) * kFrameMs, 1.0);
        }
    }
    // Nothing lost and nothing repeated overall: at most one AAC frame more
    // per file for the encoder's last, padded frame.
    const std::size_t input = static_cast<std::size_t>(kFrames * kFrameMs) * rate / 1000;
    EXPECT_GE(decodedTotal, input);
    const std::size_t lastFramePadding = c.format == OUTPUT_MP4 ? 1024 : 0;
    EXPECT_LE(decodedTotal, input + files.size() * lastFramePadding);
}

// A split requested at step 130 happens at the key frame of step 150. One
// requested at step 280 never comes (no key frame follows): the sound held
// for it ends the one file. Without pictures after step 200, the sound
// held for a split goes on into the file as it comes, beyond what is held.
INSTANTIATE_TEST_SUITE_P(
    Containers, SplitAudio,
    ::testing::Values(SplitCase{"mp4", OUTPUT_MP4, "front.mp4", false, 130, kFrames, 2},
                      SplitCase{"mp4_audio_first", OUTPUT_MP4, "front.mp4", true, 130, kFrames, 2},
                      SplitCase{"mkv", OUTPUT_MKV, "front.mkv", false, 130, kFrames, 2},
                      SplitCase{"mkv_audio_first", OUTPUT_MKV, "front.mkv", true, 130, kFrames, 2},
                      SplitCase{"avi", OUTPUT_AVI, "front.avi", false, 130, kFrames, 2},
                      SplitCase{"avi_audio_first", OUTPUT_AVI, "front.avi", true, 130, kFrames, 2},
                      SplitCase{"mp4_no_key_frame_follows", OUTPUT_MP4, "front.mp4", true, 280, kFrames, 1},
                      SplitCase{"mkv_sound_outlasts_pictures", OUTPUT_MKV, "front.mkv", true, 180, 200, 1}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace

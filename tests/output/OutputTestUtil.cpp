/*
 * Helpers for the output tests. They build recorder video and mu-law samples from real encoded
 * frames, and H.264 codec contexts that carry a key frame's parameter sets. They also pad access
 * units with filler, read an output file's video packets back through libavformat, repack Annex B
 * units with 4-byte lengths, run shell commands and list result files. CachedFrames is the only
 * shared state: a static map guarded by a mutex. Contexts from MakeH264Parameters belong to the
 * caller.
 */
#include "OutputTestUtil.h"

#include <cstring>
#include <iterator>

#include "OutputRules.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <tuple>

#include <unistd.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace telvan::testing {

namespace fs = std::filesystem;

std::string FreshDirectory(const std::string& name) {
    const char* root = std::getenv("TMC_TEST_OUTPUT");
    // Root comes from TMC_TEST_OUTPUT, else a fixed /tmp path. The process id keeps parallel test
    // programs apart, and remove_all clears what an earlier run left, so the directory starts
    // empty.
    fs::path dir = fs::path(root != nullptr ? root : "/tmp/tmc-test-output") / "output" /
                   (name + "_" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir.string();
}

const std::vector<EncodedFrame>& CachedFrames(const VideoSpec& spec) {
    static std::mutex mutex;
    // The key holds codec, size, frame count and gop, so specs differing only in other fields
    // share one encoding. References stay valid for the whole program because std::map never moves
    // its nodes on insertion.
    static std::map<std::tuple<int, int, int, int, int>, std::vector<EncodedFrame>> cache;
    // The lock is held across EncodeVideo, so a second caller for the same spec waits instead of
    // encoding again.
    std::lock_guard<std::mutex> lock(mutex);
    auto key = std::make_tuple(static_cast<int>(spec.codec), spec.width, spec.height, spec.frames,
                               spec.gop);
    auto found = cache.find(key);
    if (found == cache.end()) {
        found = cache.emplace(key, EncodeVideo(spec)).first;
    }
    return found->second;
}

std::int32_t RecorderCodec(AVCodecID codec) {
    // The inverse of the output's own mapping, so tests never keep a second table.
    for (std::int32_t code : {telvan::media::VIDEO_H264, telvan::media::VIDEO_MJPEG, telvan::media::VIDEO_MPEG4}) {
        if (telvan::application::medra::VideoCodecId(code) == codec) return code;
    }
    // Any codec absent from the three mapped codes comes back as VIDEO_OTHER.
    return telvan::media::VIDEO_OTHER;
}

std::unique_ptr<VideoSourceData> MakeVideoSample(const EncodedFrame& frame, const VideoSpec& spec,
                                                 std::int64_t timestampMs, std::int64_t recordTime,
                                                 std::int32_t channel) {
    auto sample = std::make_unique<VideoSourceData>();
    sample->channel = channel;
    sample->codec = RecorderCodec(spec.codec);
    sample->width = spec.width;
    sample->height = spec.height;
    // Key frames are marked 1 and every other frame 2.
    sample->frameType = frame.key ? 1 : 2;
    sample->timestampMs = timestampMs;
    sample->time.recordTime = recordTime;
    sample->CopyData(frame.data.data(), static_cast<std::int32_t>(frame.data.size()));
    return sample;
}

std::unique_ptr<telvan::media::AudioSourceData> MakeMulawSample(const std::vector<std::uint8_t>& block,
                                                                std::int64_t stampMs, std::int64_t recordTime) {
    auto audio = std::make_unique<telvan::media::AudioSourceData>();
    audio->codec = telvan::media::AUDIO_G711U;
    audio->sampleRate = 8000;
    audio->channels = 1;
    audio->timestampMs = stampMs;
    audio->time.recordTime = recordTime;
    audio->CopyData(block.data(), static_cast<std::int32_t>(block.size()));
    return audio;
}

AVCodecContext* MakeH264Parameters(const EncodedFrame& keyFrame, const VideoSpec& spec) {
    // The caller must free this context. avcodec_free_context also releases the extradata
    // allocated here with av_mallocz.
    AVCodecContext* parameters = avcodec_alloc_context3(nullptr);
    parameters->codec_type = AVMEDIA_TYPE_VIDEO;
    parameters->codec_id = AV_CODEC_ID_H264;
    parameters->width = spec.width;
    parameters->height = spec.height;
    const auto sets = ExtractH264ParameterSets(keyFrame.data.data(), keyFrame.data.size());
    // The zeroed padding lets libavcodec parsers read past extradata_size without overrunning the
    // buffer.
    parameters->extradata = static_cast<std::uint8_t*>(av_mallocz(sets.size() + AV_INPUT_BUFFER_PADDING_SIZE));
    std::memcpy(parameters->extradata, sets.data(), sets.size());
    parameters->extradata_size = static_cast<int>(sets.size());
    return parameters;
}

EncodedFrame WithFiller(const EncodedFrame& frame, std::size_t bytes) {
    EncodedFrame padded = frame;
    // A 4-byte start code, then NAL header 0x0C, whose low five bits give type 12, H.264 filler
    // data. With bytes = 3 the frame grows by 5 + 3 + 1 = 9 bytes.
    const std::uint8_t header[] = {0, 0, 0, 1, 0x0C};
    padded.data.insert(padded.data.end(), std::begin(header), std::end(header));
    padded.data.insert(padded.data.end(), bytes, 0xFF);
    padded.data.push_back(0x80);  // the stop bit ending the unit's payload
    return padded;
}

ReadBackResult ReadBack(const std::string& path) {
    ReadBackResult result;
    AVFormatContext* input = nullptr;
    if (avformat_open_input(&input, path.c_str(), nullptr, nullptr) < 0) {
        // If opening or probing fails, the result comes back with opened false and every other
        // field at its default.
        return result;
    }
    if (avformat_find_stream_info(input, nullptr) < 0) {
        avformat_close_input(&input);
        return result;
    }
    result.opened = true;
    result.formatName = input->iformat->name;
    result.streams = static_cast<int>(input->nb_streams);
    // Only the best video stream is collected. Packets of other streams are read and dropped.
    const int video = av_find_best_stream(input, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (video >= 0) {
        const AVStream* stream = input->streams[video];
        result.codec = stream->codecpar->codec_id;
        result.width = stream->codecpar->width;
        result.height = stream->codecpar->height;
        AVPacket* packet = av_packet_alloc();
        while (av_read_frame(input, packet) >= 0) {
            if (packet->stream_index == video) {
                ReadPacket p;
                // AVI gives decoding stamps only; ours are equal to the presentation ones.
                const std::int64_t stamp = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
                p.ptsMs = stamp == AV_NOPTS_VALUE
                              ? -1
                              : av_rescale_q(stamp, stream->time_base, AVRational{1, 1000});
                // For example, with a 1/90000 time base a duration of 3600 ticks becomes 40 ms.
                p.durationMs = av_rescale_q(packet->duration, stream->time_base, AVRational{1, 1000});
                p.key = (packet->flags & AV_PKT_FLAG_KEY) != 0;
                p.data.assign(packet->data, packet->data + packet->size);
                result.packets.push_back(std::move(p));
            }
            av_packet_unref(packet);
        }
        av_packet_free(&packet);
    }
    avformat_close_input(&input);
    return result;
}

// For 00 00 00 01 67 AA 00 00 01 68 BB, units start at 4 and 9. The first ends at 6, and the
// second runs to the end. The output is 00 00 00 02 67 AA 00 00 00 02 68 BB. Bytes before the
// first start code are discarded, and input with no start code yields an empty vector.
std::vector<std::uint8_t> AnnexBToLengthPrefixed(const std::vector<std::uint8_t>& in) {
    std::vector<std::size_t> starts;
    for (std::size_t i = 0; i + 3 <= in.size(); ++i) {
        if (in[i] == 0 && in[i + 1] == 0 && in[i + 2] == 1) {
            starts.push_back(i + 3);
            // Together with the loop's ++i, this resumes the scan just after the 3-byte code.
            i += 2;
        }
    }
    std::vector<std::uint8_t> out;
    for (std::size_t k = 0; k < starts.size(); ++k) {
        std::size_t end = in.size();
        if (k + 1 < starts.size()) {
            end = starts[k + 1] - 3;
            if (end > starts[k] && in[end - 1] == 0) --end;  // zero of a 4-byte start code
        }
        const std::size_t length = end - starts[k];
        // The length is written big-endian in exactly four bytes.
        for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(length >> shift));
        out.insert(out.end(), in.begin() + static_cast<std::ptrdiff_t>(starts[k]),
                   in.begin() + static_cast<std::ptrdiff_t>(end));
    }
    return out;
}

std::string RunCommand(const std::string& command) {
    std::string output;
    // stderr is merged into the result, so a caller comparing the output with "" also sees error
    // messages.
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    // A failed popen returns this text rather than an empty string, so a check for empty output
    // fails.
    if (pipe == nullptr) return "popen failed";
    std::array<char, 4096> buffer{};
    std::size_t n = 0;
    while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) output.append(buffer.data(), n);
    ::pclose(pipe);
    return output;
}

std::vector<std::string> FilesIn(const std::string& directory) {
    std::vector<std::string> names;
    std::error_code error;
    // With the error_code overload, a missing directory gives an empty list instead of throwing.
    for (const auto& entry : fs::directory_iterator(directory, error)) {
        if (entry.is_regular_file()) names.push_back(entry.path().filename().string());
    }
    // Sorting makes the order independent of how the filesystem lists entries.
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace telvan::testing

/*
 * Supplies test media and a packet-level reading of any media file. MediaFile builds each named
 * input once with the ffmpeg command line, using the recipe from RecipeFor, and caches it in a
 * per-area folder from TestFolder. Each file is written under a process-specific name and then
 * renamed to its final name. RunCommand runs the shell commands and captures their output.
 * ViewFile opens a file with libavformat and returns per-stream summaries and per-packet records.
 * Payloads are fingerprinted with HashBytes, so a test can compare what a conversion wrote against
 * its source.
 */
#include "MediaFiles.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>

#include <unistd.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace telvan::testing {

namespace fs = std::filesystem;

// Uses TMC_TEST_OUTPUT when it is set and non-empty, otherwise a folder under the system temp
// directory. A failure to create the folder is swallowed, and the path is returned anyway.
std::string TestFolder(const std::string& area) {
    const char* root = std::getenv("TMC_TEST_OUTPUT");
    fs::path folder = root != nullptr && *root != '\0' ? fs::path(root) : fs::temp_directory_path() / "tmc-test-output";
    folder /= area;
    std::error_code error;
    fs::create_directories(folder, error);
    return folder.string();
}

int RunCommand(const std::string& command, std::string* output) {
    // Stderr is merged into the pipe, so the captured text includes ffmpeg's error messages.
    std::FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) {
        return -1;
    }
    std::array<char, 4096> buffer{};
    std::string text;
    std::size_t n = 0;
    while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) {
        text.append(buffer.data(), n);
    }
    const int status = ::pclose(pipe);
    if (output != nullptr) {
        *output = text;
    }
    // Gives -1 when popen fails or the process did not exit normally, for example when killed by a
    // signal; otherwise its exit code.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

namespace {

const char* kPicture = "-f lavfi -i testsrc=size=320x240:rate=25";
const char* kH264 = "-c:v libx264 -preset veryfast -pix_fmt yuv420p -g 25";

std::string Tone(int rate) {
    return "-f lavfi -i sine=frequency=1000:sample_rate=" + std::to_string(rate);
}

// The ffmpeg arguments (after the input options) that make each known input.
std::string RecipeFor(const std::string& name, const std::string& folder) {
    if (name == "h264_aac.mp4") {
        return std::string(kPicture) + " " + Tone(16000) + " -t 2 " + kH264 + " -c:a aac -ac 1 -b:a 32k";
    }
    // Both names share one recipe; the output extension alone picks MP4 or Matroska.
    if (name == "h264_long.mp4" || name == "h264_long.mkv") {
        return std::string(kPicture) + " " + Tone(16000) + " -t 20 " + kH264 + " -c:a aac -ac 1 -b:a 32k";
    }
    if (name == "h264_three_minutes.mkv") {
        // Many packets, so a conversion of it is still going seconds after its
        // file opened (the interrupted-conversion test).
        return "-f lavfi -i testsrc=size=160x120:rate=25 " + Tone(16000) +
               " -t 180 -c:v libx264 -preset ultrafast -pix_fmt yuv420p -g 250 -c:a aac -ac 1 -b:a 32k";
    }
    // Loops the three-minute file, which MediaFile makes first if it is absent; -stream_loop 9
    // plays it ten times in all.
    if (name == "h264_half_hour.mkv") {
        // Ten times the three minutes, copied: a conversion of it lasts long
        // after its file opened even when the converter is fast.
        return "-stream_loop 9 -i '" + MediaFile("h264_three_minutes.mkv") + "' -map 0 -c copy";
    }
    if (name == "mpeg4_mulaw.avi") {
        return std::string(kPicture) + " " + Tone(8000) + " -t 2 -c:v mpeg4 -g 25 -c:a pcm_mulaw -ac 1";
    }
    if (name == "h264_srt.mkv") {
        // One cue file per process: another test process may be reading its own.
        const std::string srt = (fs::path(folder) / ("cues" + std::to_string(::getpid()) + ".srt")).string();
        // Two cues at 0.2-0.9 s and 1.0-1.8 s, inside the 2 s clip.
        std::ofstream(srt) << "1\n00:00:00,200 --> 00:00:00,900\nfirst cue\n\n"
                              "2\n00:00:01,000 --> 00:00:01,800\nsecond cue\n";
        return std::string(kPicture) + " " + Tone(16000) + " -i '" + srt + "' -t 2 -map 0 -map 1 -map 2 " +
               kH264 + " -c:a aac -ac 1 -b:a 32k -c:s srt";
    }
    if (name == "aac_only.m4a") {
        return Tone(16000) + " -t 2 -c:a aac -ac 1 -b:a 32k";
    }
    // An unknown name gives an empty recipe, which MediaFile reports as a test failure.
    return {};
}

}  // namespace

// Any existing file at the target path is returned as is, without checking it, so a cached file
// from an earlier run is reused.
std::string MediaFile(const std::string& name) {
    const std::string folder = TestFolder("media");
    const fs::path target = fs::path(folder) / name;
    if (fs::exists(target)) {
        return target.string();
    }
    const std::string recipe = RecipeFor(name, folder);
    // The test is marked failed, but ffmpeg still runs; with no recipe it is expected to fail, and
    // that status is reported too.
    EXPECT_FALSE(recipe.empty()) << "no recipe for " << name;
    // Same extension, so ffmpeg picks the same container; renamed when complete.
    const fs::path partial =
        fs::path(folder) / ("part" + std::to_string(::getpid()) + "_" + name);
    std::string output;
    const int status =
        RunCommand("ffmpeg -nostdin -y -v error " + recipe + " '" + partial.string() + "'", &output);
    EXPECT_EQ(status, 0) << output;
    std::error_code error;
    // The rename happens even when ffmpeg failed, and any rename error is reported as a second
    // failure.
    fs::rename(partial, target, error);
    EXPECT_FALSE(error) << error.message();
    return target.string();
}

// For each byte, XORs it into the running value and then multiplies by a fixed odd constant,
// wrapping modulo 2^64. An empty input returns the seed unchanged.
std::uint64_t HashBytes(const std::uint8_t* data, std::size_t size, std::uint64_t seed) {
    std::uint64_t hash = seed;
    for (std::size_t i = 0; i < size; ++i) {
        hash ^= data[i];
        hash *= 1099511628211ull;
    }
    return hash;
}

// Gives the first stream of that type in list order, or nullptr when there is none.
const StreamView* FileView::Stream(AVMediaType type) const {
    for (const auto& s : streams) {
        if (s.type == type) {
            return &s;
        }
    }
    return nullptr;
}

// If the file cannot be opened or probed, returns a view with opened false and no streams.
FileView ViewFile(const std::string& path, bool bestOnly) {
    FileView view;
    AVFormatContext* input = nullptr;
    if (avformat_open_input(&input, path.c_str(), nullptr, nullptr) < 0) {
        return view;
    }
    if (avformat_find_stream_info(input, nullptr) < 0) {
        avformat_close_input(&input);
        return view;
    }
    view.opened = true;
    // Maps libavformat stream indexes to positions in view.streams; packets from streams not in
    // the map are ignored.
    std::map<int, std::size_t> chosen;  // stream index -> position in view.streams
    auto choose = [&](int index) {
        const AVStream* st = input->streams[index];
        StreamView s;
        s.type = st->codecpar->codec_type;
        s.codec = st->codecpar->codec_id;
        s.timeBase = st->time_base;
        s.width = st->codecpar->width;
        s.height = st->codecpar->height;
        s.sampleRate = st->codecpar->sample_rate;
        chosen[index] = view.streams.size();
        view.streams.push_back(s);
    };
    // In best-only mode a media type with no stream is skipped, so view.streams can hold fewer
    // than three entries.
    if (bestOnly) {
        for (AVMediaType type : {AVMEDIA_TYPE_VIDEO, AVMEDIA_TYPE_AUDIO, AVMEDIA_TYPE_SUBTITLE}) {
            const int index = av_find_best_stream(input, type, -1, -1, nullptr, 0);
            if (index >= 0) {
                choose(index);
            }
        }
    } else {
        for (unsigned i = 0; i < input->nb_streams; ++i) {
            choose(static_cast<int>(i));
        }
    }
    // Tracks whether a stream's start time has been set. Without it, the default 0 would win every
    // min, so a stream starting at 2.0 s would report firstSeconds 0.
    std::map<std::size_t, bool> started;
    AVPacket* packet = av_packet_alloc();
    while (av_read_frame(input, packet) >= 0) {
        auto it = chosen.find(packet->stream_index);
        // Packets with no payload are left out of both the packet list and the stream totals.
        if (it != chosen.end() && packet->size > 0) {
            StreamView& s = view.streams[it->second];
            PacketView p;
            p.type = s.type;
            p.pts = packet->pts;
            p.dts = packet->dts;
            p.duration = packet->duration;
            p.size = packet->size;
            p.hash = HashBytes(packet->data, static_cast<std::size_t>(packet->size));
            p.key = (packet->flags & AV_PKT_FLAG_KEY) != 0;
            view.packets.push_back(p);
            const double tb = av_q2d(s.timeBase);
            // pts is preferred and dts used as fallback. A stamp of 3600 in a 1/90000 time base
            // gives 0.04 s. Packets with neither stamp still count toward packets, bytes and hash,
            // but not toward timing.
            const std::int64_t stamp = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
            if (stamp != AV_NOPTS_VALUE) {
                if (!started[it->second]) {
                    s.firstSeconds = stamp * tb;
                    started[it->second] = true;
                }
                s.firstSeconds = std::min(s.firstSeconds, stamp * tb);
                s.endSeconds = std::max(s.endSeconds, (stamp + packet->duration) * tb);
                s.longestPacketSeconds = std::max(s.longestPacketSeconds, packet->duration * tb);
            }
            s.packets += 1;
            s.bytes += packet->size;
            // The seed mixes the previous hash with the packet count, so the same bytes split into
            // packets differently, or in another order, give a different stream hash.
            s.hash = HashBytes(packet->data, static_cast<std::size_t>(packet->size), s.hash ^ s.packets);
        }
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    avformat_close_input(&input);
    return view;
}

}  // namespace telvan::testing

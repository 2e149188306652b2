// Small inputs made by the tests themselves with the ffmpeg command (lavfi
// test picture and tone), and a packet-level view of any media file read
// straight with libavformat, to compare what the library did against.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/codec_id.h>
#include <libavutil/avutil.h>
#include <libavutil/rational.h>
}

namespace telvan::testing {

// A folder for this test area's files, created on demand.
std::string TestFolder(const std::string& area);

// Known inputs, made once and shared by the test processes (written to a
// temporary name and renamed, so parallel tests never see half a file):
//   "h264_aac.mp4"     H.264 (with B frames) + AAC, 2 s, 25 fps
//   "mpeg4_mulaw.avi"  MPEG-4 Part 2 + G.711 mu-law 8 kHz, 2 s, 25 fps
//   "h264_srt.mkv"     H.264 + AAC + SubRip subtitles, 2 s, 25 fps
//   "aac_only.m4a"     AAC only, 2 s
//   "h264_long.mp4"    H.264 + AAC, 20 s (for interrupting conversions)
//   "h264_long.mkv"    the same in Matroska (streams from a pipe)
// Returns the path; fails the calling test when ffmpeg cannot make it.
std::string MediaFile(const std::string& name);

// Runs a shell command; returns its exit status and stdout+stderr.
int RunCommand(const std::string& command, std::string* output = nullptr);

struct PacketView {
    AVMediaType type = AVMEDIA_TYPE_UNKNOWN;
    std::int64_t pts = 0;
    std::int64_t dts = 0;
    std::int64_t duration = 0;
    std::int32_t size = 0;
    std::uint64_t hash = 0;  // of the payload bytes
    bool key = false;
};

struct StreamView {
    AVMediaType type = AVMEDIA_TYPE_UNKNOWN;
    AVCodecID codec = AV_CODEC_ID_NONE;
    AVRational timeBase{0, 1};
    int width = 0;
    int height = 0;
    int sampleRate = 0;
    std::int64_t packets = 0;
    std::int64_t bytes = 0;
    std::uint64_t hash = 0;  // of every payload, in order
    double firstSeconds = 0;
    double endSeconds = 0;   // last pts + its duration
    double longestPacketSeconds = 0;
};

struct FileView {
    bool opened = false;
    std::vector<StreamView> streams;
    std::vector<PacketView> packets;  // of the chosen streams, non-empty ones, in file order

    const StreamView* Stream(AVMediaType type) const;
};

// Reads every packet. With `bestOnly`, only the best video, audio and
// subtitle streams count, the way the generic reader chooses them.
FileView ViewFile(const std::string& path, bool bestOnly = true);

std::uint64_t HashBytes(const std::uint8_t* data, std::size_t size, std::uint64_t seed = 1469598103934665603ull);

}  // namespace telvan::testing

// What the benchmarks' generators of large recordings (Kel, Rvf/vk) share:
// the access units of an H.264 or Motion JPEG elementary stream (25 fps, any
// picture size) and a raw audio
// track cut into 40 ms blocks, repeated in recording order (the blocks up to
// each picture's time, then the picture) until the recording reaches its size.
// Every picture and block also goes, byte for byte, to elementary-stream
// copies, which FFmpeg muxes for the comparison.
#pragma once

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <functional>
#include <ostream>
#include <vector>

namespace telvan::bench {

struct AccessUnit {
    std::vector<std::uint8_t> data;
    bool key = false;
};

// What the video elementary stream holds.
enum class VideoKind { H264, Mjpeg };

struct Streams {
    std::vector<AccessUnit> units;
    VideoKind kind = VideoKind::H264;
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> audio;
    std::size_t blockBytes = 0;  // one 40 ms block of `audio`
};

// Reads the access units of `videoPath` (H.264, or Motion JPEG when its name
// ends in ".mjpeg"; the first unit a key frame) with the picture size, and the
// raw audio of `audioPath` (at least one block). False, with a message on
// standard error, when either is unusable.
bool LoadStreams(const char* videoPath, const char* audioPath, std::size_t blockBytes, Streams& streams);

// The generator's three files: the recording, and the copies of its video
// and audio elementary streams.
struct OutputFiles {
    OutputFiles(const char* recordingPath, const char* videoPath, const char* audioPath)
        : recording(recordingPath, std::ios::binary | std::ios::trunc),
          video(videoPath, std::ios::binary | std::ios::trunc),
          audio(audioPath, std::ios::binary | std::ios::trunc) {}
    bool Ok() const { return recording && video && audio; }

    std::ofstream recording;
    std::ofstream video;
    std::ofstream audio;
};

struct Counts {
    std::uint64_t frames = 0;
    std::uint64_t blocks = 0;
};

// Called with each audio block (its number, its time in ms, its bytes) and
// each picture (its number, its time in ms, the access unit), in recording
// order, until `written()` (the recording's size so far) reaches `target`.
using OnAudio = std::function<void(std::uint64_t block, std::int64_t ms, std::vector<std::uint8_t> bytes)>;
using OnVideo = std::function<void(std::uint64_t frame, std::int64_t ms, const AccessUnit& unit)>;
Counts Repeat(const Streams& streams, std::uint64_t target, const std::function<std::uint64_t()>& written,
              std::ostream& videoCopy, std::ostream& audioCopy, const OnAudio& onAudio, const OnVideo& onVideo);

// The generator's last line: "F video frames, B audio blocks, N <what>"
// (the benchmark scripts read the first and fourth words); 1 and a message
// when a write failed.
int Report(bool writesOk, const Counts& counts, std::uint64_t bytes, const char* what);

}  // namespace telvan::bench

// Reading a converted file back the way a player does: every stream with its
// packets, and the NAL units of H.264 packets to compare with what was encoded.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/codec_id.h>
#include <libavutil/avutil.h>
#include <libavutil/rational.h>
}

namespace telvan::testing {

struct StreamDump {
    AVMediaType type = AVMEDIA_TYPE_UNKNOWN;
    AVCodecID codec = AV_CODEC_ID_NONE;
    int width = 0;
    int height = 0;
    AVRational timeBase{1, 1};
    std::vector<std::vector<std::uint8_t>> packets;
    std::vector<bool> keys;
    std::vector<std::int64_t> pts;
};

// Every stream of a media file with its packets, as a player demuxes them.
bool Demux(const std::string& path, std::vector<StreamDump>& streams);

// The first stream of the type, or null.
const StreamDump* Find(const std::vector<StreamDump>& streams, AVMediaType type);

// How an H.264 access unit delimits its NAL units. The caller says which: a
// 4-byte length such as 0x000001xx would pass for a start code.
enum class NalPacking {
    StartCodes,  // Annex B, as encoders and AVI carry them
    Lengths,     // 4-byte big-endian lengths, as Matroska and MP4 carry them
};

// How an output container of that format (OUTPUT_MKV, ...) carries H.264.
NalPacking NalPackingOf(std::int32_t outputFormat);

std::vector<std::vector<std::uint8_t>> NalUnits(const std::vector<std::uint8_t>& au, NalPacking packing);

// A fresh folder for one test's files: under $TMC_TEST_OUTPUT when set, one
// per process, since tests of one case may run at once in separate processes.
std::filesystem::path TestOutputDir(const std::string& group, const std::string& name);

// The files of a folder, sorted by name.
std::vector<std::filesystem::path> OutputFiles(const std::filesystem::path& dir);

}  // namespace telvan::testing

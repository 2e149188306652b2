// Helpers of the output tests: samples made from real encoded frames, a
// recording owner for contexts, and read-back of output files with libavformat.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "IOutputContextOwner.h"
#include "MediaSourceData.h"
#include "TestEncoder.h"

namespace telvan::testing {

using namespace telvan::application::medra;
using telvan::media::VideoSourceData;

// A fresh empty directory for one test.
std::string FreshDirectory(const std::string& name);

// Frames of a spec, encoded once per test program.
const std::vector<EncodedFrame>& CachedFrames(const VideoSpec& spec);

std::int32_t RecorderCodec(AVCodecID codec);

// A recorder video sample owning a copy of the frame.
std::unique_ptr<VideoSourceData> MakeVideoSample(const EncodedFrame& frame, const VideoSpec& spec,
                                                 std::int64_t timestampMs, std::int64_t recordTime,
                                                 std::int32_t channel = 0);

// A recorder sound sample of G.711 mu-law, 8 kHz mono, owning a copy of the block.
std::unique_ptr<telvan::media::AudioSourceData> MakeMulawSample(const std::vector<std::uint8_t>& block,
                                                                std::int64_t stampMs, std::int64_t recordTime = 0);

// Codec parameters of H.264 as the generic reader hands a stream description
// over: a codec context of its own, with the parameter sets of `keyFrame`.
AVCodecContext* MakeH264Parameters(const EncodedFrame& keyFrame, const VideoSpec& spec);

// The access unit with a filler NAL unit of `bytes` at its end: decoders skip
// it, so the picture stays the same and only its size grows.
EncodedFrame WithFiller(const EncodedFrame& frame, std::size_t bytes);

// Events and paths a context hands to its owner, kept in order.
class RecordingOwner : public IOutputContextOwner {
public:
    void PostContextEvent(const EventTarget&, const ConverterEventInfo& info) override {
        events.push_back(info);
    }
    bool ReserveOutputPath(const std::string& path) override {
        return paths.insert({path, 0}).second;
    }
    std::vector<ConverterEventInfo> Of(std::int32_t type) const {
        std::vector<ConverterEventInfo> out;
        for (const auto& e : events) {
            if (e.eventType == type) out.push_back(e);
        }
        return out;
    }
    std::vector<ConverterEventInfo> events;
    std::map<std::string, int> paths;
};

struct ReadPacket {
    std::int64_t ptsMs = 0;
    std::int64_t durationMs = 0;
    bool key = false;
    std::vector<std::uint8_t> data;
};

struct ReadBackResult {
    bool opened = false;
    std::string formatName;
    int streams = 0;
    AVCodecID codec = AV_CODEC_ID_NONE;
    int width = 0;
    int height = 0;
    std::vector<ReadPacket> packets;  // of the video stream
};

ReadBackResult ReadBack(const std::string& path);

// An Annex B access unit as MP4 and Matroska store it: 4-byte lengths.
std::vector<std::uint8_t> AnnexBToLengthPrefixed(const std::vector<std::uint8_t>& annexB);

// Output of a shell command (stdout and stderr).
std::string RunCommand(const std::string& command);

// Names of the regular files in a directory, sorted.
std::vector<std::string> FilesIn(const std::string& directory);

}  // namespace telvan::testing

// rvf_bench_make dvr|nvr GARBAGE_PERCENT H264_ES AUDIO_RAW TARGET_BYTES OUT.rvf OUT.h264 OUT.audio
//
// Repeats the access units of an H.264 elementary stream (25 fps, 1080p) and a
// raw audio track (8 kHz mono, 40 ms blocks: G.726 at 24 kbit/s for the DVR
// layout, G.711 mu-law for the NVR layout) until the file reaches TARGET_BYTES,
// streaming the records to OUT.rvf. Before each record it writes debris of
// GARBAGE_PERCENT of the record's size (bytes that hold no start code), so the
// reader must search for every record. OUT.h264 and OUT.audio receive exactly
// the same video and audio bytes, for a plain FFmpeg copy to compare with.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
}

#include "RvfWriter.h"

using telvan::testing::RvfTestLayout;
using telvan::testing::RvfTestRecord;
using telvan::testing::RvfWriter;

namespace {

struct AccessUnit {
    std::vector<std::uint8_t> data;
    bool key = false;
};

bool ReadAccessUnits(const char* path, std::vector<AccessUnit>& units) {
    AVFormatContext* ic = nullptr;
    if (avformat_open_input(&ic, path, av_find_input_format("h264"), nullptr) < 0) return false;
    if (avformat_find_stream_info(ic, nullptr) < 0) return false;
    AVPacket* pkt = av_packet_alloc();
    while (av_read_frame(ic, pkt) >= 0) {
        units.push_back({std::vector<std::uint8_t>(pkt->data, pkt->data + pkt->size),
                         (pkt->flags & AV_PKT_FLAG_KEY) != 0});
        av_packet_unref(pkt);
    }
    av_packet_free(&pkt);
    avformat_close_input(&ic);
    return !units.empty() && units.front().key;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 9) {
        std::fprintf(stderr,
                     "usage: %s dvr|nvr GARBAGE_PERCENT H264_ES AUDIO_RAW TARGET_BYTES OUT.rvf OUT.h264 OUT.audio\n",
                     argv[0]);
        return 2;
    }
    const bool dvr = std::strcmp(argv[1], "dvr") == 0;
    const int garbagePercent = std::atoi(argv[2]);
    std::vector<AccessUnit> units;
    if (!ReadAccessUnits(argv[3], units)) {
        std::fprintf(stderr, "cannot read access units from %s\n", argv[3]);
        return 1;
    }
    std::ifstream audioFile(argv[4], std::ios::binary);
    std::vector<std::uint8_t> audio((std::istreambuf_iterator<char>(audioFile)), {});
    const std::size_t block = dvr ? 120 : 320;  // 40 ms: 320 samples of 3 or 8 bits
    if (audio.size() < block) {
        std::fprintf(stderr, "audio track too short\n");
        return 1;
    }
    const std::uint64_t target = std::strtoull(argv[5], nullptr, 10);
    std::ofstream out(argv[6], std::ios::binary | std::ios::trunc);
    std::ofstream es(argv[7], std::ios::binary | std::ios::trunc);
    std::ofstream raw(argv[8], std::ios::binary | std::ios::trunc);
    const RvfWriter writer(dvr ? RvfTestLayout::Dvr : RvfTestLayout::Nvr, false);
    const std::uint32_t start = 1451703845;  // 2016-01-02 03:04:05
    std::uint64_t written = 0, frames = 0, blocks = 0;
    std::size_t audioAt = 0;
    std::vector<std::uint8_t> debris;
    const std::vector<std::uint8_t> padding(16, 0xEE);
    auto put = [&](const RvfTestRecord& r) {
        const std::size_t recordSize = (dvr ? 48 : (r.streamId >= 0xE0 ? 48 : 32)) + r.payload.size();
        const std::size_t garbage = recordSize * static_cast<std::size_t>(garbagePercent) / 100;
        if (debris.size() < garbage) {
            for (std::size_t i = debris.size(); i < garbage; ++i) debris.push_back(static_cast<std::uint8_t>(2 + i * 7 % 254));
        }
        out.write(reinterpret_cast<const char*>(debris.data()), static_cast<std::streamsize>(garbage));
        const auto h = writer.Header(r);
        out.write(reinterpret_cast<const char*>(h.data()), static_cast<std::streamsize>(h.size()));
        out.write(reinterpret_cast<const char*>(r.payload.data()), static_cast<std::streamsize>(r.payload.size()));
        std::size_t pad = 0;
        if (dvr) pad = (16 - (h.size() + r.payload.size()) % 16) % 16;
        out.write(reinterpret_cast<const char*>(padding.data()), static_cast<std::streamsize>(pad));
        written += garbage + h.size() + r.payload.size() + pad;
    };
    while (written < target) {
        for (const auto& unit : units) {
            const std::uint32_t ms = static_cast<std::uint32_t>(frames * 40);
            while (blocks * 40 <= ms) {
                if (audioAt + block > audio.size()) audioAt = 0;
                RvfTestRecord a;
                a.streamId = 0xC0;
                a.codecCode = 0;  // NVR: G.711 mu-law; the DVR layout has G.726 only
                a.pts = static_cast<std::uint32_t>(blocks * 40 * 90);
                a.payload.assign(audio.begin() + static_cast<std::ptrdiff_t>(audioAt),
                                 audio.begin() + static_cast<std::ptrdiff_t>(audioAt + block));
                raw.write(reinterpret_cast<const char*>(a.payload.data()), static_cast<std::streamsize>(block));
                audioAt += block;
                put(a);
                ++blocks;
            }
            RvfTestRecord v;
            v.streamId = 0xE0;
            v.codecCode = 5;
            v.frameType = unit.key ? 1 : 2;
            v.recordTime = start + ms / 1000;
            v.pts = ms * 90;
            v.width = 1920;
            v.height = 1080;
            v.dvrResolution = 12;
            v.payload = unit.data;
            es.write(reinterpret_cast<const char*>(unit.data.data()), static_cast<std::streamsize>(unit.data.size()));
            put(v);
            ++frames;
            if (written >= target) break;
        }
    }
    if (!out || !es || !raw) {
        std::fprintf(stderr, "write failed\n");
        return 1;
    }
    std::printf("%llu video frames, %llu audio blocks, %llu bytes\n", static_cast<unsigned long long>(frames),
                static_cast<unsigned long long>(blocks), static_cast<unsigned long long>(written));
    return 0;
}

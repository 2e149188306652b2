// kel_bench_make H264_ES MULAW_RAW TARGET_BYTES OUT.kel OUT.h264 OUT.ul [START]
//
// Repeats the access units of an H.264 elementary stream (25 fps) and a raw
// G.711 mu-law track (8 kHz mono, 40 ms blocks) until the Kel file reaches
// TARGET_BYTES, streaming the records to OUT.kel. OUT.h264 and OUT.ul receive
// exactly the same video and audio bytes, for a plain FFmpeg copy to compare with.
// START (seconds since 1970, default 2016-01-02 03:04:05) is the recording time
// of the first record, so that two files converted side by side differ.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
}

#include "KelWriter.h"

using telvan::testing::KelRecord;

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
    if (argc != 7 && argc != 8) {
        std::fprintf(stderr, "usage: %s H264_ES MULAW_RAW TARGET_BYTES OUT.kel OUT.h264 OUT.ul [START]\n",
                     argv[0]);
        return 2;
    }
    std::vector<AccessUnit> units;
    if (!ReadAccessUnits(argv[1], units)) {
        std::fprintf(stderr, "cannot read access units from %s\n", argv[1]);
        return 1;
    }
    std::ifstream toneFile(argv[2], std::ios::binary);
    std::vector<std::uint8_t> tone((std::istreambuf_iterator<char>(toneFile)), {});
    constexpr std::size_t kBlock = 320;  // 40 ms of 8 kHz mu-law
    if (tone.size() < kBlock) {
        std::fprintf(stderr, "audio track too short\n");
        return 1;
    }
    const std::uint64_t target = std::strtoull(argv[3], nullptr, 10);
    std::ofstream kel(argv[4], std::ios::binary | std::ios::trunc);
    std::ofstream es(argv[5], std::ios::binary | std::ios::trunc);
    std::ofstream ul(argv[6], std::ios::binary | std::ios::trunc);
    const std::int64_t start = argc == 8 ? std::strtoll(argv[7], nullptr, 10) : 1451703845;
    std::uint64_t media = 0;
    std::uint64_t frames = 0, blocks = 0;
    std::size_t toneAt = 0;
    auto put = [&](const KelRecord& r) {
        const auto h = telvan::testing::EncodeKelRecordHeader(r);
        kel.write(reinterpret_cast<const char*>(h.data()), static_cast<std::streamsize>(h.size()));
        kel.write(reinterpret_cast<const char*>(r.payload.data()), static_cast<std::streamsize>(r.payload.size()));
        media += h.size() + r.payload.size();
    };
    while (media < target) {
        for (const auto& unit : units) {
            const std::int64_t ms = static_cast<std::int64_t>(frames) * 40;
            // Audio blocks up to this frame's time, then the frame (both 40 ms steps).
            while (static_cast<std::int64_t>(blocks) * 40 <= ms) {
                if (toneAt + kBlock > tone.size()) toneAt = 0;
                KelRecord a{0xC0, 2, 1, start + static_cast<std::int64_t>(blocks) * 40 / 1000,
                            static_cast<std::int64_t>(blocks) * 40, 8, 8,
                            std::vector<std::uint8_t>(tone.begin() + static_cast<std::ptrdiff_t>(toneAt),
                                                      tone.begin() + static_cast<std::ptrdiff_t>(toneAt + kBlock)),
                            {}};
                ul.write(reinterpret_cast<const char*>(a.payload.data()), kBlock);
                toneAt += kBlock;
                put(a);
                ++blocks;
            }
            KelRecord v{0xE0, 3, static_cast<std::uint8_t>(unit.key ? 1 : 2), start + ms / 1000, ms,
                        1920, 1080, unit.data, {}};
            es.write(reinterpret_cast<const char*>(unit.data.data()), static_cast<std::streamsize>(unit.data.size()));
            put(v);
            ++frames;
            if (media >= target) break;
        }
    }
    telvan::testing::KelWriter trailer;
    const auto tail = trailer.BuildTrailer(media);
    kel.write(reinterpret_cast<const char*>(tail.data()), static_cast<std::streamsize>(tail.size()));
    if (!kel || !es || !ul) {
        std::fprintf(stderr, "write failed\n");
        return 1;
    }
    std::printf("%llu video frames, %llu audio blocks, %llu bytes of media\n",
                static_cast<unsigned long long>(frames), static_cast<unsigned long long>(blocks),
                static_cast<unsigned long long>(media));
    return 0;
}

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

#include "BenchStreams.h"
#include "RvfWriter.h"

using telvan::testing::RvfTestLayout;
using telvan::testing::RvfTestRecord;
using telvan::testing::RvfWriter;

int main(int argc, char** argv) {
    if (argc != 9) {
        std::fprintf(stderr,
                     "usage: %s dvr|nvr GARBAGE_PERCENT H264_ES AUDIO_RAW TARGET_BYTES OUT.rvf OUT.h264 OUT.audio\n",
                     argv[0]);
        return 2;
    }
    const bool dvr = std::strcmp(argv[1], "dvr") == 0;
    const int garbagePercent = std::atoi(argv[2]);
    telvan::bench::Streams streams;
    const std::size_t block = dvr ? 120 : 320;  // 40 ms: 320 samples of 3 or 8 bits
    if (!telvan::bench::LoadStreams(argv[3], argv[4], block, streams)) {
        return 1;
    }
    if (streams.kind != telvan::bench::VideoKind::H264) {
        std::fprintf(stderr, "the Rvf recordings carry H.264 only\n");
        return 1;
    }
    const std::uint64_t target = std::strtoull(argv[5], nullptr, 10);
    telvan::bench::OutputFiles files(argv[6], argv[7], argv[8]);
    std::ofstream& out = files.recording;
    const RvfWriter writer(dvr ? RvfTestLayout::Dvr : RvfTestLayout::Nvr, false);
    const std::uint32_t start = 1451703845;  // 2016-01-02 03:04:05
    std::uint64_t written = 0;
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
    const auto counts = telvan::bench::Repeat(
        streams, target, [&] { return written; }, files.video, files.audio,
        [&](std::uint64_t, std::int64_t ms, std::vector<std::uint8_t> bytes) {
            RvfTestRecord a;
            a.streamId = 0xC0;
            a.codecCode = 0;  // NVR: G.711 mu-law; the DVR layout has G.726 only
            a.pts = static_cast<std::uint32_t>(ms * 90);
            a.payload = std::move(bytes);
            put(a);
        },
        [&](std::uint64_t, std::int64_t ms, const telvan::bench::AccessUnit& unit) {
            RvfTestRecord v;
            v.streamId = 0xE0;
            v.codecCode = 5;
            v.frameType = unit.key ? 1 : 2;
            v.recordTime = start + static_cast<std::uint32_t>(ms / 1000);
            v.pts = static_cast<std::uint32_t>(ms * 90);
            v.width = streams.width;
            v.height = streams.height;
            v.dvrResolution = 12;
            v.payload = unit.data;
            put(v);
        });
    return telvan::bench::Report(files.Ok(), counts, written, "bytes");
}

// kel_bench_make VIDEO_ES MULAW_RAW TARGET_BYTES OUT.kel OUT.video OUT.ul [START]
//
// Repeats the access units of an H.264 (or, named *.mjpeg, Motion JPEG)
// elementary stream (25 fps, its own picture size) and a raw
// G.711 mu-law track (8 kHz mono, 40 ms blocks) until the Kel file reaches
// TARGET_BYTES, streaming the records to OUT.kel. OUT.video and OUT.ul receive
// exactly the same video and audio bytes, for a plain FFmpeg copy to compare with.
// START (seconds since 1970, default 2016-01-02 03:04:05) is the recording time
// of the first record, so that two files converted side by side differ.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "BenchStreams.h"
#include "KelWriter.h"

using telvan::testing::KelRecord;

int main(int argc, char** argv) {
    if (argc != 7 && argc != 8) {
        std::fprintf(stderr, "usage: %s VIDEO_ES MULAW_RAW TARGET_BYTES OUT.kel OUT.video OUT.ul [START]\n",
                     argv[0]);
        return 2;
    }
    telvan::bench::Streams streams;
    constexpr std::size_t kBlock = 320;  // 40 ms of 8 kHz mu-law
    if (!telvan::bench::LoadStreams(argv[1], argv[2], kBlock, streams)) {
        return 1;
    }
    const std::uint64_t target = std::strtoull(argv[3], nullptr, 10);
    telvan::bench::OutputFiles files(argv[4], argv[5], argv[6]);
    std::ofstream& kel = files.recording;
    const std::int64_t start = argc == 8 ? std::strtoll(argv[7], nullptr, 10) : 1451703845;
    std::uint64_t media = 0;
    auto put = [&](const KelRecord& r) {
        const auto h = telvan::testing::EncodeKelRecordHeader(r);
        kel.write(reinterpret_cast<const char*>(h.data()), static_cast<std::streamsize>(h.size()));
        kel.write(reinterpret_cast<const char*>(r.payload.data()), static_cast<std::streamsize>(r.payload.size()));
        media += h.size() + r.payload.size();
    };
    const auto counts = telvan::bench::Repeat(
        streams, target, [&] { return media; }, files.video, files.audio,
        [&](std::uint64_t, std::int64_t ms, std::vector<std::uint8_t> bytes) {
            put(KelRecord{0xC0, 2, 1, start + ms / 1000, ms, 8, 8, std::move(bytes), {}});
        },
        [&](std::uint64_t, std::int64_t ms, const telvan::bench::AccessUnit& unit) {
            // Kel video codes: 3 H.264, 2 Motion JPEG.
            const std::uint8_t codec = streams.kind == telvan::bench::VideoKind::Mjpeg ? 2 : 3;
            put(KelRecord{0xE0, codec, static_cast<std::uint8_t>(unit.key ? 1 : 2), start + ms / 1000, ms,
                          static_cast<std::uint32_t>(streams.width), static_cast<std::uint32_t>(streams.height),
                          unit.data, {}});
        });
    telvan::testing::KelWriter trailer;
    const auto tail = trailer.BuildTrailer(media);
    kel.write(reinterpret_cast<const char*>(tail.data()), static_cast<std::streamsize>(tail.size()));
    return telvan::bench::Report(files.Ok(), counts, media, "bytes of media");
}

// The streams the benchmarks' large recordings repeat (BenchStreams.h).
#include "BenchStreams.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

extern "C" {
#include <libavformat/avformat.h>
}

namespace telvan::bench {

namespace {

// The size test comes first so the subtraction cannot wrap below zero when `end` is longer than
// `text`.
bool EndsWith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

bool ReadAccessUnits(const char* path, Streams& streams) {
    // The extension picks the demuxer: a name ending in .mjpeg reads as Motion JPEG, and any other
    // name reads as raw H.264.
    streams.kind = EndsWith(path, ".mjpeg") ? VideoKind::Mjpeg : VideoKind::H264;
    const char* demuxer = streams.kind == VideoKind::Mjpeg ? "mjpeg" : "h264";
    AVFormatContext* ic = nullptr;
    if (avformat_open_input(&ic, path, av_find_input_format(demuxer), nullptr) < 0) return false;
    // Fails when no stream info can be found or there is no stream; stream 0 supplies the picture
    // size.
    if (avformat_find_stream_info(ic, nullptr) < 0 || ic->nb_streams < 1) {
        avformat_close_input(&ic);
        return false;
    }
    streams.width = ic->streams[0]->codecpar->width;
    streams.height = ic->streams[0]->codecpar->height;
    AVPacket* pkt = av_packet_alloc();
    // Each packet's bytes are copied into a unit of their own before the packet is unreferenced
    // for the next read.
    while (av_read_frame(ic, pkt) >= 0) {
        // Every Motion JPEG picture stands alone.
        const bool key = streams.kind == VideoKind::Mjpeg || (pkt->flags & AV_PKT_FLAG_KEY) != 0;
        streams.units.push_back({std::vector<std::uint8_t>(pkt->data, pkt->data + pkt->size), key});
        av_packet_unref(pkt);
    }
    av_packet_free(&pkt);
    avformat_close_input(&ic);
    // Succeeds only with at least one unit, a first unit that is a key frame and a known size, so
    // each pass of Repeat starts on a key frame.
    return !streams.units.empty() && streams.units.front().key && streams.width > 0 && streams.height > 0;
}

}  // namespace

bool LoadStreams(const char* videoPath, const char* audioPath, std::size_t blockBytes, Streams& streams) {
    if (!ReadAccessUnits(videoPath, streams)) {
        std::fprintf(stderr, "cannot read access units from %s\n", videoPath);
        return false;
    }
    std::ifstream audioFile(audioPath, std::ios::binary);
    // The whole audio file is taken as raw bytes; a missing file leaves it empty, and the length
    // check below then fails.
    streams.audio.assign(std::istreambuf_iterator<char>(audioFile), {});
    streams.blockBytes = blockBytes;
    if (streams.audio.size() < blockBytes) {
        std::fprintf(stderr, "audio track too short\n");
        return false;
    }
    return true;
}

// Cycles through the video units from the first again until written() reaches target. Because
// written() is checked after every frame, the last pass can stop partway through.
Counts Repeat(const Streams& streams, std::uint64_t target, const std::function<std::uint64_t()>& written,
              std::ostream& videoCopy, std::ostream& audioCopy, const OnAudio& onAudio, const OnVideo& onVideo) {
    Counts counts;
    std::size_t audioAt = 0;
    const std::size_t block = streams.blockBytes;
    while (written() < target) {
        for (const AccessUnit& unit : streams.units) {
            // Frame n is stamped n*40 ms and block k k*40 ms. So when frame 3 (120 ms) goes out,
            // blocks 0 to 3 have already been written, one new block per frame.
            const std::int64_t ms = static_cast<std::int64_t>(counts.frames) * 40;
            // Audio blocks up to this frame's time, then the frame (both 40 ms steps).
            while (static_cast<std::int64_t>(counts.blocks) * 40 <= ms) {
                // When a whole block no longer fits in the bytes left, reading starts again from
                // the beginning of the audio and the short tail is skipped.
                if (audioAt + block > streams.audio.size()) audioAt = 0;
                std::vector<std::uint8_t> bytes(streams.audio.begin() + static_cast<std::ptrdiff_t>(audioAt),
                                                streams.audio.begin() + static_cast<std::ptrdiff_t>(audioAt + block));
                audioCopy.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(block));
                audioAt += block;
                onAudio(counts.blocks, static_cast<std::int64_t>(counts.blocks) * 40, std::move(bytes));
                ++counts.blocks;
            }
            videoCopy.write(reinterpret_cast<const char*>(unit.data.data()),
                            static_cast<std::streamsize>(unit.data.size()));
            onVideo(counts.frames, ms, unit);
            ++counts.frames;
            if (written() >= target) break;
        }
    }
    return counts;
}

// Returns the process exit code: 1 after a failed write, else 0 after printing the counts, with
// `what` naming the byte figure.
int Report(bool writesOk, const Counts& counts, std::uint64_t bytes, const char* what) {
    if (!writesOk) {
        std::fprintf(stderr, "write failed\n");
        return 1;
    }
    std::printf("%llu video frames, %llu audio blocks, %llu %s\n", static_cast<unsigned long long>(counts.frames),
                static_cast<unsigned long long>(counts.blocks), static_cast<unsigned long long>(bytes), what);
    return 0;
}

}  // namespace telvan::bench

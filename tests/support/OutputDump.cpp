/*
 * Reads a finished media file back through libavformat into one StreamDump per container stream,
 * with each packet's bytes, key flag and pts, and splits H.264 access units into NAL units so
 * packets from any container can be compared with the encoder's Annex B output. Demux fills the
 * dumps, Find picks one by media type, and NalPackingOf chooses the splitting rule that NalUnits
 * applies for an output format. TestOutputDir and OutputFiles give each test an empty per-process
 * folder and list what a conversion left there.
 */
#include "OutputDump.h"

#include <algorithm>
#include <cstdlib>

#include <unistd.h>

#include "MedraConverter.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace telvan::testing {

namespace fs = std::filesystem;

bool Demux(const std::string& path, std::vector<StreamDump>& streams) {
    AVFormatContext* ic = nullptr;
    if (avformat_open_input(&ic, path.c_str(), nullptr, nullptr) < 0) return false;
    if (avformat_find_stream_info(ic, nullptr) < 0) {
        avformat_close_input(&ic);
        return false;
    }
    // Sizing by nb_streams lets a packet's stream_index index the vector directly; it also drops
    // whatever the caller's vector held.
    streams.assign(ic->nb_streams, {});
    for (unsigned i = 0; i < ic->nb_streams; ++i) {
        streams[i].type = ic->streams[i]->codecpar->codec_type;
        streams[i].codec = ic->streams[i]->codecpar->codec_id;
        streams[i].width = ic->streams[i]->codecpar->width;
        streams[i].height = ic->streams[i]->codecpar->height;
        streams[i].timeBase = ic->streams[i]->time_base;
    }
    AVPacket* pkt = av_packet_alloc();
    // Reading stops at the first negative return, end of file or error alike, and the function
    // still returns true with the packets read so far.
    while (av_read_frame(ic, pkt) >= 0) {
        auto& s = streams[static_cast<std::size_t>(pkt->stream_index)];
        // The bytes are copied because av_packet_unref below releases the packet's buffer before
        // the next read.
        s.packets.emplace_back(pkt->data, pkt->data + pkt->size);
        s.keys.push_back((pkt->flags & AV_PKT_FLAG_KEY) != 0);
        s.pts.push_back(pkt->pts);
        av_packet_unref(pkt);
    }
    av_packet_free(&pkt);
    avformat_close_input(&ic);
    return true;
}

const StreamDump* Find(const std::vector<StreamDump>& streams, AVMediaType type) {
    for (const auto& s : streams)
        if (s.type == type) return &s;
    return nullptr;
}

NalPacking NalPackingOf(std::int32_t outputFormat) {
    // AVI keeps the start codes; Matroska and MP4 store lengths.
    return outputFormat == application::medra::OUTPUT_AVI ? NalPacking::StartCodes : NalPacking::Lengths;
}

std::vector<std::vector<std::uint8_t>> NalUnits(const std::vector<std::uint8_t>& au, NalPacking packing) {
    std::vector<std::vector<std::uint8_t>> nals;
    const std::size_t n = au.size();
    if (packing == NalPacking::Lengths) {
        std::size_t at = 0;
        // Example: 00 00 00 02 AA BB gives len 2 and the unit AA BB, with at ending at 6; fewer
        // than 4 leftover bytes are ignored, and a length running past the end stops the split
        // there.
        while (at + 4 <= n) {
            const std::size_t len = (std::size_t(au[at]) << 24) | (std::size_t(au[at + 1]) << 16) |
                                    (std::size_t(au[at + 2]) << 8) | au[at + 3];
            at += 4;
            if (len > n - at) break;
            nals.emplace_back(au.begin() + static_cast<std::ptrdiff_t>(at),
                              au.begin() + static_cast<std::ptrdiff_t>(at + len));
            at += len;
        }
        return nals;
    }
    std::vector<std::size_t> starts;
    for (std::size_t i = 0; i + 3 <= n; ++i) {
        if (au[i] == 0 && au[i + 1] == 0 && au[i + 2] == 1) {
            starts.push_back(i + 3);
            // Jumping past the 00 01 means the loop's ++i resumes right after this start code.
            i += 2;
        }
    }
    for (std::size_t k = 0; k < starts.size(); ++k) {
        // A unit ends where the next start code's three bytes begin, or at the end of the access
        // unit for the last one.
        std::size_t end = k + 1 < starts.size() ? starts[k + 1] - 3 : n;
        while (end > starts[k] && au[end - 1] == 0) --end;  // zero byte of a 4-byte start code
        nals.emplace_back(au.begin() + static_cast<std::ptrdiff_t>(starts[k]),
                          au.begin() + static_cast<std::ptrdiff_t>(end));
    }
    return nals;
}

fs::path TestOutputDir(const std::string& group, const std::string& name) {
    const char* root = std::getenv("TMC_TEST_OUTPUT");
    fs::path dir = (root ? fs::path(root) : fs::temp_directory_path() / "tmc-test-output") / group /
                   (std::to_string(::getpid()) + "-" + name);
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

std::vector<fs::path> OutputFiles(const fs::path& dir) {
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(dir)) files.push_back(entry.path());
    // directory_iterator yields entries in no set order, so sorting keeps file indexes stable
    // between runs.
    std::sort(files.begin(), files.end());
    return files;
}

}  // namespace telvan::testing

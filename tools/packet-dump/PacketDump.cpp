// A media file's packet dump (PacketDump.h).
#include "PacketDump.h"

#include <algorithm>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/dict.h>
#include <libavutil/md5.h>
#include <libavutil/pixdesc.h>
#include <libavutil/samplefmt.h>
}

namespace telvan::tools {

namespace {

// The printf format attribute lets the compiler check each call's arguments against its format
// string.
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Output longer than 511 characters is cut by vsnprintf, so callers append anything of unbounded
// length, such as tag text, outside Format.
std::string Format(const char* format, ...) {
    char buffer[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    return buffer;
}

// Returns the 16-byte digest as 32 lowercase hex characters. A negative size is hashed as empty
// input.
std::string Md5(const std::uint8_t* data, int size) {
    std::uint8_t digest[16] = {};
    av_md5_sum(digest, data, size > 0 ? size : 0);
    std::string text;
    for (std::uint8_t byte : digest) text += Format("%02x", byte);
    return text;
}

std::string ErrorText(int code) {
    char buffer[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, buffer, sizeof buffer);
    return buffer;
}

// AV_NOPTS_VALUE prints as "-", so an unknown time stays distinct from a real time of 0.
std::string Time(std::int64_t value) {
    return value == AV_NOPTS_VALUE ? std::string("-") : std::to_string(value);
}

std::string Rational(AVRational value) { return Format("%d/%d", value.num, value.den); }

// A codec tag as its four characters where they are printable, else in hex.
std::string Tag(std::uint32_t tag) {
    // Bytes are read low byte first. The bytes 'a','v','c','1', from least significant upward,
    // print as avc1. A single byte outside 0x20..0x7E switches the whole tag to eight hex digits.
    if (tag == 0) return "0";
    std::string text;
    for (int i = 0; i < 4; ++i) {
        const char c = static_cast<char>((tag >> (8 * i)) & 0xFF);
        if (c < 0x20 || c > 0x7E) return Format("0x%08x", tag);
        text += c;
    }
    return text;
}

// Metadata in key order. The "encoder" tag names the muxing library and its
// version: it changes with an FFmpeg update, never with our conversion.
std::vector<std::pair<std::string, std::string>> Tags(const AVDictionary* metadata) {
    std::vector<std::pair<std::string, std::string>> tags;
    const AVDictionaryEntry* entry = nullptr;
    // An empty key with AV_DICT_IGNORE_SUFFIX matches every entry, and passing the previous entry
    // resumes after it.
    while ((entry = av_dict_get(metadata, "", entry, AV_DICT_IGNORE_SUFFIX)) != nullptr) {
        std::string key = entry->key;
        // The comparison is case-insensitive, so "Encoder" and "ENCODER" are dropped as well.
        std::string lower = key;
        std::transform(lower.begin(), lower.end(), lower.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        if (lower == "encoder") continue;
        tags.emplace_back(std::move(key), entry->value);
    }
    // Pairs sort by key, then by value, so the output does not depend on the dictionary's order
    // and repeated keys still compare stably.
    std::sort(tags.begin(), tags.end());
    return tags;
}

std::string Flags(int flags) {
    std::string text;
    // There is one fixed position per flag. A key packet with no other flags gives "K__".
    text += (flags & AV_PKT_FLAG_KEY) != 0 ? 'K' : '_';
    text += (flags & AV_PKT_FLAG_DISCARD) != 0 ? 'D' : '_';
    text += (flags & AV_PKT_FLAG_CORRUPT) != 0 ? 'C' : '_';
    return text;
}

std::string StreamLines(const AVStream* stream) {
    const AVCodecParameters* par = stream->codecpar;
    const int index = stream->index;
    const char* type = av_get_media_type_string(par->codec_type);
    // Unknown times print as "-". A stream type av_get_media_type_string cannot name prints as
    // "unknown".
    std::string text = Format("stream %d %s %s tag=%s time_base=%s start=%s duration=%s frames=%" PRId64
                              " bit_rate=%" PRId64 " disposition=0x%x\n",
                              index, type != nullptr ? type : "unknown", avcodec_get_name(par->codec_id),
                              Tag(par->codec_tag).c_str(), Rational(stream->time_base).c_str(),
                              Time(stream->start_time).c_str(), Time(stream->duration).c_str(), stream->nb_frames,
                              par->bit_rate, static_cast<unsigned>(stream->disposition));
    if (par->codec_type == AVMEDIA_TYPE_VIDEO) {
        // codecpar->format holds a pixel format for video and a sample format for audio. A value
        // without a name prints as "none".
        const char* pixels = av_get_pix_fmt_name(static_cast<AVPixelFormat>(par->format));
        text += Format("stream %d video %dx%d sar=%s pix_fmt=%s profile=%d level=%d field_order=%d delay=%d "
                       "color=%d/%d/%d/%d/%d frame_rate=%s avg_frame_rate=%s\n",
                       index, par->width, par->height, Rational(par->sample_aspect_ratio).c_str(),
                       pixels != nullptr ? pixels : "none", par->profile, par->level, static_cast<int>(par->field_order),
                       par->video_delay, static_cast<int>(par->color_range), static_cast<int>(par->color_primaries),
                       static_cast<int>(par->color_trc), static_cast<int>(par->color_space),
                       static_cast<int>(par->chroma_location), Rational(stream->r_frame_rate).c_str(),
                       Rational(stream->avg_frame_rate).c_str());
    } else if (par->codec_type == AVMEDIA_TYPE_AUDIO) {
        char layout[128] = "none";
        av_channel_layout_describe(&par->ch_layout, layout, sizeof layout);
        const char* samples = av_get_sample_fmt_name(static_cast<AVSampleFormat>(par->format));
        text += Format("stream %d audio rate=%d channels=%d layout=\"%s\" sample_fmt=%s bits=%d block_align=%d "
                       "frame_size=%d initial_padding=%d profile=%d\n",
                       index, par->sample_rate, par->ch_layout.nb_channels, layout,
                       samples != nullptr ? samples : "none", par->bits_per_coded_sample, par->block_align,
                       par->frame_size, par->initial_padding, par->profile);
    } else if (par->codec_type == AVMEDIA_TYPE_SUBTITLE) {
        text += Format("stream %d subtitle %dx%d\n", index, par->width, par->height);
    }
    // Only the extradata size and digest are printed, which is enough to detect any byte change
    // without dumping the data itself.
    text += Format("stream %d extradata %d %s\n", index, par->extradata_size,
                   Md5(par->extradata, par->extradata_size).c_str());
    for (int i = 0; i < stream->nb_side_data; ++i) {
        // Each stream-level side data entry gets its type number, byte size and MD5. Entries
        // appear in the order the stream stores them.
        const AVPacketSideData& side = stream->side_data[i];
        text += Format("stream %d side_data %d %zu %s\n", index, static_cast<int>(side.type), side.size,
                       Md5(side.data, static_cast<int>(side.size)).c_str());
    }
    for (const auto& [key, value] : Tags(stream->metadata)) {
        // Key and value are concatenated directly, so long tag values are not cut at Format's
        // buffer size.
        text += Format("stream %d tag ", index) + key + "=" + value + "\n";
    }
    return text;
}

}  // namespace

// Every failure path after a successful open closes the input before returning. On a read error,
// `dump` keeps the lines written so far.
bool DumpPackets(const std::string& path, std::string& dump, std::string& error) {
    // Clearing first means a reused string never carries an earlier file's dump.
    dump.clear();
    AVFormatContext* input = nullptr;
    int result = avformat_open_input(&input, path.c_str(), nullptr, nullptr);
    if (result < 0) {
        error = "cannot open: " + ErrorText(result);
        return false;
    }
    result = avformat_find_stream_info(input, nullptr);
    if (result < 0) {
        // After avformat_open_input succeeds, the context must be closed on every early return.
        avformat_close_input(&input);
        error = "cannot read the stream parameters: " + ErrorText(result);
        return false;
    }
    // Only the file name is printed, so the same file dumped from different directories yields
    // equal text.
    const std::string name = std::filesystem::path(path).filename().string();
    dump += "file " + name + "\n";
    // The overall bit rate is left out: it follows the file's size, which the
    // muxer's version string in the header changes.
    dump += Format("format %s start=%s duration=%s streams=%u\n", input->iformat->name,
                   Time(input->start_time).c_str(), Time(input->duration).c_str(), input->nb_streams);
    for (const auto& [key, value] : Tags(input->metadata)) {
        dump += "tag " + key + "=" + value + "\n";
    }
    // Stream lines follow index order, matching the stream numbers in the packet lines.
    for (unsigned i = 0; i < input->nb_streams; ++i) {
        dump += StreamLines(input->streams[i]);
    }
    // Byte positions are left out too, for the same reason as the bit rate.
    dump += "packets: stream pts dts duration flags size md5\n";
    // One packet is allocated and reused for every read.
    AVPacket* packet = av_packet_alloc();
    if (packet == nullptr) {
        avformat_close_input(&input);
        error = "out of memory";
        return false;
    }
    // Packets come in the demuxer's read order, interleaved across streams. Unreferencing after
    // each line releases the payload before the next av_read_frame fills the packet again.
    while ((result = av_read_frame(input, packet)) >= 0) {
        dump += Format("%d %s %s %" PRId64 " %s %d %s\n", packet->stream_index, Time(packet->pts).c_str(),
                       Time(packet->dts).c_str(), packet->duration, Flags(packet->flags).c_str(), packet->size,
                       Md5(packet->data, packet->size).c_str());
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    avformat_close_input(&input);
    // The loop stops on any negative result. Only AVERROR_EOF counts as a clean end, and any other
    // code is reported as a read error.
    if (result != AVERROR_EOF) {
        error = "read error after the packets above: " + ErrorText(result);
        return false;
    }
    return true;
}

}  // namespace telvan::tools

// Motion JPEG in MP4 as players read it. FFmpeg's MP4 muxer stores it as an
// MPEG-4 visual entry ("mp4v") whose decoder configuration names JPEG;
// MKVToolNix and MP4Box refuse such a track ("missing the esds atom/the
// decoder config"), and many players do not decode it. QuickTime's "jpeg"
// entry is read by all of them (FFmpeg, GStreamer, MediaInfo, MKVToolNix,
// QuickTime, VLC). After the trailer the entry is rewritten in place: its
// type becomes "jpeg" and its decoder configuration box a "free" box of the
// same size, so no other box moves.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace telvan::application::medra {

// Positions, within the bytes of a "moov" box (from its header on), of the
// type field of each "mp4v" sample entry whose "esds" names JPEG (object
// type 0x6C), and of that "esds" box's type field.
struct JpegEntry {
    std::size_t entryType = 0;
    std::size_t esdsType = 0;
};
std::vector<JpegEntry> FindMpeg4JpegEntries(const std::uint8_t* moov, std::size_t size);

// Rewrites those entries of the finished MP4 file at `path`. False (with a
// console line) when the file cannot be read or written; the file then keeps
// FFmpeg's entry, which FFmpeg itself reads.
bool RewriteJpegSampleEntries(const std::string& path);

}  // namespace telvan::application::medra

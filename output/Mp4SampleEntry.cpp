/*
 * Finds, in a finished MP4 file, each MPEG-4 visual sample entry whose decoder configuration names
 * JPEG, and relabels it in place. RewriteJpegSampleEntries steps over the top-level boxes to
 * "moov", reads it into memory, and hands it to FindMpeg4JpegEntries. That function walks trak,
 * mdia, minf, stbl and stsd down to each "mp4v" entry and checks that entry's "esds" child. Each
 * match gives two offsets from the start of moov, and only those two 4-byte type fields are then
 * overwritten, so no size or position changes.
 */
#include "Mp4SampleEntry.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "Files.h"

namespace telvan::application::medra {

namespace {

std::uint32_t Be32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
           static_cast<std::uint32_t>(p[2]) << 8 | static_cast<std::uint32_t>(p[3]);
}

bool IsType(const std::uint8_t* p, const char* type) { return std::memcmp(p, type, 4) == 0; }

// A box: where it begins, where its payload begins and where it ends.
struct Box {
    std::size_t begin = 0;
    std::size_t payload = 0;
    std::size_t end = 0;
};

// The box at `at` within [.., limit), or false when its header does not fit.
bool ReadBox(const std::uint8_t* data, std::size_t at, std::size_t limit, Box& box) {
    // Every box must lie inside its parent's limit. For example, at=100, limit=150 and size=60 is
    // refused, which ends the walk at that level.
    if (at + 8 > limit) return false;
    std::uint64_t size = Be32(data + at);
    std::size_t header = 8;
    if (size == 1) {  // 64-bit size after the type
        if (at + 16 > limit) return false;
        size = static_cast<std::uint64_t>(Be32(data + at + 8)) << 32 | Be32(data + at + 12);
        header = 16;
    } else if (size == 0) {
        size = limit - at;  // to the end of its parent
    }
    if (size < header || size > limit - at) return false;
    box = Box{at, at + header, at + static_cast<std::size_t>(size)};
    return true;
}

// Length of an MPEG-4 descriptor (1 to 4 bytes of 7 bits); false when cut off.
bool DescriptorLength(const std::uint8_t* data, std::size_t& at, std::size_t end, std::size_t& length) {
    // Each byte adds 7 bits, e.g. 0x81 0x10 gives (1<<7)|0x10 = 144. After a fourth byte it stops
    // and returns true even if the continuation bit is still set.
    length = 0;
    for (int i = 0; i < 4; ++i) {
        if (at >= end) return false;
        const std::uint8_t byte = data[at++];
        length = (length << 7) | (byte & 0x7F);
        if ((byte & 0x80) == 0) return true;
    }
    return true;
}

// The object type of the decoder configuration in an "esds" payload; -1 if none.
int EsdsObjectType(const std::uint8_t* data, std::size_t at, std::size_t end) {
    at += 4;  // version and flags
    // The ES_Descriptor tag must follow the version and flags directly; anything else means no
    // decoder configuration is found.
    if (at >= end || data[at++] != 0x03) return -1;  // ES_Descriptor
    std::size_t length = 0;
    if (!DescriptorLength(data, at, end, length)) return -1;
    if (at + 3 > end) return -1;
    // The flags byte comes after the two-byte ES_ID, and its top three bits say which optional
    // fields follow.
    const std::uint8_t flags = data[at + 2];
    at += 3;  // ES_ID, flags
    if ((flags & 0x80) != 0) at += 2;  // depends on another stream
    if ((flags & 0x40) != 0) {         // URL
        if (at >= end) return -1;
        // A URL field is a length byte followed by that many bytes.
        at += 1 + data[at];
    }
    if ((flags & 0x20) != 0) at += 2;  // OCR stream
    // The skips above may pass `end`; this check stops any read beyond it.
    if (at >= end || data[at++] != 0x04) return -1;  // DecoderConfigDescriptor
    if (!DescriptorLength(data, at, end, length) || at >= end) return -1;
    // This is the first byte of the DecoderConfigDescriptor's payload, the object type compared
    // with 0x6C.
    return data[at];
}

// The fixed fields of a visual sample entry that come before its child boxes.
constexpr std::size_t kVisualSampleEntryFields = 78;  // after the box header
constexpr int kJpegObjectType = 0x6C;

void Walk(const std::uint8_t* data, std::size_t begin, std::size_t end, std::vector<JpegEntry>& found) {
    Box box;
    for (std::size_t at = begin; ReadBox(data, at, end, box); at = box.end) {
        const std::uint8_t* type = data + box.begin + 4;
        if (IsType(type, "trak") || IsType(type, "mdia") || IsType(type, "minf") || IsType(type, "stbl")) {
            Walk(data, box.payload, box.end, found);
        } else if (IsType(type, "stsd")) {
            // The 8 bytes of version, flags and entry count come before the first sample entry.
            Walk(data, box.payload + 8, box.end, found);  // version, flags, entry count
        } else if (IsType(type, "mp4v")) {
            Box child;
            for (std::size_t c = box.payload + kVisualSampleEntryFields; ReadBox(data, c, box.end, child);
                 c = child.end) {
                if (IsType(data + child.begin + 4, "esds") &&
                    EsdsObjectType(data, child.payload, child.end) == kJpegObjectType) {
                    // Both offsets point at a type field (box start + 4) and are counted from the
                    // start of moov.
                    found.push_back({box.begin + 4, child.begin + 4});
                }
            }
        }
    }
}

}  // namespace

std::vector<JpegEntry> FindMpeg4JpegEntries(const std::uint8_t* moov, std::size_t size) {
    std::vector<JpegEntry> found;
    Box box;
    // The buffer must begin with a complete "moov" box header; otherwise no entries are returned.
    if (moov == nullptr || !ReadBox(moov, 0, size, box) || !IsType(moov + 4, "moov")) return found;
    Walk(moov, box.payload, box.end, found);
    return found;
}

bool RewriteJpegSampleEntries(const std::string& path) {
    // The file is opened for read and write without truncation, so the bytes outside the two
    // patched fields stay as they are.
    std::fstream io(platform::SystemPath(platform::PathFromUtf8(path)),
                    std::ios::in | std::ios::out | std::ios::binary);
    io.seekg(0, std::ios::end);
    const std::streamoff end = io.tellg();
    if (!io || end < 0) {
        std::fputs("jpeg sample entry not written.. the file can not be opened\n", stderr);
        return false;
    }
    const auto fileSize = static_cast<std::uint64_t>(end);
    // The top-level boxes, to the movie box (after the media, as written).
    std::uint64_t at = 0;
    while (at + 8 <= fileSize) {
        std::uint8_t header[16] = {};
        io.seekg(static_cast<std::streamoff>(at));
        io.read(reinterpret_cast<char*>(header), 16);
        if (io.gcount() < 8) break;
        // A read near the end of the file can return 8 to 15 bytes and set the fail state;
        // clearing it lets the next seek work.
        io.clear();
        std::uint64_t size = Be32(header);
        if (size == 1) size = static_cast<std::uint64_t>(Be32(header + 8)) << 32 | Be32(header + 12);
        if (size == 0) size = fileSize - at;
        // A size that overruns the file ends the search, and the file is reported as having no
        // movie box.
        if (size < 8 || size > fileSize - at) break;
        if (IsType(header + 4, "moov")) {
            std::vector<std::uint8_t> moov(static_cast<std::size_t>(size));
            io.seekg(static_cast<std::streamoff>(at));
            io.read(reinterpret_cast<char*>(moov.data()), static_cast<std::streamsize>(moov.size()));
            if (io.gcount() != static_cast<std::streamsize>(moov.size())) break;
            for (const JpegEntry& entry : FindMpeg4JpegEntries(moov.data(), moov.size())) {
                // File offset = the box's start in the file + the entry's offset within moov.
                io.seekp(static_cast<std::streamoff>(at + entry.entryType));
                io.write("jpeg", 4);
                io.seekp(static_cast<std::streamoff>(at + entry.esdsType));
                // The "free" box keeps the esds size, so its parent's size stays valid.
                io.write("free", 4);
            }
            io.flush();
            if (!io) {
                std::fputs("jpeg sample entry not written.. the file can not be written\n", stderr);
                return false;
            }
            // This is also true when moov holds no such entry.
            return true;
        }
        at += size;
    }
    std::fputs("jpeg sample entry not written.. no movie box\n", stderr);
    return false;
}

}  // namespace telvan::application::medra

/*
 * Manages the payload memory of sample records. Owned payloads come from PayloadBlocks with zeroed
 * padding after them, while attached payloads point at memory the record does not own. Clear
 * empties a record. Every setter and copy calls Clear first, so the record's previous block is
 * released before the new payload is set. The copy methods copy the header and then either take a
 * deep copy of the payload or share its pointer.
 */
#include "MediaSourceData.h"

#include <cstring>

#include "PayloadBlocks.h"

namespace telvan::media {

namespace {

// Uninitialised payload bytes (they are written at once) and zeroed padding.
std::shared_ptr<std::uint8_t[]> NewBlock(std::int32_t length) {
    const auto bytes = static_cast<std::size_t>(length);
    std::shared_ptr<std::uint8_t[]> block = PayloadBlocks::Take(bytes + MediaSourceData::kPayloadPadding);
    // Only the padding is zeroed. For length 100 the block holds 164 bytes: bytes 0 to 99 are for
    // the payload and bytes 100 to 163 are zero.
    std::memset(block.get() + bytes, 0, MediaSourceData::kPayloadPadding);
    return block;
}

}  // namespace

void MediaSourceData::Clear() {
    block.reset();
    data = nullptr;
    ownsData = false;
    size = 0;
}

MediaSourceData::~MediaSourceData() { Clear(); }

void MediaSourceData::CopyData(const std::uint8_t* source, std::int32_t length) {
    Clear();
    // A zero or negative length leaves the record empty, with data null and size 0.
    if (length <= 0) {
        return;
    }
    block = NewBlock(length);
    data = block.get();
    ownsData = true;
    size = length;
    // A null source still allocates the block, but leaves the payload bytes unwritten for the
    // caller to fill.
    if (source != nullptr) {
        std::memcpy(data, source, static_cast<std::size_t>(length));
    }
}

std::uint8_t* MediaSourceData::Allocate(std::int32_t length) {
    Clear();
    if (length <= 0) {
        return nullptr;
    }
    block = NewBlock(length);
    data = block.get();
    ownsData = true;
    size = length;
    return data;
}

void MediaSourceData::AttachData(std::uint8_t* pointer, std::int32_t length) {
    // The block stays empty, so the caller's memory must outlive this record and is never freed by
    // it.
    Clear();
    data = pointer;
    size = length;
    ownsData = false;
}

void MediaSourceData::CopyFrom(const MediaSourceData& other) {
    Clear();
    CopyHeader(other);
    CopyData(other.data, other.size);
}

void MediaSourceData::ShareFrom(const MediaSourceData& other) {
    Clear();
    CopyHeader(other);
    // Borrows the other record's raw pointer without holding its block, so the other record must
    // keep its payload alive while this one uses it.
    AttachData(other.data, other.size);
}

void MediaSourceData::CopyHeader(const MediaSourceData& other) {
    mediaType = other.mediaType;
    channel = other.channel;
    time = other.time;
    timestampMs = other.timestampMs;
    sourcePosition = other.sourcePosition;
    codecContext = other.codecContext;
    timing = other.timing;
    isLast = other.isLast;
}

void VideoSourceData::CopyVideo(const VideoSourceData& other) {
    Clear();
    CopyHeader(other);
    CopyData(other.data, other.size);
    codec = other.codec;
    width = other.width;
    height = other.height;
    codedWidth = other.codedWidth;
    codedHeight = other.codedHeight;
    reserved3 = other.reserved3;
    frameType = other.frameType;
    // The split offsets describe the other record's payload, so the copy starts unsplit and the
    // writer splits it itself.
    unitCount = 0;
}

void AudioSourceData::CopyAudio(const AudioSourceData& other) {
    Clear();
    CopyHeader(other);
    CopyData(other.data, other.size);
    codec = other.codec;
    channels = other.channels;
    sampleRate = other.sampleRate;
    bitsPerCodedSample = other.bitsPerCodedSample;
}

}  // namespace telvan::media

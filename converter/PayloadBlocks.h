// Payload blocks of the sample records. Large ones (4K and Motion JPEG
// pictures) are mapped from the system and given back to it, and a few are
// kept for reuse: a block is copied on a reader's thread and freed on the
// writer's or inside the muxer, and the heap keeps what each thread frees in
// a region of its own, so a stream of megabyte pictures on the heap would
// leave several times the queued bytes resident. Reuse spares the fresh
// pages' faults.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace telvan::media {

class PayloadBlocks {
public:
    // Blocks from this size on are mapped, and kept for reuse when freed.
    static constexpr std::size_t kReusedFrom = 256 * 1024;
    // Free blocks kept at most, in bytes; beyond this a freed block goes back
    // to the system.
    static constexpr std::size_t kKeptBytes = 4u << 20;
    // Free small blocks kept at most, in bytes (the queue's byte bound).
    static constexpr std::size_t kKeptSmallBytes = 8u << 20;

    // A block of at least `bytes`, uninitialised. A kept block is reused when
    // it is at most a quarter larger than asked for.
    static std::shared_ptr<std::uint8_t[]> Take(std::size_t bytes);
    // The bytes of the free blocks kept now (tests).
    static std::size_t KeptBytes();
    static std::size_t KeptSmallBytes();
};

}  // namespace telvan::media

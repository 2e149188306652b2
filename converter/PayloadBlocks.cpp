// Reused payload blocks of large samples (PayloadBlocks.h).
#include "PayloadBlocks.h"

#include <map>
#include <mutex>
#include <new>

#include "Memory.h"

namespace telvan::media {

namespace {

using platform::MapBlock;
using platform::UnmapBlock;

struct Kept {
    std::mutex mutex;
    std::multimap<std::size_t, std::uint8_t*> blocks;  // by capacity
    std::size_t bytes = 0;
};

// Never destroyed: a block may come back while the process ends.
Kept& Store() {
    static Kept* kept = new Kept;
    return *kept;
}

// Capacities in 64 KiB steps, so blocks of nearby sizes fit each other.
std::size_t Capacity(std::size_t bytes) {
    constexpr std::size_t kStep = 64 * 1024;
    return (bytes + kStep - 1) / kStep * kStep;
}

void GiveBack(std::uint8_t* block, std::size_t capacity) {
    Kept& kept = Store();
    {
        std::lock_guard<std::mutex> lock(kept.mutex);
        if (kept.bytes + capacity <= PayloadBlocks::kKeptBytes) {
            kept.blocks.emplace(capacity, block);
            kept.bytes += capacity;
            return;
        }
    }
    UnmapBlock(block, capacity);
}

}  // namespace

std::shared_ptr<std::uint8_t[]> PayloadBlocks::Take(std::size_t bytes) {
    if (bytes < kReusedFrom) {
        return std::shared_ptr<std::uint8_t[]>(new std::uint8_t[bytes]);
    }
    std::uint8_t* block = nullptr;
    std::size_t capacity = 0;
    {
        Kept& kept = Store();
        std::lock_guard<std::mutex> lock(kept.mutex);
        auto found = kept.blocks.lower_bound(bytes);
        if (found != kept.blocks.end() && found->first <= bytes + bytes / 4) {
            capacity = found->first;
            block = found->second;
            kept.blocks.erase(found);
            kept.bytes -= capacity;
        }
    }
    if (block == nullptr) {
        capacity = Capacity(bytes);
        block = MapBlock(capacity);
    }
    return std::shared_ptr<std::uint8_t[]>(block, [capacity](std::uint8_t* freed) { GiveBack(freed, capacity); });
}

std::size_t PayloadBlocks::KeptBytes() {
    Kept& kept = Store();
    std::lock_guard<std::mutex> lock(kept.mutex);
    return kept.bytes;
}

}  // namespace telvan::media

// Reused payload blocks of large samples (PayloadBlocks.h).
#include "PayloadBlocks.h"

#include <map>
#include <mutex>
#include <new>

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/mman.h>
#endif

namespace telvan::media {

namespace {

// The platform's calls: large blocks are mapped from the system and given
// back to it whole, never left to the heap, whose per-thread regions would
// keep what they once held.
std::uint8_t* MapBlock(std::size_t capacity) {
#if defined(_WIN32)
    void* block = VirtualAlloc(nullptr, capacity, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
    if (block == nullptr) throw std::bad_alloc();
#else
    void* block = mmap(nullptr, capacity, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (block == MAP_FAILED) throw std::bad_alloc();
#endif
    return static_cast<std::uint8_t*>(block);
}

void UnmapBlock(std::uint8_t* block, std::size_t capacity) {
#if defined(_WIN32)
    (void)capacity;
    VirtualFree(block, 0, MEM_RELEASE);
#else
    munmap(block, capacity);
#endif
}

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

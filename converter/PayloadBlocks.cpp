// Reused payload blocks of large samples (PayloadBlocks.h).
#include "PayloadBlocks.h"

#include <map>
#include <mutex>
#include <new>
#include <vector>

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
    // A failed mapping is reported as std::bad_alloc, the same exception callers of Take would get
    // from operator new.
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
    // MEM_RELEASE needs a size of 0 and frees the whole region VirtualAlloc reserved, so the
    // capacity is only needed by munmap.
    VirtualFree(block, 0, MEM_RELEASE);
#else
    munmap(block, capacity);
#endif
}

// Small blocks in classes of powers of two, from 1 KiB to below kReusedFrom.
constexpr int kSmallClassFrom = 10;
constexpr int kSmallClasses = 9;  // 2^10 .. 2^18
// This ties the top class, 2^18, to kReusedFrom, so every size below it has a class. For example,
// a 200 KiB sample gets class 8, a 256 KiB block.
static_assert((std::size_t{1} << (kSmallClassFrom + kSmallClasses - 1)) == PayloadBlocks::kReusedFrom);

// One mutex guards both pools. `blocks` is keyed by capacity so that lower_bound finds the best
// fit. `bytes` and `smallBytes` sum the capacities held, for the limit checks.
struct Kept {
    std::mutex mutex;
    std::multimap<std::size_t, std::uint8_t*> blocks;  // by capacity
    std::size_t bytes = 0;
    std::vector<std::uint8_t*> small[kSmallClasses];
    std::size_t smallBytes = 0;
};

// Never destroyed: a block may come back while the process ends.
Kept& Store() {
    static Kept* kept = new Kept;
    return *kept;
}

// Capacities in 64 KiB steps, so blocks of nearby sizes fit each other.
std::size_t Capacity(std::size_t bytes) {
    // For example, 300 KiB (307200 bytes) rounds up to 5 steps, which is 320 KiB.
    constexpr std::size_t kStep = 64 * 1024;
    return (bytes + kStep - 1) / kStep * kStep;
}

void GiveBack(std::uint8_t* block, std::size_t capacity) {
    Kept& kept = Store();
    {
        std::lock_guard<std::mutex> lock(kept.mutex);
        // A block is kept only while the total stays within kKeptBytes. Otherwise it is unmapped
        // after the lock is released, so the system call stays out of the critical section.
        if (kept.bytes + capacity <= PayloadBlocks::kKeptBytes) {
            kept.blocks.emplace(capacity, block);
            kept.bytes += capacity;
            return;
        }
    }
    UnmapBlock(block, capacity);
}

// This finds the smallest class whose size is at least `bytes`. For example, 3000 bytes gives c=2
// (4 KiB), and 0 bytes gives c=0.
int SmallClass(std::size_t bytes) {
    int c = 0;
    while ((std::size_t{1} << (kSmallClassFrom + c)) < bytes) ++c;
    return c;
}

void GiveBackSmall(std::uint8_t* block, int c) {
    Kept& kept = Store();
    const std::size_t capacity = std::size_t{1} << (kSmallClassFrom + c);
    {
        std::lock_guard<std::mutex> lock(kept.mutex);
        if (kept.smallBytes + capacity <= PayloadBlocks::kKeptSmallBytes) {
            kept.small[c].push_back(block);
            kept.smallBytes += capacity;
            return;
        }
    }
    // This matches the new[] in TakeSmall when the small pool is already at kKeptSmallBytes.
    delete[] block;
}

std::shared_ptr<std::uint8_t[]> TakeSmall(std::size_t bytes) {
    const int c = SmallClass(bytes);
    std::uint8_t* block = nullptr;
    {
        Kept& kept = Store();
        std::lock_guard<std::mutex> lock(kept.mutex);
        if (!kept.small[c].empty()) {
            block = kept.small[c].back();
            kept.small[c].pop_back();
            kept.smallBytes -= std::size_t{1} << (kSmallClassFrom + c);
        }
    }
    if (block == nullptr) {
        block = new std::uint8_t[std::size_t{1} << (kSmallClassFrom + c)];
    }
    // The deleter captures the class, so the block goes back to the list it was sized for.
    return std::shared_ptr<std::uint8_t[]>(block, [c](std::uint8_t* freed) { GiveBackSmall(freed, c); });
}

}  // namespace

std::shared_ptr<std::uint8_t[]> PayloadBlocks::Take(std::size_t bytes) {
    if (bytes < kReusedFrom) {
        return TakeSmall(bytes);
    }
    std::uint8_t* block = nullptr;
    std::size_t capacity = 0;
    {
        Kept& kept = Store();
        std::lock_guard<std::mutex> lock(kept.mutex);
        // This takes the smallest kept capacity not below `bytes`, and only if it is at most a
        // quarter larger. For example, a 400 KiB request takes a 448 KiB block but not a 512 KiB
        // one.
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
    // The deleter captures the capacity because munmap needs the length and GiveBack keys the
    // block by it.
    return std::shared_ptr<std::uint8_t[]>(block, [capacity](std::uint8_t* freed) { GiveBack(freed, capacity); });
}

std::size_t PayloadBlocks::KeptBytes() {
    Kept& kept = Store();
    std::lock_guard<std::mutex> lock(kept.mutex);
    // This counts only the large pool; small blocks are counted by KeptSmallBytes.
    return kept.bytes;
}

std::size_t PayloadBlocks::KeptSmallBytes() {
    Kept& kept = Store();
    std::lock_guard<std::mutex> lock(kept.mutex);
    return kept.smallBytes;
}

}  // namespace telvan::media

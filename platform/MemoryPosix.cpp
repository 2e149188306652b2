/*
 * Each block is its own anonymous private read-write mapping, and munmap gives it back to the
 * system whole, with no heap involved.
 */
#include "Memory.h"

#include <new>

#include <sys/mman.h>

namespace telvan::platform {

std::uint8_t* MapBlock(std::size_t capacity) {
    void* block = ::mmap(nullptr, capacity, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (block == MAP_FAILED) throw std::bad_alloc();
    return static_cast<std::uint8_t*>(block);
}

void UnmapBlock(std::uint8_t* block, std::size_t capacity) { ::munmap(block, capacity); }

}  // namespace telvan::platform

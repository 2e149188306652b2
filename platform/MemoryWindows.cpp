/*
 * Each block is committed read-write by VirtualAlloc; MEM_RELEASE must be given size zero, so
 * UnmapBlock ignores the capacity passed in.
 */
#include "Memory.h"

#include <new>

#include <windows.h>

namespace telvan::platform {

std::uint8_t* MapBlock(std::size_t capacity) {
    void* block = ::VirtualAlloc(nullptr, capacity, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
    if (block == nullptr) throw std::bad_alloc();
    return static_cast<std::uint8_t*>(block);
}

void UnmapBlock(std::uint8_t* block, std::size_t) { ::VirtualFree(block, 0, MEM_RELEASE); }

}  // namespace telvan::platform

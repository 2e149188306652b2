// Large blocks mapped from the system and given back to it whole, never left
// to the heap, whose per-thread regions would keep what they once held.
#pragma once

#include <cstddef>
#include <cstdint>

namespace telvan::platform {

// Throws std::bad_alloc when the system refuses.
std::uint8_t* MapBlock(std::size_t capacity);
void UnmapBlock(std::uint8_t* block, std::size_t capacity);

}  // namespace telvan::platform

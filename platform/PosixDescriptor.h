// A POSIX file descriptor kept in the opaque handle the platform's classes
// hold (null when closed, so descriptor 0 is stored as 1).
#pragma once

#include <cstdint>

namespace telvan::platform {

inline int Descriptor(void* handle) { return static_cast<int>(reinterpret_cast<std::intptr_t>(handle)) - 1; }
inline void* Handle(int fd) { return reinterpret_cast<void*>(static_cast<std::intptr_t>(fd) + 1); }

}  // namespace telvan::platform

// The platform's call for HeapRelease.h.
#include "HeapRelease.h"

#include <cstdlib>  // defines __GLIBC__ where the C library is glibc
#include <mutex>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace telvan::media {

void ReturnFreedHeapMemory() {
#if defined(__GLIBC__)
    // One at a time: where another allocator serves malloc (a sanitizer, a
    // preloaded one), the C library's heap is first set up by this very call,
    // and that setup is not safe against a second call at the same moment.
    // Side by side, conversions close their files at the same moment.
    static std::mutex trimming;
    const std::lock_guard<std::mutex> lock(trimming);
    malloc_trim(0);
#endif
}

}  // namespace telvan::media

// Calendar time from the C library, the same on every system: the thread-safe
// conversions are named differently on Windows.
#pragma once

#include <ctime>

namespace telvan::platform {

// `time` as UTC calendar parts; false when the C library cannot represent it
// (Windows' refuses times before 1970 and after 3000).
inline bool UtcParts(std::time_t time, std::tm& parts) {
#if defined(_WIN32)
    return gmtime_s(&parts, &time) == 0;
#else
    return gmtime_r(&time, &parts) != nullptr;
#endif
}

}  // namespace telvan::platform

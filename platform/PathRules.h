// What a path is made of on this system, for code that shows or takes paths
// apart without calling the system.
#pragma once

namespace telvan::platform {

// Windows separates folders with a backslash as well as a slash, so a file
// name can never hold one; elsewhere a backslash is an ordinary character of
// a name.
#if defined(_WIN32)
inline constexpr bool kBackslashSeparatesFolders = true;
#else
inline constexpr bool kBackslashSeparatesFolders = false;
#endif

}  // namespace telvan::platform

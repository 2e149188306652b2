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

// The separator put between a folder and a name: the one the system itself
// writes, so that a path made here looks like the paths the user typed.
inline constexpr char kFolderSeparator = kBackslashSeparatesFolders ? '\\' : '/';

}  // namespace telvan::platform

# Cross-compiling for 64-bit Windows with Debian's MinGW-w64 (the POSIX
# threads flavour, whose std::thread and std::mutex the code relies on).
#   cmake -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
#         -DTMC_WINDOWS_ROOT="ffmpeg-prefix;googletest-prefix;boost-headers" ...
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(TMC_MINGW_TRIPLE x86_64-w64-mingw32)

set(CMAKE_C_COMPILER ${TMC_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TMC_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${TMC_MINGW_TRIPLE}-windres)

# Libraries and headers come from the MinGW sysroot and the folders given in
# TMC_WINDOWS_ROOT (the cross-built FFmpeg and GoogleTest, Boost's headers),
# never from the build machine; its programs (pkg-config) are used as they are.
set(TMC_WINDOWS_ROOT "" CACHE STRING "Folders holding the Windows builds of the dependencies")
set(CMAKE_FIND_ROOT_PATH /usr/${TMC_MINGW_TRIPLE} ${TMC_WINDOWS_ROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config reads the cross-built FFmpeg's .pc files only. The compiler
# checks read this file again in the same process without the roots, which
# must leave the setting alone.
set(CMAKE_TRY_COMPILE_PLATFORM_VARIABLES TMC_WINDOWS_ROOT)
if(TMC_WINDOWS_ROOT)
  set(_tmc_pc "")
  foreach(_root IN LISTS TMC_WINDOWS_ROOT)
    list(APPEND _tmc_pc "${_root}/lib/pkgconfig")
  endforeach()
  list(JOIN _tmc_pc ":" _tmc_pc)
  set(ENV{PKG_CONFIG_LIBDIR} "${_tmc_pc}")
  set(ENV{PKG_CONFIG_PATH} "")
endif()

# Programs built here run under Wine.
set(CMAKE_CROSSCOMPILING_EMULATOR wine)

// The frame every seed-corpus writer shares: `PROGRAM DIR`, the folder made,
// FFmpeg's log quietened, and at the end the number of seeds written or why
// writing stopped.
#pragma once

#include <cstdio>
#include <exception>
#include <filesystem>
#include <functional>

extern "C" {
#include <libavutil/log.h>
}

namespace telvan::fuzzing {

// `write` writes the seeds into the folder and returns how many it wrote.
inline int WriteSeedCorpus(int argc, char** argv, const char* program,
                           const std::function<int(const std::filesystem::path&)>& write) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
        return 2;
    }
    av_log_set_level(AV_LOG_ERROR);
    const std::filesystem::path dir = argv[1];
    std::filesystem::create_directories(dir);
    int written = 0;
    try {
        written = write(dir);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: %s\n", program, e.what());
        return 1;
    }
    std::printf("%d seeds in %s\n", written, dir.c_str());
    return 0;
}

}  // namespace telvan::fuzzing

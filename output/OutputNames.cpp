/*
 * Keeps one process-wide set of reserved output paths behind a single mutex. Claim first checks
 * that set, then creates the file exclusively on disk, and records the path only once the file is
 * made. Release removes it from the set. ErrorText turns an FFmpeg or errno code into text.
 */
#include "OutputNames.h"

#include <mutex>
#include <unordered_set>

#include "Files.h"

extern "C" {
#include <libavutil/error.h>
}

namespace telvan::application::medra {

namespace {

std::mutex& RegistryMutex() {
    static std::mutex mutex;
    return mutex;
}

std::unordered_set<std::string>& Reserved() {
    static std::unordered_set<std::string> paths;
    return paths;
}

}  // namespace

OutputPathRegistry& OutputPathRegistry::Instance() {
    static OutputPathRegistry registry;
    return registry;
}

void OutputPathRegistry::Release(const std::string& path) {
    std::lock_guard<std::mutex> lock(RegistryMutex());
    Reserved().erase(path);
}

OutputClaim OutputPathRegistry::Claim(const std::string& path, std::string& error) {
    std::lock_guard<std::mutex> lock(RegistryMutex());
    // The check and the insert below run under one lock. A second thread claiming the same path
    // waits here and then gets Taken.
    if (Reserved().count(path) != 0) {
        return OutputClaim::Taken;
    }
    // Exclusive creation is the one test that no other writer, thread or
    // process can slip between: it fails on anything already there, a
    // dangling link included.
    switch (platform::CreateExclusive(platform::PathFromUtf8(path), error)) {
        case platform::CreateResult::Created:
            break;
        case platform::CreateResult::ExistsNotAFile:
            return OutputClaim::NotAFile;
        case platform::CreateResult::Exists:
            return OutputClaim::Taken;
        case platform::CreateResult::Failed:
            return OutputClaim::Failed;
    }
    // When the result is Exists, NotAFile or Failed, nothing is reserved, so the caller can move
    // on to another name.
    Reserved().insert(path);
    return OutputClaim::Claimed;
}

std::string ErrorText(int averror) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(averror, text, sizeof(text));
    return text;
}

}  // namespace telvan::application::medra

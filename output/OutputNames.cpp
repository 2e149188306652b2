#include "OutputNames.h"

#include <cerrno>
#include <cstring>
#include <mutex>
#include <unordered_set>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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
    if (Reserved().count(path) != 0) {
        return OutputClaim::Taken;
    }
    // Exclusive creation is the one test that no other writer, thread or
    // process can slip between: it fails on anything already there, a
    // dangling link included.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
        const int code = errno;
        if (code == EEXIST) {
            struct stat info {};
            if (::lstat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode) && !S_ISLNK(info.st_mode)) {
                return OutputClaim::NotAFile;
            }
            return OutputClaim::Taken;
        }
        error = std::strerror(code);
        return OutputClaim::Failed;
    }
    ::close(fd);
    Reserved().insert(path);
    return OutputClaim::Claimed;
}

std::string ErrorText(int averror) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(averror, text, sizeof(text));
    return text;
}

}  // namespace telvan::application::medra

/*
 * Keeps the open descriptor in the opaque handle, offset by one so that null means closed, and
 * writes with pwrite so that no shared file offset moves between threads. WriteAt and the two
 * hints use the descriptor Open stored, and Close or the destructor releases it exactly once.
 */
#include "WritableFile.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

#include "PosixDescriptor.h"

namespace telvan::platform {

WritableFile::~WritableFile() {
    if (m_handle != nullptr) ::close(Descriptor(m_handle));
}

bool WritableFile::Open(const std::filesystem::path& path, std::string& error) {
    if (IsOpen()) {
        error = "already open";
        return false;
    }
    int fd;
    do {
        // O_CLOEXEC keeps the descriptor out of child processes, and an open interrupted by a
        // signal is retried rather than reported.
        fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        error = std::strerror(errno);
        return false;
    }
    m_handle = Handle(fd);
    return true;
}

bool WritableFile::WriteAt(const std::uint8_t* data, std::size_t count, std::uint64_t position,
                           std::error_code& error) {
    while (count > 0) {
        // pwrite may write fewer bytes than asked, so the loop moves data, count and position on
        // by what went out: 10 of 16 leaves 6 to write at position plus 10.
        const ssize_t put = ::pwrite(Descriptor(m_handle), data, count, static_cast<off_t>(position));
        if (put < 0) {
            if (errno == EINTR) continue;
            error.assign(errno, std::generic_category());
            return false;
        }
        if (put == 0) {  // not expected of a regular file; never loop on it
            error = std::make_error_code(std::errc::io_error);
            return false;
        }
        data += put;
        count -= static_cast<std::size_t>(put);
        position += static_cast<std::uint64_t>(put);
    }
    error.clear();
    return true;
}

// Only Linux has sync_file_range; on other systems this hint does nothing.
void WritableFile::StartWriteBack(std::uint64_t position, std::uint64_t count) {
#if defined(__linux__)
    ::sync_file_range(Descriptor(m_handle), static_cast<off_t>(position), static_cast<off_t>(count),
                      SYNC_FILE_RANGE_WRITE);
#else
    (void)position;
    (void)count;
#endif
}

void WritableFile::Forget(std::uint64_t position, std::uint64_t count) {
    // Pages still being written are left alone by the system, not waited for.
    ::posix_fadvise(Descriptor(m_handle), static_cast<off_t>(position), static_cast<off_t>(count),
                    POSIX_FADV_DONTNEED);
}

// The handle is cleared before close, so neither a second Close nor the destructor ever closes the
// same descriptor number again.
bool WritableFile::Close(std::error_code& error) {
    error.clear();
    if (m_handle == nullptr) return true;
    const int fd = Descriptor(m_handle);
    m_handle = nullptr;
    // A failed close is not retried: the descriptor is gone either way.
    if (::close(fd) != 0 && errno != EINTR) {
        error.assign(errno, std::generic_category());
        return false;
    }
    return true;
}

}  // namespace telvan::platform

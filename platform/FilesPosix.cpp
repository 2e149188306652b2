/*
 * POSIX versions of the platform file calls: positioned reads through a descriptor kept in an
 * opaque handle, exclusive creation, path checks, removal, folder creation and stdio opening.
 * Paths reach the system calls as their native narrow form. Failures come back as false, an enum
 * result or a strerror message.
 */
#include "Files.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "PosixDescriptor.h"

namespace telvan::platform {

PositionedFile::~PositionedFile() {
    if (m_handle != nullptr) ::close(Descriptor(m_handle));
}

// Opened without blocking, so that a named pipe without a writer does not
// wait for one; blocking again once it is known to be a regular file.
bool PositionedFile::Open(boost::asio::io_context&, const std::filesystem::path& path) {
    if (IsOpen()) return false;
    int fd;
    do {
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return false;
    struct stat status {};
    // flags stays -1 when fstat fails or the file is not regular (a pipe, device or folder), so
    // both refusals share the close below; otherwise O_NONBLOCK is cleared so later reads block.
    const int flags = ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) ? ::fcntl(fd, F_GETFL) : -1;
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        ::close(fd);
        return false;
    }
    // The size comes from the opened descriptor, so renaming or replacing the path afterwards does
    // not change it.
    m_size = static_cast<std::uint64_t>(status.st_size);
    m_handle = Handle(fd);
    return true;
}

std::size_t PositionedFile::ReadAt(std::uint8_t* into, std::size_t count, std::uint64_t position,
                             boost::system::error_code& error) {
    for (;;) {
        const ssize_t got = ::pread(Descriptor(m_handle), into, count, static_cast<off_t>(position));
        if (got >= 0) {
            error.clear();
            return static_cast<std::size_t>(got);
        }
        // Only EINTR retries; any other failure returns 0 with the error set, which callers tell
        // from end of file by the error.
        if (errno != EINTR) {
            error.assign(errno, boost::system::system_category());
            return 0;
        }
    }
}

CreateResult CreateExclusive(const std::filesystem::path& path, std::string& error) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
        ::close(fd);
        return CreateResult::Created;
    }
    // errno is saved before lstat can overwrite it.
    const int code = errno;
    if (code == EEXIST) {
        struct stat info {};
        // lstat looks at the entry itself: a regular file, a link or a failed lstat counts as
        // Exists.
        if (::lstat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode) && !S_ISLNK(info.st_mode)) {
            return CreateResult::ExistsNotAFile;
        }
        return CreateResult::Exists;
    }
    error = std::strerror(code);
    return CreateResult::Failed;
}

PathKind KindOfPath(const std::filesystem::path& path) {
    std::error_code error;
    const std::filesystem::file_status status = std::filesystem::status(path, error);
    switch (status.type()) {
        case std::filesystem::file_type::not_found: return PathKind::Missing;
        case std::filesystem::file_type::directory: return PathKind::Directory;
        // A failed status lookup other than a missing path yields none.
        case std::filesystem::file_type::none:
        case std::filesystem::file_type::unknown: return PathKind::Unreadable;
        default: return PathKind::Other;
    }
}

bool IsPlainFile(const std::filesystem::path& path) {
    std::error_code error;
    // Links are not followed, so a link to a regular file is not plain; errors give false.
    return std::filesystem::symlink_status(path, error).type() == std::filesystem::file_type::regular;
}

std::filesystem::path SystemPath(const std::filesystem::path& path) { return path; }

bool RemovePath(const std::filesystem::path& path) {
    std::error_code error;
    return std::filesystem::remove(path, error);
}

bool CreateDirectories(const std::filesystem::path& path, std::error_code& error) {
    error.clear();
    std::filesystem::create_directories(path, error);
    return !error;
}

std::FILE* OpenStdioFile(const std::filesystem::path& path, const char* mode) {
    return std::fopen(path.c_str(), mode);
}

}  // namespace telvan::platform

#include "AsyncFileContext.h"

#include <algorithm>
#include <cerrno>
#include <iostream>
#include <new>
#include <system_error>

#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>

// The platform's file calls live in this one block; a Windows build swaps it
// for CreateFileW (shared read) and positioned ReadFile calls.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace telvan::application::medra {

namespace native {

constexpr intptr_t kNoHandle = -1;

// Opens a regular file only and takes its size from the opened descriptor. A
// named pipe, a device or a folder is refused at once: opening a pipe without
// O_NONBLOCK would wait for a writer, and none of them has a size to read to.
intptr_t OpenForSharedReading(const std::filesystem::path& path, std::uint64_t& size) {
    int fd;
    do {
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        return kNoHandle;
    }
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(fd);
        return kNoHandle;
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        ::close(fd);
        return kNoHandle;
    }
    size = static_cast<std::uint64_t>(status.st_size);
    return static_cast<intptr_t>(fd);
}

void Close(intptr_t handle) { ::close(static_cast<int>(handle)); }

// One positioned read. Returns the bytes transferred; 0 with no error is the
// end of the file.
std::size_t ReadAt(intptr_t handle, std::uint8_t* into, std::size_t count, std::uint64_t position,
                   boost::system::error_code& error) {
    for (;;) {
        const ssize_t got = ::pread(static_cast<int>(handle), into, count,
                                    static_cast<off_t>(position));
        if (got >= 0) {
            error.clear();
            return static_cast<std::size_t>(got);
        }
        if (errno != EINTR) {
            error.assign(errno, boost::system::system_category());
            return 0;
        }
    }
}

}  // namespace native

AsyncFileContext::AsyncFileContext(boost::asio::io_context& service, std::size_t initialBufferSize)
    : m_service(service), m_handle(native::kNoHandle), m_buffer(initialBufferSize, 0) {}

AsyncFileContext::~AsyncFileContext() {
    if (m_handle != native::kNoHandle) {
        native::Close(m_handle);
    }
}

bool AsyncFileContext::IsOpen() const { return m_handle != native::kNoHandle; }

bool AsyncFileContext::Open(const std::filesystem::path& path) {
    if (IsOpen()) {
        return false;
    }
    std::uint64_t size = 0;
    const intptr_t handle = native::OpenForSharedReading(path, size);
    if (handle == native::kNoHandle) {
        return false;
    }
    m_handle = handle;
    m_path = path;
    // The size of the file opened, not of whatever the path names a moment later.
    m_fileSize = size;
    return true;
}

void AsyncFileContext::ReadAt(std::uint64_t position, std::size_t count, Completion completion) {
    m_offset = position;
    Read(count, std::move(completion));
}

void AsyncFileContext::ReadNext(std::uint64_t delta, std::size_t count, Completion completion) {
    m_offset += delta;
    Read(count, std::move(completion));
}

void AsyncFileContext::Read(std::size_t count, Completion completion) {
    if (m_buffer.size() < count) {
        std::cout << "buffer resize=" << count << std::endl;
        try {
            m_buffer.resize(count, 0);
        } catch (const std::bad_alloc&) {
            // A size the reader could not serve ends the read, not the process.
            boost::asio::post(m_service, [this, completion = std::move(completion)]() {
                Finish(boost::asio::error::no_memory, 0, completion);
            });
            return;
        }
    }
    boost::asio::post(m_service, [this, count, completion = std::move(completion)]() mutable {
        ReadPart(count, 0, std::move(completion));
    });
}

// Runs on a pool thread: one partial read, then either the next one (posted,
// so long reads share the pool) or the completion.
void AsyncFileContext::ReadPart(std::size_t count, std::size_t done, Completion completion) {
    if (done == count) {
        Finish({}, done, completion);
        return;
    }
    if (!IsOpen()) {
        Finish(boost::asio::error::bad_descriptor, done, completion);
        return;
    }
    const std::size_t want = std::min(count - done, kMaxPartialRead);
    boost::system::error_code error;
    const std::size_t got = native::ReadAt(m_handle, m_buffer.data() + done, want, m_offset + done,
                                           error);
    if (error) {
        Finish(error, done, completion);
        return;
    }
    if (got == 0) {
        Finish(boost::asio::error::eof, done, completion);
        return;
    }
    done += got;
    if (done == count) {
        Finish({}, done, completion);
        return;
    }
    boost::asio::post(m_service, [this, count, done, completion = std::move(completion)]() mutable {
        ReadPart(count, done, std::move(completion));
    });
}

void AsyncFileContext::Finish(const boost::system::error_code& error, std::size_t done,
                              const Completion& completion) {
    if (!error) {
        m_offset += done;
    }
    completion(error, done);
}

}  // namespace telvan::application::medra

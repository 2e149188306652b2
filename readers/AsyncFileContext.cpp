#include "AsyncFileContext.h"

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <cstring>
#include <iostream>
#include <new>
#include <system_error>
#include <utility>

#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>

// The platform's file calls live in this one block; a Windows build swaps it
// for CreateFileW (shared read) and positioned ReadFile calls.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "ThreadConversion.h"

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

// A read issued from the completion of the one before, on the same context
// and the same thread, is not posted: it waits here until that completion has
// returned and the loop in Run takes it. Completing it on the spot instead
// would nest one completion inside the other for every record of a file.
namespace {

struct Trampoline {
    const AsyncFileContext* context = nullptr;
    bool queued = false;
    std::size_t count = 0;
    AsyncFileContext::Completion completion;
};

// The completion loop running on this thread, if any.
thread_local Trampoline* t_running = nullptr;

}  // namespace

AsyncFileContext::AsyncFileContext(boost::asio::io_context& service, std::size_t initialBufferSize)
    : m_service(service),
      m_handle(native::kNoHandle),
      m_buffer(initialBufferSize, 0),
      m_data(m_buffer.data()) {}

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

std::vector<std::uint8_t>& AsyncFileContext::Buffer() {
    return const_cast<std::vector<std::uint8_t>&>(std::as_const(*this).Buffer());
}

const std::vector<std::uint8_t>& AsyncFileContext::Buffer() const {
    if (m_unsynced != 0) {
        std::memcpy(m_buffer.data(), m_data, m_unsynced);
        m_unsynced = 0;
        m_data = m_buffer.data();
    }
    return m_buffer;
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
    ++m_costs.reads;
    if (m_buffer.size() < count) {
        std::cout << "buffer resize=" << count << std::endl;
        try {
            // What the buffer held is given up first: the bytes of the last read
            // need not survive the next one.
            m_unsynced = 0;
            m_buffer.resize(count, 0);
            m_data = m_buffer.data();
        } catch (const std::bad_alloc&) {
            m_data = m_buffer.data();
            // A size the reader could not serve ends the read, not the process.
            ++m_costs.posts;
            boost::asio::post(m_service, CarryingThreadConversion([this, completion = std::move(completion)]() {
                Finish(boost::asio::error::no_memory, 0, completion);
            }));
            return;
        }
    }
    Trampoline* running = t_running;
    if (running != nullptr && running->context == this) {
        // Issued from this context's own completion: runs when it returns.
        assert(!running->queued && "at most one read of a context may be pending");
        running->queued = true;
        running->count = count;
        running->completion = std::move(completion);
        return;
    }
    // The first read, or one issued from elsewhere (a chain restarted by
    // another thread): the completion must still run on a pool thread.
    Post(count, 0, std::move(completion));
}

void AsyncFileContext::Post(std::size_t count, std::size_t done, Completion completion) {
    ++m_costs.posts;
    // The read works for whoever issued it: the lines its completion writes are theirs.
    boost::asio::post(m_service,
                      CarryingThreadConversion([this, count, done, completion = std::move(completion)]() mutable {
                          Run(count, done, std::move(completion));
                      }));
}

// Runs on a pool thread: carries out the read, calls its completion, and then
// carries out the read that completion issued, if it needs no file access, and
// so on. Once a completion has returned without issuing one, nothing of the
// context is touched: its owner may be gone, or may already have restarted the
// chain from another thread.
void AsyncFileContext::Run(std::size_t count, std::size_t done, Completion completion) {
    Trampoline trampoline;
    trampoline.context = this;
    struct Restore {
        Trampoline* outer;
        ~Restore() { t_running = outer; }
    } restore{t_running};
    t_running = &trampoline;

    for (std::size_t inRow = 1;; ++inRow) {
        boost::system::error_code error;
        if (count < kReadAheadBlock) {
            done = Serve(count, error);
        } else {
            // Straight into the buffer, a block's worth of partial reads per
            // turn on the pool, so a long read shares the threads.
            m_data = m_buffer.data();
            m_unsynced = 0;
            if (!IsOpen()) {
                error = boost::asio::error::bad_descriptor;
            } else {
                const std::size_t upTo = std::min(count, done + kReadAheadBlock);
                done = ReadParts(m_buffer.data(), m_offset, upTo, done, error);
                if (!error && done < count) {
                    Post(count, done, std::move(completion));
                    return;
                }
            }
        }
        Finish(error, done, completion);
        if (!trampoline.queued) {
            return;
        }
        trampoline.queued = false;
        count = trampoline.count;
        done = 0;
        completion = std::move(trampoline.completion);
        if (inRow >= kMaxReadsInARow || !ServedWithoutFileRead(count)) {
            Post(count, 0, std::move(completion));
            return;
        }
    }
}

bool AsyncFileContext::ServedWithoutFileRead(std::size_t count) const {
    if (count == 0 || !IsOpen()) {
        return true;  // completes at once
    }
    if (count >= kReadAheadBlock || m_offset < m_aheadStart) {
        return false;
    }
    const std::uint64_t skip = m_offset - m_aheadStart;
    return skip <= m_aheadLength && count <= m_aheadLength - skip;
}

// A read shorter than a block: from the read-ahead block when it holds all
// the bytes, otherwise after reading a new block from the read's offset on.
std::size_t AsyncFileContext::Serve(std::size_t count, boost::system::error_code& error) {
    m_data = m_buffer.data();
    m_unsynced = 0;
    if (count == 0) {
        return 0;
    }
    if (!IsOpen()) {
        error = boost::asio::error::bad_descriptor;
        return 0;
    }
    if (!ServedWithoutFileRead(count)) {
        if (!m_ahead) {
            try {
                m_ahead = std::make_unique_for_overwrite<std::uint8_t[]>(kReadAheadBlock);
            } catch (const std::bad_alloc&) {
                error = boost::asio::error::no_memory;
                return 0;
            }
        }
        m_aheadStart = m_offset;
        // The bytes asked for first, in the same partial reads as a read
        // straight into the buffer, so the status and the count are the same.
        m_aheadLength = ReadParts(m_ahead.get(), m_aheadStart, count, 0, error);
        if (!error) {
            // Then the rest of the block. Where the file ends or a read fails,
            // the block ends: a later read that needs those bytes meets that
            // end or that failure itself.
            boost::system::error_code ahead;
            m_aheadLength = ReadParts(m_ahead.get(), m_aheadStart, kReadAheadBlock, m_aheadLength,
                                      ahead);
        }
    }
    const std::size_t skip = static_cast<std::size_t>(m_offset - m_aheadStart);
    const std::size_t served = std::min(count, m_aheadLength - skip);
    m_data = m_ahead.get() + skip;
    m_unsynced = served;
    return served;
}

// Partial reads at position + done into into + done until count bytes are
// there, a read fails, or one transfers nothing (the end of the file).
std::size_t AsyncFileContext::ReadParts(std::uint8_t* into, std::uint64_t position,
                                        std::size_t count, std::size_t done,
                                        boost::system::error_code& error) {
    while (done < count) {
        const std::size_t want = std::min(count - done, kMaxPartialRead);
        ++m_costs.fileReads;
        const std::size_t got = native::ReadAt(m_handle, into + done, want, position + done, error);
        if (error) {
            break;
        }
        if (got == 0) {
            error = boost::asio::error::eof;
            break;
        }
        done += got;
    }
    return done;
}

void AsyncFileContext::Finish(const boost::system::error_code& error, std::size_t done,
                              const Completion& completion) {
    if (!error) {
        m_offset += done;
    }
    completion(error, done);
}

}  // namespace telvan::application::medra

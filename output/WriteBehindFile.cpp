#include "WriteBehindFile.h"

#include <algorithm>

extern "C" {
#include <libavformat/avio.h>
#include <libavutil/error.h>
#include <libavutil/mem.h>
}

#include "Files.h"
#include "ThreadConversion.h"

namespace telvan::application::medra {

std::unique_ptr<WriteBehindFile> WriteBehindFile::Open(const std::string& path, std::string& error,
                                                       std::uint64_t behindFrom) {
    std::unique_ptr<WriteBehindFile> file(new WriteBehindFile());
    file->m_behindFrom = file->m_startedTo = file->m_forgottenTo = behindFrom;
    if (!file->m_file.Open(platform::PathFromUtf8(path), error)) {
        return nullptr;
    }
    auto* buffer = static_cast<unsigned char*>(av_malloc(kBufferBytes));
    if (buffer != nullptr) {
        file->m_context = avio_alloc_context(buffer, static_cast<int>(kBufferBytes), 1, file.get(), nullptr,
                                             &WriteBehindFile::WritePacket, &WriteBehindFile::Seek);
    }
    if (file->m_context == nullptr) {
        av_free(buffer);
        error = "out of memory";
        return nullptr;
    }
    // Muxers patch their headers and write their indexes only into a file
    // they can seek in.
    file->m_context->seekable = AVIO_SEEKABLE_NORMAL;
    return file;
}

WriteBehindFile::~WriteBehindFile() {
    Close();
}

int WriteBehindFile::WritePacket(void* opaque, std::uint8_t* data, int size) {
    auto* self = static_cast<WriteBehindFile*>(opaque);
    return size <= 0 ? 0 : self->Hand(data, static_cast<std::size_t>(size));
}

std::int64_t WriteBehindFile::Seek(void* opaque, std::int64_t offset, int whence) {
    auto* self = static_cast<WriteBehindFile*>(opaque);
    std::int64_t target = -1;
    switch (whence & ~AVSEEK_FORCE) {
        case AVSEEK_SIZE:
            return static_cast<std::int64_t>(self->m_size);
        case SEEK_SET:
            target = offset;
            break;
        case SEEK_CUR:
            target = static_cast<std::int64_t>(self->m_position) + offset;
            break;
        case SEEK_END:
            target = static_cast<std::int64_t>(self->m_size) + offset;
            break;
        default:
            return AVERROR(EINVAL);
    }
    if (target < 0) {
        return AVERROR(EINVAL);
    }
    self->m_position = static_cast<std::uint64_t>(target);
    return target;
}

int WriteBehindFile::FirstFailure() const {
    return m_failure ? AVERROR(m_failure.value()) : 0;
}

int WriteBehindFile::Hand(const std::uint8_t* data, std::size_t size) {
    if (!m_thread.joinable() && m_position + size > m_behindFrom) {
        // From here on the file is written behind. Whatever comes later,
        // a patch of the file's start included, goes through the queue, so
        // the writes keep their order.
        m_thread = std::thread(CarryingThreadConversion([this] { Run(); }));
    }
    if (!m_thread.joinable()) {
        // Still small: written at once on the muxer's thread, which no other
        // thread touches the file from yet.
        if (m_failure) {
            return FirstFailure();
        }
        std::error_code error;
        if (!m_file.WriteAt(data, size, m_position, error)) {
            m_failure = error;
            return FirstFailure();
        }
        m_position += size;
        m_size = std::max(m_size, m_position);
        return static_cast<int>(size);
    }
    std::unique_lock<std::mutex> lock(m_mutex);
    m_changed.wait(lock, [this] { return m_waiting.size() < kBlocksInFlight || m_failure; });
    if (m_failure) {
        return FirstFailure();
    }
    Block block;
    block.position = m_position;
    if (!m_spare.empty()) {
        block.bytes = std::move(m_spare.back());
        m_spare.pop_back();
    }
    lock.unlock();
    // The copy is made outside the lock: the writing thread only ever
    // touches blocks in m_waiting.
    block.bytes.assign(data, data + size);
    lock.lock();
    m_waiting.push_back(std::move(block));
    m_position += size;
    m_size = std::max(m_size, m_position);
    m_changed.notify_all();
    return static_cast<int>(size);
}

void WriteBehindFile::Run() {
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        m_changed.wait(lock, [this] { return !m_waiting.empty() || m_closing; });
        if (m_waiting.empty()) {
            return;  // closing, and everything is written
        }
        m_writing = true;
        Block& block = m_waiting.front();
        lock.unlock();
        std::error_code error;
        bool written = true;
        if (!m_failure) {  // after a failure the rest is only let go
            written = m_file.WriteAt(block.bytes.data(), block.bytes.size(), block.position, error);
        }
        if (written) {
            LetGoBehind(block.position + block.bytes.size());
        }
        lock.lock();
        if (!written && !m_failure) {
            m_failure = error;
        }
        m_spare.push_back(std::move(m_waiting.front().bytes));
        m_waiting.pop_front();
        m_writing = false;
        m_changed.notify_all();
    }
}

void WriteBehindFile::LetGoBehind(std::uint64_t end) {
    // Output a long way behind the furthest write is started on its way to
    // the disk, and what was started a step earlier (on the disk by now, as
    // a rule) leaves the page cache. Nothing here waits for the disk.
    if (end < m_startedTo + 2 * kWriteBackStep) {
        return;
    }
    const std::uint64_t upTo = end - kWriteBackStep;
    m_file.StartWriteBack(m_startedTo, upTo - m_startedTo);
    m_file.Forget(m_forgottenTo, m_startedTo - m_forgottenTo);
    m_forgottenTo = m_startedTo;
    m_startedTo = upTo;
}

void WriteBehindFile::Wait(std::unique_lock<std::mutex>& lock) {
    m_changed.wait(lock, [this] { return m_waiting.empty() && !m_writing; });
}

int WriteBehindFile::Settle() {
    if (m_context == nullptr) {
        return AVERROR(EINVAL);
    }
    avio_flush(m_context);
    std::unique_lock<std::mutex> lock(m_mutex);
    Wait(lock);
    return FirstFailure();
}

int WriteBehindFile::Close() {
    if (m_context == nullptr) {
        std::lock_guard<std::mutex> lock(m_mutex);
        return FirstFailure();  // closed before
    }
    avio_flush(m_context);
    if (m_thread.joinable()) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_closing = true;
            m_changed.notify_all();
        }
        m_thread.join();
    }
    av_freep(&m_context->buffer);
    avio_context_free(&m_context);
    std::error_code closing;
    m_file.Close(closing);
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_failure && closing) {
        m_failure = closing;
    }
    return FirstFailure();
}

}  // namespace telvan::application::medra

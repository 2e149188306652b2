// The I/O context an output file's muxer writes through, in buffers of
// kBufferBytes (a muxer would otherwise write after every packet).
//
// The first kBehindFrom bytes of a file are written on the muxer's thread:
// the page cache takes them at once, and a thread of their own would only
// add a copy and a hand-off to conversions that already keep every core
// busy. Past them the file is written behind: the muxer's thread only copies
// each full buffer into a block and goes on, and a thread of this file
// writes the blocks at their positions, so the system's write (the copy into
// the page cache, the file system's block allocation, the throttling of a
// page cache full of output) runs beside the muxing instead of inside it. At
// most kBlocksInFlight blocks wait, so memory stays bounded and a slow disk
// slows the muxer down rather than filling memory. That thread also starts
// the write-back of what lies well behind and lets it leave the page cache,
// which the system would otherwise reclaim in the middle of the conversion.
//
// A failed write is kept and returned from the muxer's next write (so the
// context's error is set, as it is for a direct write) and from Close().
// Seeks only move the position of the next block: blocks are written in the
// order handed over, each at its own position, so a header patched after
// the data lands on the data's bytes as it would in a direct write.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "WritableFile.h"

struct AVIOContext;

namespace telvan::application::medra {

class WriteBehindFile {
public:
    static constexpr std::size_t kBufferBytes = 256 << 10;  // one system write per 256 KiB
    static constexpr std::size_t kBlocksInFlight = 4;
    static constexpr std::uint64_t kBehindFrom = 256ull << 20;
    // Write-back is started in steps of kWriteBackStep, one step behind the
    // furthest write, and a step later those pages leave the page cache.
    static constexpr std::uint64_t kWriteBackStep = 32ull << 20;

    // Opens `path` (emptied, created when missing); null with the reason.
    // `behindFrom` other than kBehindFrom is for tests.
    static std::unique_ptr<WriteBehindFile> Open(const std::string& path, std::string& error,
                                                 std::uint64_t behindFrom = kBehindFrom);
    // Waits for the blocks handed over and closes; failures are dropped
    // (Close() reports them).
    ~WriteBehindFile();
    WriteBehindFile(const WriteBehindFile&) = delete;
    WriteBehindFile& operator=(const WriteBehindFile&) = delete;

    // For the format context's pb; owned here.
    AVIOContext* Context() const { return m_context; }
    // Hands over the buffered bytes and waits until every byte handed over is
    // in the file, for a reader of the file. 0 or the first failure (an
    // AVERROR code).
    int Settle();
    // Settles, frees the context and closes the file: 0 or the first
    // failure. Nothing may be written after it.
    int Close();

private:
    struct Block {
        std::uint64_t position = 0;
        std::vector<std::uint8_t> bytes;
    };

    WriteBehindFile() = default;
    static int WritePacket(void* opaque, std::uint8_t* data, int size);
    static std::int64_t Seek(void* opaque, std::int64_t offset, int whence);
    int Hand(const std::uint8_t* data, std::size_t size);
    void Run();
    void LetGoBehind(std::uint64_t end);  // the writing thread only
    void Wait(std::unique_lock<std::mutex>& lock);  // until no block waits
    int FirstFailure() const;                       // under m_mutex

    platform::WritableFile m_file;
    AVIOContext* m_context = nullptr;
    std::uint64_t m_position = 0;  // of the next block; the muxer's thread only
    std::uint64_t m_size = 0;      // furthest byte handed over; the muxer's thread only
    // Bytes at the start whose write-back was started, and those let go from
    // the page cache; the writing thread only. Seeks back (header patches)
    // are tiny and left to the system.
    std::uint64_t m_behindFrom = kBehindFrom;
    std::uint64_t m_startedTo = kBehindFrom;
    std::uint64_t m_forgottenTo = kBehindFrom;

    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<Block> m_waiting;           // handed over, not yet written
    std::vector<std::vector<std::uint8_t>> m_spare;  // written blocks, for reuse
    bool m_writing = false;                // the thread holds a block
    bool m_closing = false;
    std::error_code m_failure;
    std::thread m_thread;  // started once the file passes kBehindFrom
};

}  // namespace telvan::application::medra

// One opened input file as the recording readers use it: its own handle, a
// read offset and a reusable buffer that only grows. Reads are positioned,
// of an exact byte count, carried out in partial reads on the shared I/O
// service's pool threads; the completion runs on a pool thread.
//
// Records are small and read one after the other, so reads shorter than a
// block are served from a block read ahead of them, and a read issued from
// the completion of the one before runs on the same pool thread once that
// completion has returned: a run of records costs a few system calls and
// one hop through the pool per block, not several of each per record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/system/error_code.hpp>

#include "Files.h"

namespace telvan::application::medra {

class AsyncFileContext {
public:
    // Receives the read's status (end of file is an error status) and the bytes
    // transferred; the bytes are at Data(), and at the start of Buffer().
    using Completion = std::function<void(const boost::system::error_code&, std::size_t)>;

    // No partial read transfers more than this.
    static constexpr std::size_t kMaxPartialRead = 65536;
    // Reads shorter than this are served from a block of this size read ahead
    // from where they start; longer ones go straight into the buffer.
    static constexpr std::size_t kReadAheadBlock = 1024 * 1024;
    // Reads run one after the other on a pool thread at most this many times
    // before the next one goes back through the pool, so that one file does not
    // hold a thread every job shares.
    static constexpr std::size_t kMaxReadsInARow = 1024;

    // What reading has cost so far: reads issued, tasks posted to the pool and
    // positioned reads of the file made. For tests and measurements.
    struct Costs {
        std::uint64_t reads = 0;
        std::uint64_t posts = 0;
        std::uint64_t fileReads = 0;
    };

    AsyncFileContext(boost::asio::io_context& service, std::size_t initialBufferSize);
    ~AsyncFileContext();
    AsyncFileContext(const AsyncFileContext&) = delete;
    AsyncFileContext& operator=(const AsyncFileContext&) = delete;

    // Opens an existing file for shared reading and takes its size. False on
    // any failure, and when the context is already open. When only the size
    // cannot be taken the handle stays open until destruction.
    bool Open(const std::filesystem::path& path);
    bool IsOpen() const;

    // At most one read may be pending; the next one is issued from (or after)
    // the completion of the previous one. The context must outlive the read.
    // A read issued from that completion runs once it has returned, on the
    // same pool thread; any other is posted to the pool. Reads end where the
    // file ends when they are made, whatever its size at open.
    void ReadAt(std::uint64_t position, std::size_t count, Completion completion);
    void ReadNext(std::uint64_t delta, std::size_t count, Completion completion);

    // The bytes of the last read, without copying them: valid from its
    // completion until the next read is issued.
    std::uint8_t* Data() { return m_data; }
    const std::uint8_t* Data() const { return m_data; }
    // The buffer with the bytes of the last read at its start. A read served
    // from the read-ahead block is copied there only when this is asked for.
    std::vector<std::uint8_t>& Buffer();
    const std::vector<std::uint8_t>& Buffer() const;
    std::uint64_t Offset() const { return m_offset; }
    std::uint64_t FileSize() const { return m_fileSize; }
    const std::filesystem::path& Path() const { return m_path; }
    const Costs& ReadCosts() const { return m_costs; }

private:
    void Read(std::size_t count, Completion completion);
    void Post(std::size_t count, std::size_t done, Completion completion);
    void Run(std::size_t count, std::size_t done, Completion completion);
    bool ServedWithoutFileRead(std::size_t count) const;
    std::size_t Serve(std::size_t count, boost::system::error_code& error);
    std::size_t ReadParts(std::uint8_t* into, std::uint64_t position, std::size_t count,
                          std::size_t done, boost::system::error_code& error);
    void Finish(const boost::system::error_code& error, std::size_t done,
                const Completion& completion);

    boost::asio::io_context& m_service;
    platform::PositionedFile m_file;
    std::uint64_t m_offset = 0;
    // m_buffer only grows, as large as the largest read; m_data points at the
    // last read's bytes, in m_buffer or in the read-ahead block, and the first
    // m_unsynced of them are not in m_buffer yet.
    mutable std::vector<std::uint8_t> m_buffer;
    mutable std::uint8_t* m_data;
    mutable std::size_t m_unsynced = 0;
    std::filesystem::path m_path;
    std::uint64_t m_fileSize = 0;
    // The read-ahead block: the file's bytes [m_aheadStart, m_aheadStart +
    // m_aheadLength) as they were read. Allocated on the first short read.
    std::unique_ptr<std::uint8_t[]> m_ahead;
    std::uint64_t m_aheadStart = 0;
    std::size_t m_aheadLength = 0;
    Costs m_costs;
};

}  // namespace telvan::application::medra

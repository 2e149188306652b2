// One opened input file as the recording readers use it: its own handle, a
// read offset and a reusable buffer that only grows. Reads are positioned,
// of an exact byte count, carried out in partial reads on the shared I/O
// service's pool threads; the completion runs on a pool thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/system/error_code.hpp>

namespace telvan::application::medra {

class AsyncFileContext {
public:
    // Receives the read's status (end of file is an error status) and the bytes
    // transferred; the bytes are at the start of the buffer.
    using Completion = std::function<void(const boost::system::error_code&, std::size_t)>;

    // No partial read transfers more than this.
    static constexpr std::size_t kMaxPartialRead = 65536;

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
    void ReadAt(std::uint64_t position, std::size_t count, Completion completion);
    void ReadNext(std::uint64_t delta, std::size_t count, Completion completion);

    std::vector<std::uint8_t>& Buffer() { return m_buffer; }
    const std::vector<std::uint8_t>& Buffer() const { return m_buffer; }
    std::uint64_t Offset() const { return m_offset; }
    std::uint64_t FileSize() const { return m_fileSize; }
    const std::filesystem::path& Path() const { return m_path; }

private:
    void Read(std::size_t count, Completion completion);
    void ReadPart(std::size_t count, std::size_t done, Completion completion);
    void Finish(const boost::system::error_code& error, std::size_t done,
                const Completion& completion);

    boost::asio::io_context& m_service;
    intptr_t m_handle;  // platform file handle; kNoHandle while not open
    std::uint64_t m_offset = 0;
    std::vector<std::uint8_t> m_buffer;
    std::filesystem::path m_path;
    std::uint64_t m_fileSize = 0;
};

}  // namespace telvan::application::medra

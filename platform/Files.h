// The operating system's file calls the library and the command-line program
// make, behind one small interface: every other source file is the same on
// Linux and on Windows. Paths are std::filesystem::path (made from UTF-8 with
// PathFromUtf8); on Windows they reach the wide calls, with the long-path
// prefix where a path is longer than the classic limit.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

#include <boost/asio/io_context.hpp>
#include <boost/system/error_code.hpp>

namespace telvan::platform {

// A UTF-8 string as a path, whatever the system's narrow code page.
inline std::filesystem::path PathFromUtf8(const std::string& text) {
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

// A file opened for positioned reads that others may keep reading, writing,
// renaming and deleting meanwhile. Reads are made on the calling thread (the
// shared I/O service's pool threads); on Windows the handle belongs to that
// service's I/O completion port.
class PositionedFile {
public:
    PositionedFile() = default;
    ~PositionedFile();
    PositionedFile(const PositionedFile&) = delete;
    PositionedFile& operator=(const PositionedFile&) = delete;

    // Opens an existing regular file and takes its size from the opened file.
    // A pipe, a device or a folder is refused: none of them has a size to
    // read to. False on any failure, and when already open.
    bool Open(boost::asio::io_context& service, const std::filesystem::path& path);
    bool IsOpen() const { return m_handle != nullptr; }
    std::uint64_t Size() const { return m_size; }

    // One positioned read of at most `count` bytes. Returns the bytes
    // transferred; 0 with no error is the end of the file.
    std::size_t ReadAt(std::uint8_t* into, std::size_t count, std::uint64_t position,
                       boost::system::error_code& error);

private:
    void* m_handle = nullptr;
    std::uint64_t m_size = 0;
};

// Creates `path` only if nothing is there (a dangling link included): the one
// test no other writer, thread or process can slip between.
enum class CreateResult { Created, Exists, ExistsNotAFile, Failed };
CreateResult CreateExclusive(const std::filesystem::path& path, std::string& error);

// What a path names, followed through links; Unreadable when that cannot be
// told (no permission to look, an input/output error).
enum class PathKind { Missing, Directory, Other, Unreadable };
PathKind KindOfPath(const std::filesystem::path& path);
// A regular file, not a link to one nor anything else (on Windows: neither a
// folder nor a reparse point).
bool IsPlainFile(const std::filesystem::path& path);
// The path in the form the system's calls take at any length, for the
// standard library's streams (on Windows the \\?\ form of a long path).
std::filesystem::path SystemPath(const std::filesystem::path& path);
// Removes a file or an empty folder; false when nothing was removed.
bool RemovePath(const std::filesystem::path& path);
// Makes the folder and every missing folder above it.
bool CreateDirectories(const std::filesystem::path& path, std::error_code& error);

// std::fopen for a path (binary modes only: "rb", "wb", "wbx"), shared with
// other readers, writers and deleters as files are on Linux.
std::FILE* OpenStdioFile(const std::filesystem::path& path, const char* mode);

}  // namespace telvan::platform

#include "Files.h"

#include <windows.h>
#include <fcntl.h>
#include <io.h>

#include <cerrno>

#include <memory>
#include <system_error>
#include <vector>

#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/windows/random_access_handle.hpp>

namespace telvan::platform {

namespace {

using Handle = boost::asio::windows::random_access_handle;

Handle* AsHandle(void* handle) { return static_cast<Handle*>(handle); }

// The path as the wide calls take it: absolute and with the \\?\ prefix once
// it is longer than MAX_PATH, which the calls otherwise refuse whatever the
// system's long-path setting (the prefix also turns off the rewriting of
// "." and ".." and of trailing dots, so it is given only to absolute,
// normalised paths).
std::wstring WidePath(const std::filesystem::path& path) {
    std::wstring wide = path.wstring();
    if (wide.size() < MAX_PATH || wide.rfind(LR"(\\?\)", 0) == 0) return wide;
    std::error_code error;
    std::filesystem::path absolute = std::filesystem::absolute(path, error);
    if (error) return wide;
    wide = absolute.lexically_normal().make_preferred().wstring();
    if (wide.rfind(LR"(\\)", 0) == 0) return LR"(\\?\UNC\)" + wide.substr(2);
    return LR"(\\?\)" + wide;
}

}  // namespace

PositionedFile::~PositionedFile() { delete AsHandle(m_handle); }

// Shared for reading, writing and deleting: a recording still being copied in,
// or one another program holds open, reads as it does on Linux.
bool PositionedFile::Open(boost::asio::io_context& service, const std::filesystem::path& path) {
    if (IsOpen()) return false;
    HANDLE file = ::CreateFileW(WidePath(path).c_str(), GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OVERLAPPED, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    LARGE_INTEGER size{};
    if (::GetFileType(file) != FILE_TYPE_DISK || !::GetFileSizeEx(file, &size)) {
        ::CloseHandle(file);
        return false;
    }
    // Joins the service's I/O completion port; the handle is closed with it.
    auto handle = std::make_unique<Handle>(service);
    boost::system::error_code error;
    handle->assign(file, error);
    if (error) {
        ::CloseHandle(file);
        return false;
    }
    m_size = static_cast<std::uint64_t>(size.QuadPart);
    m_handle = handle.release();
    return true;
}

// An overlapped read at the position, waited for on this thread (the pool's
// thread that carries the reading, as pread does on Linux); the end of the
// file reads as 0 bytes, as it does there.
std::size_t PositionedFile::ReadAt(std::uint8_t* into, std::size_t count, std::uint64_t position,
                             boost::system::error_code& error) {
    const std::size_t got = AsHandle(m_handle)->read_some_at(position, boost::asio::buffer(into, count), error);
    if (error == boost::asio::error::eof) {
        error.clear();
        return 0;
    }
    return got;
}

CreateResult CreateExclusive(const std::filesystem::path& path, std::string& error) {
    // Shared as Linux files are: a player may open the file while it is
    // written, and the writer may rename or remove it.
    HANDLE file = ::CreateFileW(WidePath(path).c_str(), GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
        ::CloseHandle(file);
        return CreateResult::Created;
    }
    const DWORD code = ::GetLastError();
    if (code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS) {
        const DWORD attributes = ::GetFileAttributesW(WidePath(path).c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
            return CreateResult::ExistsNotAFile;
        }
        return CreateResult::Exists;
    }
    error = std::system_category().message(static_cast<int>(code));
    return CreateResult::Failed;
}

PathKind KindOfPath(const std::filesystem::path& path) {
    const DWORD attributes = ::GetFileAttributesW(WidePath(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD code = ::GetLastError();
        return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND ? PathKind::Missing
                                                                            : PathKind::Unreadable;
    }
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? PathKind::Directory : PathKind::Other;
}

bool IsPlainFile(const std::filesystem::path& path) {
    const DWORD attributes = ::GetFileAttributesW(WidePath(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES &&
           (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE)) == 0;
}

std::filesystem::path SystemPath(const std::filesystem::path& path) { return std::filesystem::path(WidePath(path)); }

bool RemovePath(const std::filesystem::path& path) {
    const std::wstring wide = WidePath(path);
    const DWORD attributes = ::GetFileAttributesW(wide.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return false;
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? ::RemoveDirectoryW(wide.c_str()) != 0
                                                        : ::DeleteFileW(wide.c_str()) != 0;
}

// Folder by folder, from the deepest one there down, each through the wide
// call with the long-path prefix (std::filesystem's own walk stops at the
// classic path limit).
bool CreateDirectories(const std::filesystem::path& path, std::error_code& error) {
    error.clear();
    std::filesystem::path target = std::filesystem::absolute(path, error).lexically_normal();
    if (error) return false;
    if (!target.has_filename()) target = target.parent_path();
    std::vector<std::filesystem::path> missing;
    for (std::filesystem::path p = target; KindOfPath(p) == PathKind::Missing; p = p.parent_path()) {
        missing.push_back(p);
        if (p == p.parent_path()) break;
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        if (!::CreateDirectoryW(WidePath(*it).c_str(), nullptr) && ::GetLastError() != ERROR_ALREADY_EXISTS) {
            error.assign(static_cast<int>(::GetLastError()), std::system_category());
            return false;
        }
    }
    if (KindOfPath(target) != PathKind::Directory) {
        error = std::make_error_code(std::errc::not_a_directory);
        return false;
    }
    return true;
}

// Through CreateFileW, shared as Linux files are (a manifest or a hashed file
// may be opened, renamed or removed by others meanwhile; the runtime's own
// fopen refuses them the last two), then handed to the C runtime. Binary
// modes only: "b" keeps the runtime from turning "\n" into "\r\n". The
// runtime's fopen knows no "x"; CREATE_NEW is its exclusive creation.
std::FILE* OpenStdioFile(const std::filesystem::path& path, const char* mode) {
    const std::string how(mode);
    const bool write = how.find('w') != std::string::npos;
    const DWORD disposition = !write ? OPEN_EXISTING : how.find('x') != std::string::npos ? CREATE_NEW : CREATE_ALWAYS;
    HANDLE file = ::CreateFileW(WidePath(path).c_str(), write ? GENERIC_WRITE : GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, disposition,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD code = ::GetLastError();
        errno = code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS ? EEXIST
                : code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND ? ENOENT
                                                                               : EACCES;
        return nullptr;
    }
    const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(file), (write ? _O_WRONLY : _O_RDONLY) | _O_BINARY);
    if (fd < 0) {
        ::CloseHandle(file);
        return nullptr;
    }
    std::FILE* stream = ::_fdopen(fd, write ? "wb" : "rb");
    if (stream == nullptr) ::_close(fd);
    return stream;
}

}  // namespace telvan::platform

#include "WritableFile.h"

#include <windows.h>

#include "Files.h"

namespace telvan::platform {

namespace {

std::string SystemMessage(DWORD code) { return std::system_category().message(static_cast<int>(code)); }

std::error_code CodeOf(DWORD code) {
    switch (code) {
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL: return std::make_error_code(std::errc::no_space_on_device);
        case ERROR_FILE_TOO_LARGE: return std::make_error_code(std::errc::file_too_large);
        case ERROR_ACCESS_DENIED: return std::make_error_code(std::errc::permission_denied);
        default: return std::make_error_code(std::errc::io_error);
    }
}

}  // namespace

WritableFile::~WritableFile() {
    if (m_handle != nullptr) ::CloseHandle(static_cast<HANDLE>(m_handle));
}

// Shared for reading, writing and deleting, as files are on Linux: a player
// or a copy may open the file while it grows.
bool WritableFile::Open(const std::filesystem::path& path, std::string& error) {
    if (IsOpen()) {
        error = "already open";
        return false;
    }
    HANDLE file = ::CreateFileW(SystemPath(path).c_str(), GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        error = SystemMessage(::GetLastError());
        return false;
    }
    m_handle = file;
    return true;
}

bool WritableFile::WriteAt(const std::uint8_t* data, std::size_t count, std::uint64_t position,
                           std::error_code& error) {
    while (count > 0) {
        // One call writes at most 1 GiB, well inside a DWORD.
        const DWORD piece = static_cast<DWORD>(count < (1u << 30) ? count : (1u << 30));
        OVERLAPPED at{};
        at.Offset = static_cast<DWORD>(position);
        at.OffsetHigh = static_cast<DWORD>(position >> 32);
        DWORD put = 0;
        if (!::WriteFile(static_cast<HANDLE>(m_handle), data, piece, &put, &at)) {
            error = CodeOf(::GetLastError());
            return false;
        }
        if (put == 0) {
            error = std::make_error_code(std::errc::io_error);
            return false;
        }
        data += put;
        count -= put;
        position += put;
    }
    error.clear();
    return true;
}

// The system's cache manager writes a sequential file behind and lets its
// pages go on its own.
void WritableFile::StartWriteBack(std::uint64_t, std::uint64_t) {}
void WritableFile::Forget(std::uint64_t, std::uint64_t) {}

bool WritableFile::Close(std::error_code& error) {
    error.clear();
    if (m_handle == nullptr) return true;
    HANDLE file = static_cast<HANDLE>(m_handle);
    m_handle = nullptr;
    if (!::CloseHandle(file)) {
        error = CodeOf(::GetLastError());
        return false;
    }
    return true;
}

}  // namespace telvan::platform

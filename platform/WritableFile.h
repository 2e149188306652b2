// An output file written at explicit positions, from whichever thread the
// caller chooses: the write-behind of the output files hands its blocks to a
// thread of its own, so a positioned write (rather than a shared file offset)
// keeps the bytes where the muxer meant them whatever the order of seeks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>

namespace telvan::platform {

class WritableFile {
public:
    WritableFile() = default;
    ~WritableFile();  // closes without reporting: Close() reports
    WritableFile(const WritableFile&) = delete;
    WritableFile& operator=(const WritableFile&) = delete;

    // Opens `path` for writing, emptied, creating it when it is missing.
    // Others may read, rename and delete it meanwhile, as on Linux. False
    // with the system's reason.
    bool Open(const std::filesystem::path& path, std::string& error);
    bool IsOpen() const { return m_handle != nullptr; }

    // Writes all `count` bytes at `position`, or fails with the system's
    // code (a full disk, a file-size limit, an input/output error).
    bool WriteAt(const std::uint8_t* data, std::size_t count, std::uint64_t position, std::error_code& error);

    // Hints that keep a long conversion from filling the page cache with
    // output nobody reads again (nothing is reported, nothing waits):
    // StartWriteBack asks the system to start writing the range to the disk
    // now rather than when its dirty limit is reached; Forget lets it drop
    // the range's pages once they are on the disk.
    void StartWriteBack(std::uint64_t position, std::uint64_t count);
    void Forget(std::uint64_t position, std::uint64_t count);

    // Closes the file; false with the system's code when the closing itself
    // fails (some file systems report a failed write only here).
    bool Close(std::error_code& error);

private:
    void* m_handle = nullptr;
};

}  // namespace telvan::platform

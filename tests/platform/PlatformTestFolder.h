// A fresh folder for one test's files, under $TMC_TEST_OUTPUT when set and the
// system's temporary folder otherwise, removed afterwards.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace telvan::testing {

class PlatformTestFolder {
public:
    PlatformTestFolder() : m_path(PathOfThisTest()) {
        std::filesystem::remove_all(m_path);
        std::filesystem::create_directories(m_path);
    }
    static std::filesystem::path PathOfThisTest() {
        const char* root = std::getenv("TMC_TEST_OUTPUT");
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        return (root != nullptr && *root != '\0' ? std::filesystem::path(root)
                                                 : std::filesystem::temp_directory_path()) /
               "platform" / (std::string(info->test_suite_name()) + "." + info->name());
    }
    ~PlatformTestFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    const std::filesystem::path& Path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

// Bytes that differ from their neighbours, so a read from the wrong place shows.
inline std::vector<std::uint8_t> PatternBytes(std::size_t size) {
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>((i * 7 + i / 251) & 0xFF);
    return bytes;
}

inline void WriteBytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace telvan::testing

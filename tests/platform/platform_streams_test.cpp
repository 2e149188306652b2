// The C library's standard streams taken over for a library the program
// loads: each of its writes reaches the function given, on the thread that
// wrote it, and a write to another stream still reaches that stream.
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ConsoleProgram.h"
#include "PlatformTestFolder.h"
#include "StreamWriter.h"

using namespace telvan::platform;
using telvan::testing::PlatformTestFolder;

namespace {

struct Captured {
    std::mutex mutex;
    std::map<std::thread::id, std::string> byThread;
};

void Collect(void* cookie, const char* data, std::size_t size) {
    auto* captured = static_cast<Captured*>(cookie);
    std::lock_guard<std::mutex> lock(captured->mutex);
    captured->byThread[std::this_thread::get_id()].append(data, size);
}

std::string Expected(const std::string& tag) {
    return tag + " fputs\n" + tag + " fprintf 42\n" + tag + " puts\n" + tag + " fwrite\n" + tag + " fputc\n";
}

std::string ReadAll(std::FILE* file) {
    std::rewind(file);
    std::string text;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, file) != nullptr) text += buffer;
    return text;
}

TEST(PlatformStreams, LibraryWritesReachTheFunctionOnTheirThread) {
    PlatformTestFolder folder;
    const std::string path = (folder.Path() / "other.txt").string();
    std::FILE* other = std::fopen(path.c_str(), "w+b");
    ASSERT_NE(other, nullptr);
    std::FILE* const out = stdout;
    std::FILE* const err = stderr;
    Captured captured;
    std::FILE* token = RedirectStdStreams(&Collect, &captured);
    ASSERT_NE(token, nullptr);
    std::vector<std::thread::id> ids;
    std::mutex idsMutex;
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) {
        threads.emplace_back([&, i] {
            {
                std::lock_guard<std::mutex> lock(idsMutex);
                ids.push_back(std::this_thread::get_id());
            }
            for (int round = 0; round < 20; ++round) WriteThroughStandardStreams(("t" + std::to_string(i)).c_str(), other);
        });
    }
    for (std::thread& thread : threads) thread.join();
    RestoreStdStreams(token, out, err);
    ASSERT_EQ(captured.byThread.size(), 4u);
    std::map<std::string, int> tagsSeen;
    for (const auto& [id, text] : captured.byThread) {
        ASSERT_GE(text.size(), 2u);
        const std::string tag = text.substr(0, 2);
        std::string expected;
        for (int round = 0; round < 20; ++round) expected += Expected(tag);
        EXPECT_EQ(text, expected);
        ++tagsSeen[tag];
    }
    EXPECT_EQ(tagsSeen.size(), 4u);
    // The other stream got its lines, and none of them reached the function.
    const std::string file = ReadAll(other);
    std::fclose(other);
    for (int i = 0; i < 4; ++i) {
        const std::string line = "t" + std::to_string(i) + " file\n";
        std::size_t count = 0;
        for (std::size_t at = file.find(line); at != std::string::npos; at = file.find(line, at + 1)) ++count;
        EXPECT_EQ(count, 20u) << line;
    }
    // Given back: a write after restoring no longer reaches the function.
    const std::size_t before = captured.byThread.size();
    std::FILE* check = std::fopen(path.c_str(), "w+b");
    ASSERT_NE(check, nullptr);
    WriteThroughStandardStreams("after", check);
    std::fclose(check);
    EXPECT_EQ(captured.byThread.size(), before);
}

}  // namespace

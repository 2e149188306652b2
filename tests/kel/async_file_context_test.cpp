// Positioned asynchronous reads on the shared service's pool.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <vector>

#include <boost/asio/error.hpp>

#include <sys/stat.h>

#include "AsyncFileContext.h"
#include "IoServicePool.h"
#include "KelTestFiles.h"

using namespace telvan::application::medra;
using namespace std::chrono_literals;

namespace {

struct ReadResult {
    boost::system::error_code error;
    std::size_t transferred = 0;
    bool onPool = false;
};

class AsyncFileContextTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_pool = std::make_unique<IoServicePool>(4);
        m_path = telvan::testing::KelTempPath("afc.bin");
        m_bytes.resize(300000);
        for (std::size_t i = 0; i < m_bytes.size(); ++i) {
            m_bytes[i] = static_cast<std::uint8_t>((i * 7 + i / 251) & 0xFF);
        }
        std::ofstream(m_path, std::ios::binary)
            .write(reinterpret_cast<const char*>(m_bytes.data()), static_cast<std::streamsize>(m_bytes.size()));
    }
    void TearDown() override {
        m_pool.reset();
        std::filesystem::remove(m_path);
    }

    // Issues one read and waits for its completion (a time-out fails the test).
    ReadResult Read(AsyncFileContext& ctx, bool next, std::uint64_t where, std::size_t count) {
        std::promise<ReadResult> done;
        auto result = done.get_future();
        auto completion = [&](const boost::system::error_code& e, std::size_t n) {
            done.set_value({e, n, m_pool->RunsInPool()});
        };
        if (next) {
            ctx.ReadNext(where, count, completion);
        } else {
            ctx.ReadAt(where, count, completion);
        }
        if (result.wait_for(10s) != std::future_status::ready) {
            ADD_FAILURE() << "read did not complete";
            std::abort();  // the context would be destroyed under a pending read
        }
        return result.get();
    }

    std::vector<std::uint8_t> Slice(std::size_t from, std::size_t n) const {
        return {m_bytes.begin() + static_cast<std::ptrdiff_t>(from),
                m_bytes.begin() + static_cast<std::ptrdiff_t>(from + n)};
    }
    static std::vector<std::uint8_t> Head(const AsyncFileContext& ctx, std::size_t n) {
        return {ctx.Buffer().begin(), ctx.Buffer().begin() + static_cast<std::ptrdiff_t>(n)};
    }

    std::unique_ptr<IoServicePool> m_pool;
    std::string m_path;
    std::vector<std::uint8_t> m_bytes;
};

}  // namespace

TEST_F(AsyncFileContextTest, OpensAndTakesTheSize) {
    AsyncFileContext ctx(m_pool->GetService(), 1024);
    EXPECT_FALSE(ctx.IsOpen());
    EXPECT_EQ(ctx.FileSize(), 0u);
    ASSERT_TRUE(ctx.Open(m_path));
    EXPECT_TRUE(ctx.IsOpen());
    EXPECT_EQ(ctx.FileSize(), m_bytes.size());
    EXPECT_EQ(ctx.Buffer().size(), 1024u);
    EXPECT_FALSE(ctx.Open(m_path)) << "a second open of one context is refused";
    EXPECT_TRUE(ctx.IsOpen());
}

TEST_F(AsyncFileContextTest, MissingFileDoesNotOpen) {
    AsyncFileContext ctx(m_pool->GetService(), 16);
    EXPECT_FALSE(ctx.Open(m_path + ".missing"));
    EXPECT_FALSE(ctx.IsOpen());
}

// Only a regular file opens: a named pipe with no writer, a folder and a device
// are refused at once instead of blocking the open or reading for ever.
TEST_F(AsyncFileContextTest, NonRegularFilesDoNotOpen) {
    const std::string fifo = m_path + ".fifo";
    std::filesystem::remove(fifo);
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string folder = m_path + ".dir";
    std::filesystem::create_directories(folder);
    for (const std::string& path : {fifo, folder, std::string("/dev/null")}) {
        AsyncFileContext ctx(m_pool->GetService(), 1024);
        // An open that blocked on the pipe would never return: run it aside.
        auto opened = std::async(std::launch::async, [&] { return ctx.Open(path); });
        ASSERT_EQ(opened.wait_for(10s), std::future_status::ready) << path << " blocked the open";
        EXPECT_FALSE(opened.get()) << path;
        EXPECT_FALSE(ctx.IsOpen()) << path;
        EXPECT_EQ(ctx.FileSize(), 0u) << path;
    }
    std::filesystem::remove(fifo);
    std::filesystem::remove(folder);
}

TEST_F(AsyncFileContextTest, SeveralContextsShareAFile) {
    AsyncFileContext a(m_pool->GetService(), 64);
    AsyncFileContext b(m_pool->GetService(), 64);
    ASSERT_TRUE(a.Open(m_path));
    ASSERT_TRUE(b.Open(m_path));
    ASSERT_FALSE(Read(a, false, 100, 10).error);
    ASSERT_FALSE(Read(b, false, 5000, 10).error);
    EXPECT_EQ(Head(a, 10), Slice(100, 10));
    EXPECT_EQ(Head(b, 10), Slice(5000, 10));
}

TEST_F(AsyncFileContextTest, SmallReadKeepsTheBufferAndPrintsNothing) {
    AsyncFileContext ctx(m_pool->GetService(), 1024);
    ASSERT_TRUE(ctx.Open(m_path));
    ::testing::internal::CaptureStdout();
    const auto r = Read(ctx, false, m_bytes.size() - 14, 14);
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_FALSE(r.error);
    EXPECT_EQ(r.transferred, 14u);
    EXPECT_TRUE(r.onPool) << "completions run on a pool thread";
    EXPECT_EQ(out, "");
    EXPECT_EQ(ctx.Buffer().size(), 1024u);
    EXPECT_EQ(Head(ctx, 14), Slice(m_bytes.size() - 14, 14));
    EXPECT_EQ(ctx.Offset(), m_bytes.size());
}

TEST_F(AsyncFileContextTest, LargeReadGrowsTheBufferOnce) {
    AsyncFileContext ctx(m_pool->GetService(), 102400);
    ASSERT_TRUE(ctx.Open(m_path));
    ::testing::internal::CaptureStdout();
    const auto first = Read(ctx, false, 0, 200000);
    const auto second = Read(ctx, false, 1000, 150000);
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "buffer resize=200000\n");
    ASSERT_FALSE(first.error);
    ASSERT_FALSE(second.error);
    EXPECT_EQ(first.transferred, 200000u);
    EXPECT_EQ(second.transferred, 150000u);
    EXPECT_EQ(ctx.Buffer().size(), 200000u);
    EXPECT_EQ(Head(ctx, 150000), Slice(1000, 150000));
}

TEST_F(AsyncFileContextTest, ReadNextContinuesWhereTheLastReadEnded) {
    AsyncFileContext ctx(m_pool->GetService(), 128);
    ASSERT_TRUE(ctx.Open(m_path));
    ASSERT_FALSE(Read(ctx, false, 70000, 53).error);
    ASSERT_FALSE(Read(ctx, true, 0, 53).error);
    EXPECT_EQ(Head(ctx, 53), Slice(70053, 53));
    ASSERT_FALSE(Read(ctx, true, 10, 20).error);  // delta moves the offset first
    EXPECT_EQ(Head(ctx, 20), Slice(70116, 20));
    EXPECT_EQ(ctx.Offset(), 70136u);
}

TEST_F(AsyncFileContextTest, ReadPastTheEndReportsEndOfFileAndKeepsTheOffset) {
    AsyncFileContext ctx(m_pool->GetService(), 128);
    ASSERT_TRUE(ctx.Open(m_path));
    const std::uint64_t start = m_bytes.size() - 100000;  // spans two partial reads
    const auto r = Read(ctx, false, start, 150000);
    EXPECT_EQ(r.error, boost::asio::error::eof);
    EXPECT_EQ(r.transferred, 100000u);
    EXPECT_EQ(ctx.Offset(), start);
    EXPECT_EQ(Head(ctx, 100000), Slice(static_cast<std::size_t>(start), 100000));
    const auto beyond = Read(ctx, false, m_bytes.size() + 10, 5);
    EXPECT_EQ(beyond.error, boost::asio::error::eof);
    EXPECT_EQ(beyond.transferred, 0u);
}

TEST_F(AsyncFileContextTest, ZeroCountCompletesAtOnce) {
    AsyncFileContext ctx(m_pool->GetService(), 8);
    ASSERT_TRUE(ctx.Open(m_path));
    const auto r = Read(ctx, false, 42, 0);
    EXPECT_FALSE(r.error);
    EXPECT_EQ(r.transferred, 0u);
    EXPECT_TRUE(r.onPool);
    EXPECT_EQ(ctx.Offset(), 42u);
}

TEST_F(AsyncFileContextTest, ReadOnAContextThatIsNotOpenFails) {
    AsyncFileContext ctx(m_pool->GetService(), 8);
    const auto r = Read(ctx, false, 0, 4);
    EXPECT_TRUE(r.error);
    EXPECT_EQ(r.transferred, 0u);
}

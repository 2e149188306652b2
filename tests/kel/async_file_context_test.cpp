// Positioned asynchronous reads on the shared service's pool.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "AsyncFileContext.h"
#include "IoServicePool.h"
#include "KelTestFiles.h"
#include "ThreadConversion.h"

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
        WriteFile(300000);
    }
    // Replaces the file with one of size bytes that differ from their neighbours.
    void WriteFile(std::size_t size) {
        m_bytes.resize(size);
        for (std::size_t i = 0; i < m_bytes.size(); ++i) {
            m_bytes[i] = static_cast<std::uint8_t>((i * 7 + i / 251) & 0xFF);
        }
        std::ofstream(m_path, std::ios::binary | std::ios::trunc)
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

// ---- read-ahead ---------------------------------------------------------------

namespace {

constexpr std::size_t kBlock = AsyncFileContext::kReadAheadBlock;

// One read of a case: ReadAt(where, count), or ReadNext(where as the delta, count).
struct ReadStep {
    bool next;
    std::uint64_t where;
    std::size_t count;
};

struct ReadAheadCase {
    const char* name;
    std::vector<ReadStep> steps;
};

ReadStep At(std::uint64_t position, std::size_t count) { return {false, position, count}; }
ReadStep Next(std::uint64_t delta, std::size_t count) { return {true, delta, count}; }

// The file used by the cases: two blocks and a bit.
constexpr std::size_t kCaseFileSize = 2 * kBlock + 300000;

}  // namespace

// Each read, whether served from the block read ahead, from a new block or
// straight from the file, completes on a pool thread with what a read straight
// from the file gives: every byte that exists up to count, the end-of-file
// status when fewer, and the offset moved only on success.
TEST_F(AsyncFileContextTest, ReadsGiveWhatTheFileHoldsWhereverTheyAreServedFrom) {
    constexpr std::uint64_t S = kCaseFileSize;
    const std::vector<ReadAheadCase> cases = {
        {"inside the block",
         {At(0, 53), Next(0, 40000), Next(0, 53), Next(0, 70000), At(500, 10), Next(3, 1)}},
        {"straddling the block's end", {At(0, 53), At(kBlock - 20, 100), Next(0, 53), At(kBlock - 30, 60)}},
        {"past the end of the file",
         {At(S - 10, 53), At(S, 5), At(S + 100, 1), At(S - 200000, 150000), Next(0, 100000), Next(0, 10)}},
        {"backwards", {At(2 * kBlock, 53), At(2 * kBlock - 100, 53), At(100, 53), Next(0, 1000)}},
        {"larger than the block",
         {At(10, kBlock + 5), Next(0, 53), At(S - kBlock, kBlock + 10), At(0, kBlock), Next(0, 53)}},
        {"zero bytes", {At(42, 0), Next(7, 0), Next(0, 53), Next(S, 0), Next(0, 1)}},
        {"a payload passed over", {At(0, 53), Next(40000, 0), Next(0, 53), Next(kBlock, 0), Next(0, 53)}},
    };
    WriteFile(kCaseFileSize);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AsyncFileContext ctx(m_pool->GetService(), 128);
        ASSERT_TRUE(ctx.Open(m_path));
        std::uint64_t offset = 0;
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            SCOPED_TRACE("read " + std::to_string(i));
            const ReadStep& step = c.steps[i];
            const std::uint64_t at = step.next ? offset + step.where : step.where;
            const std::size_t exists = at >= S ? 0 : static_cast<std::size_t>(std::min<std::uint64_t>(step.count, S - at));
            ::testing::internal::CaptureStdout();  // growing the buffer is announced; not looked at here
            const auto r = Read(ctx, step.next, step.where, step.count);
            ::testing::internal::GetCapturedStdout();
            EXPECT_TRUE(r.onPool);
            EXPECT_EQ(r.transferred, exists);
            if (exists < step.count) {
                EXPECT_EQ(r.error, boost::asio::error::eof);
                EXPECT_EQ(ctx.Offset(), at) << "a failed read leaves the offset where it began";
            } else {
                EXPECT_FALSE(r.error) << r.error.message();
                EXPECT_EQ(ctx.Offset(), at + step.count);
            }
            offset = ctx.Offset();
            if (exists > 0) {
                const auto want = Slice(static_cast<std::size_t>(at), exists);
                EXPECT_EQ(std::vector<std::uint8_t>(ctx.Data(), ctx.Data() + exists), want) << "Data()";
                EXPECT_EQ(Head(ctx, exists), want) << "Buffer()";
                EXPECT_EQ(std::vector<std::uint8_t>(ctx.Data(), ctx.Data() + exists), want)
                    << "Data() after Buffer()";
                EXPECT_GE(ctx.Buffer().size(), step.count);
            }
        }
    }
}

// The size taken at open is not what reads go by: once the file has shrunk, a
// read beyond what is left ends with what is left, whether it is short or
// long. Bytes read ahead before the change are served as they were read, as if
// the read had come a moment earlier.
TEST_F(AsyncFileContextTest, AFileCutShortAfterOpenEndsReadsWhereItNowEnds) {
    WriteFile(2 * kBlock + 1000);
    AsyncFileContext ctx(m_pool->GetService(), 128);
    ASSERT_TRUE(ctx.Open(m_path));
    ASSERT_FALSE(Read(ctx, false, 0, 53).error);  // reads the first block ahead
    std::filesystem::resize_file(m_path, kBlock + 100);
    EXPECT_EQ(ctx.FileSize(), 2 * kBlock + 1000);

    const auto early = Read(ctx, false, 5000, 53);
    EXPECT_FALSE(early.error);
    EXPECT_EQ(Head(ctx, 53), Slice(5000, 53));

    const auto inside = Read(ctx, false, kBlock - 50, 53);  // past the block: read anew
    EXPECT_FALSE(inside.error);
    EXPECT_EQ(Head(ctx, 53), Slice(kBlock - 50, 53));

    const auto straddling = Read(ctx, false, kBlock + 90, 53);
    EXPECT_EQ(straddling.error, boost::asio::error::eof);
    EXPECT_EQ(straddling.transferred, 10u);
    EXPECT_EQ(ctx.Offset(), kBlock + 90);
    EXPECT_EQ(Head(ctx, 10), Slice(kBlock + 90, 10));

    ::testing::internal::CaptureStdout();
    const auto longer = Read(ctx, false, kBlock, kBlock + 10);
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(longer.error, boost::asio::error::eof);
    EXPECT_EQ(longer.transferred, 100u);
    EXPECT_EQ(ctx.Offset(), kBlock);

    const auto beyond = Read(ctx, false, kBlock + 100, 1);
    EXPECT_EQ(beyond.error, boost::asio::error::eof);
    EXPECT_EQ(beyond.transferred, 0u);
}

// A read that fails part way reports the failure and the bytes before it, as a
// read straight from the file does, whatever its size; a failure met only while
// reading ahead is no failure of the read that caused it. The failing "file" is
// this process's memory: a page of a file mapped past that file's end cannot
// be read.
TEST_F(AsyncFileContextTest, AReadErrorIsReportedWithTheBytesBeforeIt) {
    const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    WriteFile(page);
    const int fd = ::open(m_path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    void* mapped = ::mmap(nullptr, 2 * page, PROT_READ, MAP_SHARED, fd, 0);
    ::close(fd);
    ASSERT_NE(mapped, MAP_FAILED);
    const auto base = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(mapped));

    AsyncFileContext ctx(m_pool->GetService(), 128);
    ASSERT_TRUE(ctx.Open("/proc/self/mem"));
    const auto whole = Read(ctx, false, base, 53);
    EXPECT_FALSE(whole.error) << whole.error.message();
    EXPECT_EQ(whole.transferred, 53u);
    EXPECT_EQ(Head(ctx, 53), Slice(0, 53));
    EXPECT_FALSE(Read(ctx, true, 0, 100).error);
    EXPECT_EQ(Head(ctx, 100), Slice(53, 100));

    ::testing::internal::CaptureStdout();
    for (const std::size_t count : {std::size_t{53}, kBlock + 10}) {
        SCOPED_TRACE(count);
        const auto cut = Read(ctx, false, base + page - 10, count);
        EXPECT_TRUE(cut.error);
        EXPECT_NE(cut.error, boost::asio::error::eof);
        EXPECT_EQ(cut.error.value(), EIO);
        EXPECT_EQ(cut.transferred, 10u);
        EXPECT_EQ(ctx.Offset(), base + page - 10);
        EXPECT_EQ(Head(ctx, 10), Slice(page - 10, 10));
        const auto none = Read(ctx, false, base + page, count);
        EXPECT_EQ(none.error.value(), EIO);
        EXPECT_EQ(none.transferred, 0u);
        EXPECT_EQ(ctx.Offset(), base + page);
    }
    ::testing::internal::GetCapturedStdout();
    ::munmap(mapped, 2 * page);
}

namespace {

thread_local int t_completionDepth = 0;

struct ChainResult {
    std::size_t reads = 0;
    std::size_t wrong = 0;   // status, count, offset or bytes not those of the file
    std::size_t offPool = 0;
    int deepest = 0;         // completions running inside one another on a thread
    std::uint64_t end = 0;
    std::size_t foreignMark = 0;  // completions not marked as the chain's conversion
};

// A walk that read every record right, each completion on the pool and none
// inside another, up to the last 400 bytes of a file of `fileSize` bytes.
void ExpectWholeFileReadOnThePool(const ChainResult& r, std::size_t minReads, std::size_t fileSize) {
    EXPECT_GT(r.reads, minReads);
    EXPECT_EQ(r.wrong, 0u);
    EXPECT_EQ(r.offPool, 0u);
    EXPECT_EQ(r.deepest, 1);
    EXPECT_GT(r.end + 400, fileSize);
}

// Walks a file from its start as a recorder reader walks records: a 53-byte
// header, then a payload of up to 400 bytes, each read issued after the one
// before has completed, until the file has no room for the next. Who issues
// the next read is chosen per read: the completion itself, a task on the pool
// (a chain that waited for room), or the test's thread (a resumed chain).
class ReadChain {
public:
    enum Issuer { kCompletion, kPool, kCaller };

    ReadChain(AsyncFileContext& ctx, IoServicePool& pool, const std::vector<std::uint8_t>& bytes,
              std::function<Issuer(std::size_t)> issuer, ConversionMark mark = nullptr)
        : m_ctx(ctx), m_pool(pool), m_bytes(bytes), m_issuer(std::move(issuer)), m_mark(std::move(mark)) {}

    // The caller's thread works for the chain's conversion, as a job's Start does.
    ChainResult Walk() {
        ThreadConversionScope working(m_mark);
        IssueNext();
        std::unique_lock lock(m_mutex);
        for (;;) {
            if (!m_changed.wait_for(lock, 30s, [&] { return m_done || m_callerTurn; })) {
                ADD_FAILURE() << "the chain stalled after " << m_result.reads << " reads";
                std::abort();  // the context would be destroyed under a pending read
            }
            if (m_done) {
                return m_result;
            }
            m_callerTurn = false;
            lock.unlock();
            IssueNext();
            lock.lock();
        }
    }

private:
    std::size_t NextCount() const { return m_result.reads % 2 == 0 ? 53 : (m_result.reads * 37) % 400; }

    void IssueNext() {
        m_from = m_ctx.Offset();
        m_count = NextCount();
        m_ctx.ReadNext(0, m_count, [this](const boost::system::error_code& e, std::size_t n) { OnRead(e, n); });
    }

    void OnRead(const boost::system::error_code& error, std::size_t transferred) {
        ++t_completionDepth;
        m_result.deepest = std::max(m_result.deepest, t_completionDepth);
        m_result.offPool += m_pool.RunsInPool() ? 0 : 1;
        m_result.foreignMark += ThreadConversion() == m_mark ? 0 : 1;
        if (error || transferred != m_count || m_ctx.Offset() != m_from + m_count ||
            (m_count > 0 && std::memcmp(m_ctx.Data(), m_bytes.data() + m_from, m_count) != 0)) {
            ++m_result.wrong;
        }
        ++m_result.reads;
        if (error || m_ctx.Offset() + NextCount() > m_bytes.size()) {
            m_result.end = m_ctx.Offset();
            std::lock_guard lock(m_mutex);
            m_done = true;
            m_changed.notify_all();
        } else {
            // Once the next read is issued, nothing of the chain is touched here.
            switch (m_issuer(m_result.reads)) {
                case kCompletion:
                    IssueNext();
                    break;
                case kPool:
                    // As the writer hands a waiting reader its room.
                    boost::asio::post(m_pool.GetService(), CarryingThreadConversion([this] { IssueNext(); }));
                    break;
                case kCaller: {
                    std::lock_guard lock(m_mutex);
                    m_callerTurn = true;
                    m_changed.notify_all();
                    break;
                }
            }
        }
        --t_completionDepth;
    }

    AsyncFileContext& m_ctx;
    IoServicePool& m_pool;
    const std::vector<std::uint8_t>& m_bytes;
    std::function<Issuer(std::size_t)> m_issuer;
    ConversionMark m_mark;
    std::uint64_t m_from = 0;
    std::size_t m_count = 0;
    ChainResult m_result;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_done = false;
    bool m_callerTurn = false;
};

}  // namespace

// Tens of thousands of short reads, each issued from the completion of the one
// before: none runs inside another (the stack does not grow with the file),
// all complete on the pool, and the file is read a block at a time with one
// hop through the pool per block and per run of reads in a row.
TEST_F(AsyncFileContextTest, ReadsIssuedFromCompletionsNeitherNestNorHopEachTime) {
    WriteFile(kCaseFileSize);
    AsyncFileContext ctx(m_pool->GetService(), 128);
    ASSERT_TRUE(ctx.Open(m_path));
    ::testing::internal::CaptureStdout();
    const ChainResult r = ReadChain(ctx, *m_pool, m_bytes, [](std::size_t) { return ReadChain::kCompletion; }).Walk();
    ::testing::internal::GetCapturedStdout();
    ExpectWholeFileReadOnThePool(r, 10000u, m_bytes.size());
    const auto& costs = ctx.ReadCosts();
    EXPECT_EQ(costs.reads, r.reads);
    // Three blocks cover the file: the first read and each new block are
    // posted, and so is every read after a run of kMaxReadsInARow.
    EXPECT_LE(costs.posts, 3 + r.reads / AsyncFileContext::kMaxReadsInARow);
    // Per block: the bytes asked for, the rest in whole parts, and the read
    // that finds the end of the file.
    EXPECT_LE(costs.fileReads, 3 * (kBlock / AsyncFileContext::kMaxPartialRead + 2));
}

// A chain that waits and is taken up again by another pool thread or by the
// caller's thread (as a reader waiting for room, or paused and resumed, is)
// goes on reading where it stopped, one read at a time.
TEST_F(AsyncFileContextTest, AChainTakenUpByAnotherThreadGoesOn) {
    AsyncFileContext ctx(m_pool->GetService(), 128);
    ASSERT_TRUE(ctx.Open(m_path));
    ::testing::internal::CaptureStdout();
    const ChainResult r = ReadChain(ctx, *m_pool, m_bytes, [](std::size_t i) {
                              return i % 50 == 0 ? ReadChain::kCaller
                                     : i % 7 == 0 ? ReadChain::kPool
                                                  : ReadChain::kCompletion;
                          }).Walk();
    ::testing::internal::GetCapturedStdout();
    ExpectWholeFileReadOnThePool(r, 2000u, m_bytes.size());
    EXPECT_GE(ctx.ReadCosts().posts, r.reads / 7);
}

// Two files read at once on the shared pool, as two conversions read: every
// completion runs marked as the conversion that issued the read, whichever
// pool thread it lands on and whoever issued it (the completion before, a
// task handed over, the caller's thread), and a pool thread keeps no mark
// once it has left that work.
TEST_F(AsyncFileContextTest, EachReadRunsForTheConversionThatIssuedIt) {
    const auto issuer = [](std::size_t i) {
        return i % 50 == 0 ? ReadChain::kCaller : i % 7 == 0 ? ReadChain::kPool : ReadChain::kCompletion;
    };
    const auto front = std::make_shared<const std::string>("front.kel");
    const auto back = std::make_shared<const std::string>("back.kel");
    AsyncFileContext frontFile(m_pool->GetService(), 128);
    AsyncFileContext backFile(m_pool->GetService(), 128);
    ASSERT_TRUE(frontFile.Open(m_path));
    ASSERT_TRUE(backFile.Open(m_path));
    ::testing::internal::CaptureStdout();
    auto backRead = std::async(std::launch::async, [&] {
        return ReadChain(backFile, *m_pool, m_bytes, issuer, back).Walk();
    });
    const ChainResult frontResult = ReadChain(frontFile, *m_pool, m_bytes, issuer, front).Walk();
    const ChainResult backResult = backRead.get();
    ::testing::internal::GetCapturedStdout();
    for (const ChainResult* r : {&frontResult, &backResult}) {
        ExpectWholeFileReadOnThePool(*r, 2000u, m_bytes.size());
        EXPECT_EQ(r->foreignMark, 0u);
    }

    // Tasks posted by a thread that works for no conversion find none on any
    // pool thread, though each of them has just worked for one.
    constexpr int kTasks = 64;
    std::mutex mutex;
    std::condition_variable done;
    int ran = 0;
    int marked = 0;
    EXPECT_EQ(ThreadConversion(), nullptr);
    for (int i = 0; i < kTasks; ++i) {
        boost::asio::post(m_pool->GetService(), [&] {
            std::lock_guard lock(mutex);
            marked += ThreadConversion() ? 1 : 0;
            ++ran;
            done.notify_all();
        });
    }
    std::unique_lock lock(mutex);
    ASSERT_TRUE(done.wait_for(lock, 30s, [&] { return ran == kTasks; }));
    EXPECT_EQ(marked, 0);
}

// The recording readers' file context over the platform's reads: positioned
// reads on the shared I/O service's threads, whatever the file's name, with
// the end of the file reported as an error status and the bytes before it.
#include <chrono>
#include <future>
#include <memory>

#include <boost/asio/error.hpp>
#include <gtest/gtest.h>

#include "AsyncFileContext.h"
#include "Files.h"
#include "IoServicePool.h"
#include "PlatformTestFolder.h"

using namespace telvan::application::medra;
using namespace std::chrono_literals;
using telvan::testing::PatternBytes;
using telvan::testing::PlatformTestFolder;
using telvan::testing::WriteBytes;

namespace {

struct Done {
    boost::system::error_code error;
    std::size_t transferred = 0;
    bool onPool = false;
    std::vector<std::uint8_t> bytes;
};

struct Case {
    const char* what;
    std::uint64_t position;
    std::size_t count;
};

class PlatformReadsTest : public ::testing::TestWithParam<Case> {
protected:
    Done Read(AsyncFileContext& context, std::uint64_t position, std::size_t count) {
        std::promise<Done> done;
        auto result = done.get_future();
        context.ReadAt(position, count, [&](const boost::system::error_code& error, std::size_t n) {
            done.set_value({error, n, m_pool.RunsInPool(),
                            std::vector<std::uint8_t>(context.Data(), context.Data() + n)});
        });
        // Only a read that never completes waits this long.
        if (result.wait_for(60s) != std::future_status::ready) {
            ADD_FAILURE() << "read did not complete";
            std::abort();  // the context would be destroyed under a pending read
        }
        return result.get();
    }

    IoServicePool m_pool{2};
};

// A name in several scripts, 2.5 MiB: reads served from the read-ahead block,
// straight into the buffer across several partial reads, and past the end.
TEST_P(PlatformReadsTest, ReadsWhatTheFileHolds) {
    PlatformTestFolder folder;
    const std::string name = "\xD0\xB7\xD0\xB0\xD0\xBF\xD0\xB8\xD1\x81\xD1\x8C \xE9\x8C\xB2\xE7\x94\xBB.kel";
    const std::filesystem::path path = folder.Path() / telvan::platform::PathFromUtf8(name);
    const auto bytes = PatternBytes(2621440);
    WriteBytes(path, bytes);

    AsyncFileContext context(m_pool.GetService(), 4096);
    ASSERT_TRUE(context.Open(path));
    EXPECT_EQ(context.FileSize(), bytes.size());

    const Case c = GetParam();
    const Done done = Read(context, c.position, c.count);
    const std::size_t available =
        c.position >= bytes.size() ? 0 : std::min<std::size_t>(c.count, bytes.size() - c.position);
    EXPECT_TRUE(done.onPool);
    EXPECT_EQ(done.transferred, available);
    if (available < c.count) {
        EXPECT_EQ(done.error, boost::asio::error::eof) << done.error.message();
    } else {
        EXPECT_FALSE(done.error) << done.error.message();
    }
    ASSERT_EQ(done.bytes.size(), available);
    EXPECT_TRUE(std::equal(done.bytes.begin(), done.bytes.end(),
                           bytes.begin() + static_cast<std::ptrdiff_t>(std::min<std::uint64_t>(c.position, bytes.size()))));
}

INSTANTIATE_TEST_SUITE_P(
    Reads, PlatformReadsTest,
    ::testing::Values(Case{"small", 12345, 100}, Case{"acrossPartialReads", 65000, 70000},
                      Case{"largerThanABlock", 100, 2000000}, Case{"upToTheEnd", 2621440 - 5000, 5000},
                      Case{"pastTheEnd", 2621440 - 5000, 9000}, Case{"largePastTheEnd", 1000000, 2000000},
                      Case{"atTheEnd", 2621440, 10}, Case{"beyondTheEnd", 3000000, 10}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.what); });

}  // namespace

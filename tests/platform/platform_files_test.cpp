// The file calls of the platform layer: names in any script, paths past the
// classic Windows limit, files other programs hold open, exclusive creation
// and binary writes.
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "Files.h"
#include "PlatformTestFolder.h"

using namespace telvan::platform;
using telvan::testing::PatternBytes;
using telvan::testing::PlatformTestFolder;
using telvan::testing::WriteBytes;

namespace {

// A UTF-8 name with Latin, Cyrillic, CJK and a character beyond the BMP.
const std::string kUtf8Name = "Aufnahme \xC3\xBC\xC3\x9F \xD0\xBA\xD0\xB0\xD0\xBC\xD0\xB5\xD1\x80\xD0\xB0 "
                              "\xE5\xA4\x9C \xF0\x9F\x8E\xA5.bin";

// Copies the char8_t bytes of u8string into a std::string so they compare byte for byte with the
// UTF-8 literal.
std::string Utf8Text(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

// A folder inside `base` whose absolute path is longer than `length`.
std::filesystem::path LongFolder(const std::filesystem::path& base, std::size_t length) {
    std::filesystem::path folder = base;
    // Each segment adds 51 characters with its separator (52 once i reaches 10); e.g. a
    // 100-character base with length 300 takes four segments and ends at 304, the first size above
    // 300.
    for (int i = 0; folder.native().size() <= length; ++i) {
        folder /= "segment-" + std::to_string(i) + "-" + std::string(40, 'x');
    }
    return folder;
}

TEST(PlatformFiles, Utf8TextBecomesThePathItNames) {
    // The round trip gives back the same bytes, and filename() equals the whole path, so the name
    // does not split into several components.
    EXPECT_EQ(Utf8Text(PathFromUtf8(kUtf8Name)), kUtf8Name);
    EXPECT_EQ(PathFromUtf8(kUtf8Name).filename(), PathFromUtf8(kUtf8Name));
}

TEST(PlatformFiles, ReadsAFileWhoseNameIsNotAscii) {
    PlatformTestFolder folder;
    const std::filesystem::path path = folder.Path() / PathFromUtf8(kUtf8Name);
    const auto bytes = PatternBytes(70000);
    WriteBytes(path, bytes);

    boost::asio::io_context service;
    PositionedFile file;
    // Reopened through Utf8Text and PathFromUtf8, so the folder's path goes through the UTF-8
    // conversion as well as the name.
    ASSERT_TRUE(file.Open(service, PathFromUtf8(Utf8Text(path))));
    EXPECT_EQ(file.Size(), bytes.size());
    std::vector<std::uint8_t> got(100);
    boost::system::error_code error;
    // Reads the 100 bytes from 65500 to 65600, which cross offset 65536, from the 70000-byte file.
    ASSERT_EQ(file.ReadAt(got.data(), got.size(), 65500, error), got.size());
    EXPECT_FALSE(error);
    EXPECT_EQ(got, std::vector<std::uint8_t>(bytes.begin() + 65500, bytes.begin() + 65600));
}

TEST(PlatformFiles, ReadsEndAtTheEndOfTheFile) {
    PlatformTestFolder folder;
    const std::filesystem::path path = folder.Path() / "short.bin";
    const auto bytes = PatternBytes(1000);
    WriteBytes(path, bytes);

    boost::asio::io_context service;
    PositionedFile file;
    ASSERT_TRUE(file.Open(service, path));
    std::vector<std::uint8_t> got(64);
    boost::system::error_code error;
    // Of 64 bytes asked at 980, only the 20 up to the 1000-byte end come back; reads at or past
    // the end give 0 with no error, so the end shows as a short count, not a failure.
    EXPECT_EQ(file.ReadAt(got.data(), got.size(), 980, error), 20u);
    EXPECT_FALSE(error);
    EXPECT_EQ(file.ReadAt(got.data(), got.size(), 1000, error), 0u);
    EXPECT_FALSE(error) << error.message();
    EXPECT_EQ(file.ReadAt(got.data(), got.size(), 5000, error), 0u);
    EXPECT_FALSE(error) << error.message();
}

TEST(PlatformFiles, OpensOnlyExistingRegularFilesAndOnlyOnce) {
    PlatformTestFolder folder;
    boost::asio::io_context service;
    PositionedFile missing;
    // Open fails on a missing file and on a folder, and the object stays closed.
    EXPECT_FALSE(missing.Open(service, folder.Path() / "missing.bin"));
    EXPECT_FALSE(missing.IsOpen());
    PositionedFile directory;
    EXPECT_FALSE(directory.Open(service, folder.Path()));

    WriteBytes(folder.Path() / "a.bin", PatternBytes(10));
    PositionedFile file;
    ASSERT_TRUE(file.Open(service, folder.Path() / "a.bin"));
    // A second Open on an object that is already open fails and leaves the first file open.
    EXPECT_FALSE(file.Open(service, folder.Path() / "a.bin"));
    EXPECT_TRUE(file.IsOpen());
}

// A recording still being copied in is open for writing elsewhere: it reads,
// and the writer may go on, rename it and remove it meanwhile.
TEST(PlatformFiles, AFileOpenForWritingElsewhereReadsAndStaysTheWritersToRemove) {
    PlatformTestFolder folder;
    const std::filesystem::path path = folder.Path() / "growing.bin";
    std::FILE* writer = OpenStdioFile(path, "wb");
    ASSERT_NE(writer, nullptr);
    const auto bytes = PatternBytes(4096);
    ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), writer), bytes.size());
    // Flushed so the first 4096 bytes are in the file before the reader opens and takes its size.
    ASSERT_EQ(std::fflush(writer), 0);

    boost::asio::io_context service;
    {
        PositionedFile file;
        ASSERT_TRUE(file.Open(service, path));
        EXPECT_EQ(file.Size(), bytes.size());
        // The writer appends a second copy after the reader opened; the read at 4096 then gets
        // those bytes, so the size taken at opening does not bound later reads.
        ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), writer), bytes.size());
        ASSERT_EQ(std::fflush(writer), 0);
        std::vector<std::uint8_t> got(bytes.size());
        boost::system::error_code error;
        EXPECT_EQ(file.ReadAt(got.data(), got.size(), bytes.size(), error), bytes.size());
        EXPECT_EQ(got, bytes);

        std::error_code renamed;
        // The rename must succeed while both the reader and the writer still hold the file.
        std::filesystem::rename(path, folder.Path() / "renamed.bin", renamed);
        EXPECT_FALSE(renamed) << renamed.message();
    }
    // The writer closes only after the reader's scope has ended, and the file is then removed
    // under its new name.
    EXPECT_EQ(std::fclose(writer), 0);
    EXPECT_TRUE(std::filesystem::remove(folder.Path() / "renamed.bin"));
}

TEST(PlatformFiles, ExclusiveCreationTellsWhatIsThere) {
    PlatformTestFolder folder;
    std::string error;
    const std::filesystem::path path = folder.Path() / PathFromUtf8(kUtf8Name);
    EXPECT_EQ(CreateExclusive(path, error), CreateResult::Created);
    EXPECT_TRUE(std::filesystem::is_regular_file(path));
    EXPECT_EQ(CreateExclusive(path, error), CreateResult::Exists);
    std::filesystem::create_directory(folder.Path() / "folder");
    EXPECT_EQ(CreateExclusive(folder.Path() / "folder", error), CreateResult::ExistsNotAFile);
    // Only this failure is checked for text in `error`.
    EXPECT_EQ(CreateExclusive(folder.Path() / "no-such-folder" / "x", error), CreateResult::Failed);
    EXPECT_FALSE(error.empty());
}

TEST(PlatformFiles, StdioFilesAreBinaryAndExclusiveWhenAsked) {
    PlatformTestFolder folder;
    const std::filesystem::path path = folder.Path() / PathFromUtf8(kUtf8Name);
    // Mode "wbx" asks for binary, exclusive creation: the first opening creates the file, and the
    // same mode on it later returns nullptr.
    std::FILE* file = OpenStdioFile(path, "wbx");
    ASSERT_NE(file, nullptr);
    const char text[] = "line one\nline two\n";
    ASSERT_EQ(std::fwrite(text, 1, std::strlen(text), file), std::strlen(text));
    ASSERT_EQ(std::fclose(file), 0);
    // Not a byte more: no "\r" before each "\n".
    EXPECT_EQ(std::filesystem::file_size(path), std::strlen(text));
    EXPECT_EQ(OpenStdioFile(path, "wbx"), nullptr);

    std::FILE* read = OpenStdioFile(path, "rb");
    ASSERT_NE(read, nullptr);
    char back[64] = {};
    // The text is 18 bytes, two lines of 9, so a read of up to 64 returns 18, and the zeroed rest
    // of `back` ends the string for EXPECT_STREQ.
    EXPECT_EQ(std::fread(back, 1, sizeof(back), read), std::strlen(text));
    EXPECT_STREQ(back, text);
    std::fclose(read);
}

TEST(PlatformFiles, KindsOfPaths) {
    PlatformTestFolder folder;
    WriteBytes(folder.Path() / "file.bin", PatternBytes(1));
    EXPECT_EQ(KindOfPath(folder.Path()), PathKind::Directory);
    // A regular file reports as Other, and a path below a missing folder reports as Missing rather
    // than failing.
    EXPECT_EQ(KindOfPath(folder.Path() / "file.bin"), PathKind::Other);
    EXPECT_EQ(KindOfPath(folder.Path() / "missing"), PathKind::Missing);
    EXPECT_EQ(KindOfPath(folder.Path() / "missing" / "deeper"), PathKind::Missing);
}

// Output folders nested deeper than Windows' classic 260-character limit are
// made, and files in them created, read and told apart.
TEST(PlatformFiles, PathsLongerThanTheClassicLimitWork) {
    // Built on the absolute path so its length counts the whole path, which must pass 300 to
    // exceed the classic 260-character limit.
    const std::filesystem::path deep = LongFolder(std::filesystem::absolute(PlatformTestFolder::PathOfThisTest()), 300);
    const std::filesystem::path file = deep / PathFromUtf8(kUtf8Name);
    // Removed from the bottom up through the layer: the standard library's
    // own walk stops at the classic limit on Windows.
    const auto removeNest = [&] {
        RemovePath(file);
        // Stops once p is no longer than the test's own folder, so each nested folder is removed
        // and that folder is left to PlatformTestFolder.
        for (std::filesystem::path p = deep; p.native().size() > PlatformTestFolder::PathOfThisTest().native().size();
             p = p.parent_path()) {
            RemovePath(p);
        }
    };
    // Run before PlatformTestFolder is constructed, so a nest already there is gone before the
    // constructor's remove_all walks the folder.
    removeNest();
    PlatformTestFolder folder;
    // Declared after `folder`, so it is destroyed first and removes the nest before the folder's
    // destructor calls remove_all on what remains.
    struct Cleanup {
        std::function<void()> run;
        ~Cleanup() { run(); }
    } cleanup{removeNest};
    ASSERT_GT(deep.native().size(), 300u);
    std::error_code error;
    ASSERT_TRUE(CreateDirectories(deep, error)) << error.message();
    EXPECT_EQ(KindOfPath(deep), PathKind::Directory);
    EXPECT_TRUE(CreateDirectories(deep, error)) << "an existing folder is no failure";

    std::string failure;
    // Created empty here, then opened with "wb" to write the 3000 bytes into that same file.
    ASSERT_EQ(CreateExclusive(file, failure), CreateResult::Created) << failure;
    std::FILE* stream = OpenStdioFile(file, "wb");
    ASSERT_NE(stream, nullptr);
    const auto bytes = PatternBytes(3000);
    ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), stream), bytes.size());
    ASSERT_EQ(std::fclose(stream), 0);
    EXPECT_EQ(KindOfPath(file), PathKind::Other);

    {
        boost::asio::io_context service;
        PositionedFile reader;
        ASSERT_TRUE(reader.Open(service, file));
        EXPECT_EQ(reader.Size(), bytes.size());
        std::vector<std::uint8_t> got(bytes.size());
        boost::system::error_code readError;
        EXPECT_EQ(reader.ReadAt(got.data(), got.size(), 0, readError), bytes.size());
        EXPECT_EQ(got, bytes);
    }
    // Windows keeps a removed file's name while a handle is open: closed first.
    EXPECT_TRUE(RemovePath(file));
    EXPECT_EQ(KindOfPath(file), PathKind::Missing);
}

TEST(PlatformFiles, CreatingAFolderWhereAFileIsFails) {
    PlatformTestFolder folder;
    WriteBytes(folder.Path() / "file.bin", PatternBytes(1));
    std::error_code error;
    // Fails both where the path itself is a file and where a file stands in the way further up,
    // setting `error` each time.
    EXPECT_FALSE(CreateDirectories(folder.Path() / "file.bin", error));
    EXPECT_TRUE(error);
    EXPECT_FALSE(CreateDirectories(folder.Path() / "file.bin" / "below", error));
    EXPECT_TRUE(error);
}

}  // namespace

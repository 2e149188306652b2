/*
 * Computes SHA-256 digests of files with libavutil's hashing context and writes them as
 * sha256sum-style manifests. HashFile streams a file through a Sha256 in fixed-size reads.
 * EscapedName and ManifestLine turn names into manifest lines, which WriteManifest joins and
 * passes to WriteNewFile. HashWorker runs HashFile on its own threads, which take work from one
 * queue guarded by one mutex, and it reports each result through its callback on the thread that
 * did the hashing.
 */
#include "Checksums.h"

#include "IntegrityReport.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>

#include "Files.h"

extern "C" {
#include <libavutil/mem.h>
#include <libavutil/sha.h>
}

namespace fs = std::filesystem;

namespace telvan::cli {

namespace {

// Each HashFile call allocates a heap buffer of this many bytes, so every busy hashing thread
// holds one.
constexpr std::size_t kReadSize = 1 << 20;

// Lets HashFile return early on any path and still close the file.
struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using FilePointer = std::unique_ptr<std::FILE, FileCloser>;

}  // namespace

// Throwing means every constructed Sha256 holds a context. The 256 passed to av_sha_init selects
// the SHA-256 variant.
Sha256::Sha256() : m_context(av_sha_alloc()) {
    if (m_context == nullptr) throw std::bad_alloc();
    av_sha_init(m_context, 256);
}

Sha256::~Sha256() { av_free(m_context); }

void Sha256::Update(const void* data, std::size_t size) {
    // av_sha_update takes a size_t length in FFmpeg 5.1.
    av_sha_update(m_context, static_cast<const std::uint8_t*>(data), size);
}

// Each byte gives two digits, high half first: 0xA7 becomes "a7", so the 32 bytes make 64
// characters.
std::string Sha256::HexDigest() {
    std::uint8_t digest[32];
    av_sha_final(m_context, digest);
    av_sha_init(m_context, 256);
    static const char kHex[] = "0123456789abcdef";
    std::string text;
    text.reserve(64);
    for (const std::uint8_t byte : digest) {
        text.push_back(kHex[byte >> 4]);
        text.push_back(kHex[byte & 0x0F]);
    }
    return text;
}

// On failure hexDigest is left as it was. An empty file hashes as empty input. ferror tells a read
// error apart from end of file, and EIO is used when errno is zero, so the reason is never empty.
bool HashFile(const std::string& path, std::string& hexDigest, std::string& error) {
    FilePointer file(telvan::platform::OpenStdioFile(telvan::platform::PathFromUtf8(path), "rb"));
    if (!file) {
        error = std::strerror(errno);
        return false;
    }
    Sha256 sha;
    std::vector<std::uint8_t> buffer(kReadSize);
    std::size_t got = 0;
    while ((got = std::fread(buffer.data(), 1, buffer.size(), file.get())) > 0) {
        sha.Update(buffer.data(), got);
    }
    if (std::ferror(file.get())) {
        error = std::strerror(errno != 0 ? errno : EIO);
        return false;
    }
    hexDigest = sha.HexDigest();
    return true;
}

// escaped is only ever set, never cleared, so one flag can collect across several names. A name
// "a", newline, "b" becomes "a", backslash, "n", "b".
std::string EscapedName(const std::string& name, bool& escaped, bool escapeBackslash) {
    std::string out;
    for (const char c : name) {
        switch (c) {
            case '\\':
                if (!escapeBackslash) {
                    out += c;
                    break;
                }
                out += "\\\\";
                escaped = true;
                break;
            case '\n':
                out += "\\n";
                escaped = true;
                break;
            case '\r':
                out += "\\r";
                escaped = true;
                break;
            default:
                out += c;
        }
    }
    return out;
}

std::string ManifestLine(const std::string& hexDigest, const std::string& name, bool escapeBackslash) {
    bool escaped = false;
    const std::string shown = EscapedName(name, escaped, escapeBackslash);
    return (escaped ? "\\" : "") + hexDigest + "  " + shown + "\n";
}

std::string WriteManifest(const std::string& folder, const std::string& baseName,
                          const std::vector<ManifestEntry>& entries, std::string& error) {
    std::string text;
    for (const ManifestEntry& entry : entries) {
        if (!entry.hexDigest.empty()) text += ManifestLine(entry.hexDigest, entry.name);
    }
    return telvan::frontend::WriteNewFile(folder, baseName, "sha256", text, error);
}

HashWorker::HashWorker(Done done, unsigned threads) : m_done(std::move(done)) {
    for (unsigned i = 0; i < std::max(1u, threads); ++i) {
        m_threads.emplace_back([this] { Run(); });
    }
}

// A thread already inside HashFile finishes and still calls done before it sees m_stopping, so
// whatever done touches must outlive the joins.
HashWorker::~HashWorker() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopping = true;
        m_work.clear();
    }
    m_cv.notify_all();
    for (std::thread& thread : m_threads) thread.join();
}

void HashWorker::Hash(std::uint64_t ticket, std::string path) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_work.emplace_back(ticket, std::move(path));
    }
    m_cv.notify_one();
}

void HashWorker::Run() {
    for (;;) {
        std::pair<std::uint64_t, std::string> work;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_cv.wait(lock, [this] { return m_stopping || !m_work.empty(); });
            if (m_stopping) return;
            work = std::move(m_work.front());
            m_work.pop_front();
        }
        // Hashing and the callback run outside the lock, so threads hash in parallel and done may
        // call Hash without deadlocking.
        Result result;
        result.ticket = work.first;
        result.path = std::move(work.second);
        HashFile(result.path, result.hexDigest, result.error);
        m_done(std::move(result));
    }
}

}  // namespace telvan::cli

// SHA-256 of files and manifests in the format of sha256sum, so that
// `sha256sum -c MANIFEST` run in the manifest's folder checks a conversion's
// input and every file written for it. Hashing runs on threads of its own.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "PathRules.h"

struct AVSHA;

namespace telvan::cli {

class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void Update(const void* data, std::size_t size);
    // The digest as 64 lower-case hex digits; starts afresh afterwards.
    std::string HexDigest();

private:
    AVSHA* m_context = nullptr;
};

// Reads the whole file; false with the system's reason when it cannot.
bool HashFile(const std::string& path, std::string& hexDigest, std::string& error);

// Whether a backslash in a name is escaped: where it can be part of a file
// name (not on Windows, where it separates folders and the paths shown are
// the system's own).
inline constexpr bool kEscapeBackslash = !platform::kBackslashSeparatesFolders;

// One line as `sha256sum` prints it in text mode ("HASH  NAME\n"). A name
// with a backslash (see kEscapeBackslash), a newline or a carriage return is
// escaped the way sha256sum does it: the line starts with a backslash and
// those characters become \\, \n and \r.
std::string ManifestLine(const std::string& hexDigest, const std::string& name,
                         bool escapeBackslash = kEscapeBackslash);
// `name` with those characters escaped; `escaped` is set when one was.
std::string EscapedName(const std::string& name, bool& escaped, bool escapeBackslash = kEscapeBackslash);

struct ManifestEntry {
    std::string name;       // as the manifest names it
    std::string hexDigest;  // empty: could not be read (left out of the manifest)
    std::string error;
};

// Writes the manifest to `folder`/`baseName`.sha256 without replacing a file
// already there (then "baseName.2.sha256", ...). Returns the path written, or
// an empty string with `error`.
std::string WriteManifest(const std::string& folder, const std::string& baseName,
                          const std::vector<ManifestEntry>& entries, std::string& error);

// Hashes files in the order asked, on up to `threads` threads. `done` runs
// on a hashing thread: it must only hand the result on.
class HashWorker {
public:
    struct Result {
        std::uint64_t ticket = 0;
        std::string path;
        std::string hexDigest;  // empty on failure
        std::string error;
    };
    using Done = std::function<void(Result)>;

    HashWorker(Done done, unsigned threads);
    ~HashWorker();  // work not begun is dropped; work begun is finished
    HashWorker(const HashWorker&) = delete;
    HashWorker& operator=(const HashWorker&) = delete;

    void Hash(std::uint64_t ticket, std::string path);

private:
    void Run();

    Done m_done;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::deque<std::pair<std::uint64_t, std::string>> m_work;
    bool m_stopping = false;
    std::vector<std::thread> m_threads;
};

}  // namespace telvan::cli

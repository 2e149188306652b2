// Comparing outputs with the stored packet dumps, or storing them anew (StoredDumps.h).
#include "StoredDumps.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>

extern "C" {
#include <libavutil/cpu.h>
}

#include "PacketDump.h"

#ifndef TMC_STORED_DUMPS_DIR
#error "TMC_STORED_DUMPS_DIR names the folder of the stored dumps"
#endif

namespace telvan::testing {

namespace fs = std::filesystem;

// This text goes on the ffmpeg command line that makes test inputs. It matches the
// av_force_cpu_flags(0) call below.
const char* const kMachineIndependentFfmpegOptions = "-cpuflags 0";

void UseMachineIndependentFfmpeg() {
    static std::once_flag once;
    // The flags are process-wide. call_once also makes concurrent first calls set them a single
    // time.
    std::call_once(once, [] { av_force_cpu_flags(0); });
}

namespace {

// Splits on '\n' with getline: a final newline adds no empty line, and a '\r' stays in its line.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Where line `index` of a dump stands: its file, and the packet's number
// within that file when it is a packet line.
std::string Place(const std::vector<std::string>& lines, std::size_t index) {
    std::string file = "?";
    long packet = -1;
    for (std::size_t i = 0; i <= index && i < lines.size(); ++i) {
        if (lines[i].rfind("file ", 0) == 0) {
            file = lines[i].substr(5);
            packet = -1;
        } else if (lines[i].rfind("packets:", 0) == 0) {
            packet = 0;
        } else if (packet >= 0 && i < index) {
            ++packet;
        }
    }
    std::string place = "file " + file + ", line " + std::to_string(index + 1);
    // The "packets:" line itself gets no packet number.
    if (packet >= 0 && index < lines.size() && lines[index].rfind("packets:", 0) != 0) {
        place += " (packet " + std::to_string(packet) + ")";
    }
    return place;
}

}  // namespace

::testing::AssertionResult MatchesStoredDump(const std::string& name, const std::vector<fs::path>& files) {
    // Dumps are joined in the order of `files`. The first one that cannot be made ends the check.
    std::string actual;
    for (const fs::path& file : files) {
        std::string dump;
        std::string error;
        if (!telvan::tools::DumpPackets(file.string(), dump, error)) {
            return ::testing::AssertionFailure() << "cannot dump " << file << ": " << error;
        }
        actual += dump;
    }
    const fs::path stored = fs::path(TMC_STORED_DUMPS_DIR) / (name + ".dump");
    const char* refresh = std::getenv("TMC_REFRESH_DUMPS");
    // Only the exact value "1" stores. Any other value compares as usual.
    if (refresh != nullptr && std::string(refresh) == "1") {
        std::ofstream out(stored, std::ios::binary | std::ios::trunc);
        // The file is rewritten even when nothing changed. Its folder must already exist.
        out << actual;
        out.close();
        if (!out) return ::testing::AssertionFailure() << "cannot write " << stored;
        return ::testing::AssertionSuccess() << "stored " << stored;
    }
    std::ifstream in(stored, std::ios::binary);
    if (!in) {
        return ::testing::AssertionFailure() << "no stored dump " << stored
                                             << "; tools/refresh-dumps.sh makes it";
    }
    std::stringstream text;
    text << in.rdbuf();
    const std::vector<std::string> want = Lines(text.str());
    const std::vector<std::string> got = Lines(actual);
    // The loop runs to the longer dump, so a missing or extra line at the end counts as the first
    // difference.
    for (std::size_t i = 0; i < std::max(want.size(), got.size()); ++i) {
        const std::string wantLine = i < want.size() ? want[i] : "(the stored dump ends here)";
        const std::string gotLine = i < got.size() ? got[i] : "(the output ends here)";
        if (wantLine != gotLine) {
            return ::testing::AssertionFailure()
                   << "the output differs from " << stored << " first at " << Place(i < got.size() ? got : want, i)
                   << ":\n  stored: " << wantLine << "\n  now:    " << gotLine
                   << "\n(" << got.size() << " lines now, " << want.size()
                   << " stored; after an intended change, tools/refresh-dumps.sh stores the new dumps)";
        }
    }
    return ::testing::AssertionSuccess();
}

}  // namespace telvan::testing

/*
 * Tells, by name alone, whether a file could be one a writer produced for an output name, and
 * lists such files in a folder. IsOutputNameFor accepts the exact name or the stem followed by
 * "_channel_", a number part, "_index_", another number part and the extension; OutputNamesIn
 * applies it to each regular file and returns the names sorted, without duplicates.
 */
#include "OutputScan.h"

#include <algorithm>
#include <filesystem>

namespace fs = std::filesystem;

namespace telvan::cli {

// For example, with "a.mp4", the stem is "a" and head is "a_channel_"; "a_channel_01_index_02.mp4"
// leaves the middle "01_index_02", with "_index_" at 2, so it matches. A name with no dot has an
// empty extension.
bool IsOutputNameFor(const std::string& name, const std::string& fileName) {
    if (name == fileName) return true;
    const std::size_t dot = fileName.rfind('.');
    const std::string stem = dot == std::string::npos ? fileName : fileName.substr(0, dot);
    const std::string extension = dot == std::string::npos ? std::string() : fileName.substr(dot);
    const std::string head = stem + "_channel_";
    // Requiring the name to be longer than head plus extension keeps the middle non-empty.
    if (name.size() <= head.size() + extension.size() || name.compare(0, head.size(), head) != 0 ||
        name.compare(name.size() - extension.size(), extension.size(), extension) != 0) {
        return false;
    }
    const std::string middle = name.substr(head.size(), name.size() - head.size() - extension.size());
    const std::size_t index = middle.find("_index_");
    // Position 0 would leave the channel part empty.
    if (index == std::string::npos || index == 0) return false;
    // Channel and index numbers, then the recording time's numbers (a year
    // before 1970 has a minus sign).
    const auto numeric = [](char c) { return (c >= '0' && c <= '9') || c == '_' || c == '-'; };
    // 7 is the length of "_index_"; the last condition requires something after it.
    return std::all_of(middle.begin(), middle.begin() + static_cast<std::ptrdiff_t>(index), numeric) &&
           std::all_of(middle.begin() + static_cast<std::ptrdiff_t>(index + 7), middle.end(), numeric) &&
           index + 7 < middle.size();
}

std::set<std::string> OutputNamesIn(const std::string& folder, const std::string& fileName) {
    std::set<std::string> names;
    std::error_code ec;
    // An error opening or advancing ends the scan with what was found so far, so a missing folder
    // gives an empty set.
    for (fs::directory_iterator it(fs::u8path(folder), ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code typeError;
        // An entry whose type cannot be read is skipped.
        if (!it->is_regular_file(typeError)) continue;
        const auto u8 = it->path().filename().u8string();
        // Copied byte for byte, so names are compared as UTF-8.
        const std::string name(u8.begin(), u8.end());
        if (IsOutputNameFor(name, fileName)) names.insert(name);
    }
    return names;
}

}  // namespace telvan::cli

/*
 * Derives a conversion's input and output settings from one row holding a file name, folders, a
 * chosen kind and an output extension. Every test on an extension or kind goes through Contains, a
 * substring search on text that is lowered when MatchRules asks for it, so matches are by
 * containment, not equality. MakeRowConfig splits the file name at its last dot and combines
 * InputTypeFor, OutputFormatFor and JoinPath to fill the two configs.
 */
#include "RowConfig.h"

#include <algorithm>
#include <cctype>

#include "PathRules.h"

namespace telvan::frontend {

using namespace telvan::application::medra;

namespace {

constexpr char kSeparator = telvan::platform::kFolderSeparator;

std::string Fold(std::string_view text, const MatchRules& rules) {
    std::string result(text);
    if (rules.ignoreCase) {
        std::transform(result.begin(), result.end(), result.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    }
    return result;
}

// Only `text` is folded; `word` is compared as given. For example, "mp4" is found in "xmp4" as
// well.
bool Contains(std::string_view text, std::string_view word, const MatchRules& rules) {
    return Fold(text, rules).find(word) != std::string::npos;
}

}  // namespace

std::string ExtensionOf(std::string_view fileName) {
    const auto dot = fileName.rfind('.');
    // A name with no dot has an empty extension; for "a.tar.gz" the extension is "gz".
    return dot == std::string_view::npos ? std::string() : std::string(fileName.substr(dot + 1));
}

std::string KindColumnFor(std::string_view fileName, std::string_view currentKind,
                          const MatchRules& rules) {
    const std::string extension = ExtensionOf(fileName);
    // An RVF or VK file keeps the row's current kind, since those files need a chosen variant; for
    // any other file the kind column simply shows the extension.
    if (Contains(extension, "rvf", rules) || Contains(extension, "vk", rules)) {
        return std::string(currentKind);
    }
    return extension;
}

bool IsRecorderKindColumn(std::string_view kindColumn, const MatchRules& rules) {
    return Contains(kindColumn, "kel", rules) || Contains(kindColumn, "rvf", rules) ||
           Contains(kindColumn, "vk", rules);
}

bool IsListedOnDesktop(std::string_view fileName, std::string_view kindColumn, const MatchRules& rules) {
    // "auto" is a chosen kind only when it is not the file's own extension.
    return IsRecorderKindColumn(kindColumn, rules) ||
           (kindColumn == kAutoKind && ExtensionOf(fileName) != kindColumn);
}

std::int32_t InputTypeFor(std::string_view extension, std::string_view kindColumn,
                          const MatchRules& rules) {
    struct Rule {
        const char* extension;
        const char* kind;  // null: any kind
        std::int32_t inputType;
    };
    // Order matters: the first match decides.
    static constexpr Rule kRules[] = {
        {"mp4", nullptr, INPUT_MP4},
        {"avi", nullptr, INPUT_AVI},
        {"mkv", nullptr, INPUT_MKV},
        {"kel", nullptr, INPUT_KEL},
        {"rvf", kAutoKind, INPUT_RVF_VK_AUTO},
        {"vk", kAutoKind, INPUT_RVF_VK_AUTO},
        {"rvf", "rvf-nvr", INPUT_RVF_NVR},
        {"vk", "vk-nvr", INPUT_VK_NVR},
        {"rvf", "rvf-dvr", INPUT_RVF_DVR},
        {"vk", "vk-dvr", INPUT_VK_DVR},
    };
    for (const Rule& rule : kRules) {
        // Because the "auto" rules come first, an rvf or vk file whose kind column contains the
        // auto word is read as auto, before any nvr or dvr rule is tried.
        if (Contains(extension, rule.extension, rules) &&
            (rule.kind == nullptr || Contains(kindColumn, rule.kind, rules))) {
            return rule.inputType;
        }
    }
    // Any extension no rule matches, including an empty one, and an rvf or vk file with no
    // recognised kind are both treated as MP4.
    return INPUT_MP4;
}

std::int32_t OutputFormatFor(std::string_view outExtension, const MatchRules& rules) {
    if (Contains(outExtension, "mp4", rules)) return OUTPUT_MP4;
    if (Contains(outExtension, "avi", rules)) return OUTPUT_AVI;
    if (Contains(outExtension, "mkv", rules)) return OUTPUT_MKV;
    // A "kel" output extension asks for no converted output format.
    if (Contains(outExtension, "kel", rules)) return OUTPUT_NONE;
    return OUTPUT_MP4;
}

std::string JoinPath(std::string_view folder, std::string_view name) {
    std::string path(folder);
    // Windows takes '/' as a separator as well: a folder given as "D:/in/"
    // gets no second one.
    const bool endsInSeparator = !path.empty() && (path.back() == kSeparator || path.back() == '/');
    // An empty folder returns the name alone, with no leading separator.
    if (!path.empty() && !endsInSeparator) {
        path.push_back(kSeparator);
    }
    path.append(name);
    return path;
}

bool MakeRowConfig(const Row& row, InputConfig& input, OutputConfig& output,
                   const MatchRules& rules) {
    const auto dot = row.fileName.rfind('.');
    // A name without a dot is refused unless the rules allow it, and a refused row leaves both
    // configs untouched. When allowed, the whole name is the base and the extension is empty,
    // which InputTypeFor reads as MP4.
    if (dot == std::string::npos && !rules.acceptNameWithoutDot) {
        return false;
    }
    const std::string base = dot == std::string::npos ? row.fileName : row.fileName.substr(0, dot);
    const std::string extension = dot == std::string::npos ? std::string() : row.fileName.substr(dot + 1);

    input.filePath = JoinPath(row.inFolder, row.fileName);
    input.inputType = InputTypeFor(extension, row.inKind, rules);

    output.outputPath = row.outFolder;
    // The output name swaps only the last extension: "cam1.kel" with "mp4" gives "cam1.mp4".
    output.fileName = base + "." + row.outExtension;
    output.outputFormat = OutputFormatFor(row.outExtension, rules);
    output.subtitleEnable = false;
    return true;
}

}  // namespace telvan::frontend

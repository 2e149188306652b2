// How a front end turns one listed recording into the two records a
// conversion is set up with: the input type from the file's extension and the
// chosen recorder kind, the output name and the container from the chosen
// output extension. The desktop list and the command-line program share it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "MedraConverter.h"

namespace telvan::frontend {

using telvan::application::medra::InputConfig;
using telvan::application::medra::OutputConfig;

struct MatchRules {
    // Extensions and kinds in any case, as users name their files (FRONT.KEL,
    // back.Rvf); false keeps the exact-case substring tests.
    bool ignoreCase = false;
    // The desktop list leaves a name without '.' unconfigured; the command line
    // reads it with the generic reader and names the output after the whole name.
    bool acceptNameWithoutDot = false;
};

// The desktop list's rules: extensions in any case, like the command line's;
// a name without '.' is not a recording there.
inline constexpr MatchRules kDesktopRules{/*ignoreCase=*/true, /*acceptNameWithoutDot=*/false};

// The recorder kind that lets the library recognise the kind of each .rvf
// and .vk file from its first records.
inline constexpr const char* kAutoKind = "auto";

// One row of the list: what was fixed when the file was added.
struct Row {
    std::string fileName;      // name with extension, no folder
    std::string inKind;        // the kind column: the recorder kind for Rvf/vk files, else the extension
    std::string outExtension;  // "mp4", "mkv" or "avi"
    std::string inFolder;      // folder of the input, no trailing separator
    std::string outFolder;     // output folder
};

// Text after the last '.' of a name; empty when there is none.
std::string ExtensionOf(std::string_view fileName);

// The kind column of a newly added file: the current recorder kind when the
// extension names an Rvf or vk file, else the extension itself.
std::string KindColumnFor(std::string_view fileName, std::string_view currentKind,
                          const MatchRules& rules = {});

// Whether the desktop list takes a file with this kind column (Kel, Rvf, vk).
bool IsRecorderKindColumn(std::string_view kindColumn, const MatchRules& rules = {});
// Whether the desktop list takes the file: its kind column names a recorder
// file, or is "auto" chosen for an Rvf or vk file.
bool IsListedOnDesktop(std::string_view fileName, std::string_view kindColumn, const MatchRules& rules = {});

// Input type: the first rule that matches decides; the generic reader otherwise.
std::int32_t InputTypeFor(std::string_view extension, std::string_view kindColumn,
                          const MatchRules& rules = {});

// Container for an output extension; MP4 when nothing matches.
std::int32_t OutputFormatFor(std::string_view outExtension, const MatchRules& rules = {});

// Fills both records for a row. Returns false (records untouched) when the
// name has no '.' and the rules do not accept that.
bool MakeRowConfig(const Row& row, InputConfig& input, OutputConfig& output,
                   const MatchRules& rules = {});

// Folder and name joined with the platform's separator.
std::string JoinPath(std::string_view folder, std::string_view name);

}  // namespace telvan::frontend

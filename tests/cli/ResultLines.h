// Reading the command-line program's result lines and the files they name,
// shared by the tests that run the program.
#pragma once

#include <set>
#include <string>

namespace telvan::testing {

std::string ReadText(const std::string& path);
// The files in `folder` (names), manifests apart.
std::set<std::string> FilesIn(const std::string& folder, bool manifests = false);
// The outputs a result line names: what follows " -> " up to a message, the
// manifest or the report, split at ", " (names only).
std::set<std::string> NamedOutputs(const std::string& line);
// The manifest a result line names.
std::string ManifestOf(const std::string& line);
// The report a result line names.
std::string ReportOf(const std::string& line);
// sha256sum -c run in the manifest's folder, as a recipient would.
int VerifyManifest(const std::string& manifest, std::string* report);
// A Kel recording whose record after `frames` video records has an unknown
// stream id: the conversion fails after its file has begun.
void WriteDamagedKel(const std::string& path, int frames);

}  // namespace telvan::testing

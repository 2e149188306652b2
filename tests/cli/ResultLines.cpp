// Reading the command-line program's result lines and the files they name.
#include "ResultLines.h"

#include <filesystem>
#include <fstream>
#include <iterator>

#include "KelWriter.h"
#include "MediaFiles.h"
#include "TestEncoder.h"

namespace fs = std::filesystem;

namespace telvan::testing {

std::string ReadText(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

// The files in `folder` (names), manifests apart.
std::set<std::string> FilesIn(const std::string& folder, bool manifests) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        const bool manifest = entry.path().extension() == ".sha256";
        if (entry.is_regular_file() && manifest == manifests) names.insert(entry.path().filename().string());
    }
    return names;
}

// The outputs a result line names: what follows " -> " up to a message or
// the manifest, split at ", ".
std::set<std::string> NamedOutputs(const std::string& line) {
    std::set<std::string> names;
    const std::size_t arrow = line.find(" -> ");
    if (arrow == std::string::npos) return names;
    std::string list = line.substr(arrow + 4);
    for (const char* end : {" (", " [sha256", " [report"}) {
        const std::size_t at = list.find(end);
        if (at != std::string::npos) list.resize(at);
    }
    std::size_t start = 0;
    while (start <= list.size()) {
        const std::size_t comma = list.find(", ", start);
        const std::string path = list.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        names.insert(fs::path(path).filename().string());
        if (comma == std::string::npos) break;
        start = comma + 2;
    }
    return names;
}

namespace {

// What follows `head` on a result line, up to the first of `ends`.
std::string Bracketed(const std::string& line, const std::string& head, const char* ends) {
    const std::size_t at = line.find(head);
    if (at == std::string::npos) return std::string();
    const std::size_t end = line.find_first_of(ends, at + head.size());
    return line.substr(at + head.size(), end - at - head.size());
}

}  // namespace

std::string ManifestOf(const std::string& line) { return Bracketed(line, " [sha256: ", ";]"); }

// sha256sum -c run in the manifest's folder, as a recipient would.
int VerifyManifest(const std::string& manifest, std::string* report) {
    return RunCommand("cd '" + fs::path(manifest).parent_path().string() + "' && sha256sum --strict -c '" +
                          fs::path(manifest).filename().string() + "'",
                      report);
}

// A Kel recording whose record after `frames` video records has an unknown
// stream id: the conversion fails after its file has begun.
void WriteDamagedKel(const std::string& path, int frames) {
    telvan::testing::VideoSpec v;
    v.width = 160;
    v.height = 120;
    v.frames = frames;
    v.gop = 25;
    const std::int64_t start = 1451703845;  // 2016-01-02 03:04:05
    telvan::testing::KelWriter writer;
    const auto encoded = telvan::testing::EncodeVideo(v);
    for (std::size_t i = 0; i < encoded.size(); ++i) {
        writer.AddVideo(telvan::testing::KelVideoCode(AV_CODEC_ID_H264), encoded[i].key ? 1 : 2, 160, 120,
                        start + static_cast<std::int64_t>(i / 25), static_cast<std::int64_t>(i * 40),
                        encoded[i].data);
    }
    writer.Add({0x17, 0, 0, start, 0, 0, 0, std::vector<std::uint8_t>(10, 0), {}});
    writer.WriteFile(path);
}

std::string ReportOf(const std::string& line) { return Bracketed(line, " [report: ", "]"); }

}  // namespace telvan::testing

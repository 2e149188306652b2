// fuzz_rvf_seeds DIR: writes a seed corpus of small Rvf/vk files made by our
// Rvf writer: real frames and blocks in both layouts and byte orders, several
// channels, debris between records, end marks, refused and cut records. The
// first byte of each seed is the reader fuzzer's selector (bit 0: NVR layout,
// bit 1: a writer short of room); the format fuzzer sees it as one more byte.
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>

#include "RvfWriter.h"
#include "SeedCorpus.h"

using namespace telvan::testing;
using telvan::fuzzing::WriteSeedCorpus;

namespace {
// True for ids whose high four bits are 0xC, e.g. 0xC2 but not 0xE1; used to choose the NVR audio
// header size below.
bool IsAudio(std::uint8_t id) { return (id & 0xF0) == 0xC0; }
}  // namespace

int main(int argc, char** argv) {
    return WriteSeedCorpus(argc, argv, "fuzz_rvf_seeds", [](const std::filesystem::path& dir) {
        int written = 0;
        // Prepends the selector: bit 0 for NVR, bit 1 for short of room; bit 2 stays clear, so the
        // reader fuzzer never reads these seeds as auto-recognised. An NVR seed saved short of
        // room gets selector 3.
        auto save = [&](const RvfWriter& w, const std::string& name, bool shortOfRoom = false) {
            auto bytes = w.Build();
            const std::uint8_t selector = static_cast<std::uint8_t>(
                (w.Layout() == RvfTestLayout::Nvr ? 1 : 0) | (shortOfRoom ? 2 : 0));
            bytes.insert(bytes.begin(), selector);
            std::ofstream file(dir / (name + ".rvf"), std::ios::binary | std::ios::trunc);
            file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
            ++written;
        };
        // Two layouts times two byte orders give four groups; each saves base twice, a
        // multichannel file with debris, marks and refusals, a cut file and twelve length-damaged
        // files.
        for (const auto layout : {RvfTestLayout::Dvr, RvfTestLayout::Nvr}) {
            const std::string l = layout == RvfTestLayout::Dvr ? "dvr" : "nvr";
            for (const bool swapped : {false, true}) {
                RvfRecordingSpec spec;
                spec.layout = layout;
                spec.swapped = swapped;
                spec.video.width = 64;
                spec.video.height = 48;
                spec.video.frames = 3;
                spec.video.gop = 2;
                AudioSpec audio;
                audio.codec = layout == RvfTestLayout::Dvr ? AV_CODEC_ID_ADPCM_G726 : AV_CODEC_ID_PCM_ALAW;
                audio.bitsPerCodedSample = 3;
                audio.seconds = 0.1;
                audio.samplesPerBlock = 160;
                spec.audio = audio;
                const std::string name = l + (swapped ? "_swapped" : "_standard");
                auto base = MakeRvfRecording(spec).writer;
                save(base, name);
                save(base, name + "_room", true);

                // spec is changed only after base was built and is declared afresh each pass, so
                // these settings reach this one seed and no other.
                spec.channels = 2;
                spec.garbageEvery = 2;
                spec.garbageSize = 9;
                save(MakeRvfRecording(spec).writer, name + "_channels_garbage");

                // Base's records, an end mark, four loose bytes, two refused records (the video
                // one declaring 20 bytes for a 30-byte payload), then base's records again, so a
                // reader must get past the refusals to reach whole records.
                RvfWriter marks = base;
                marks.AddEndMark(0xB3);
                marks.AddBytes({0x00, 0x00, 0x01, 0x77});
                RvfTestRecord refused;
                refused.streamId = 0xE1;
                refused.codecCode = 4;
                refused.width = 704;
                refused.height = 720;
                refused.dvrResolution = 9;
                refused.declaredLength = 20;
                refused.payload.assign(30, 0x11);
                marks.Add(refused);
                RvfTestRecord audioRefused;
                audioRefused.streamId = 0xC2;
                audioRefused.codecCode = 9;
                audioRefused.payload.assign(40, 0x22);
                marks.Add(audioRefused);
                for (const auto& r : base.Records()) marks.Add(r);
                save(marks, name + "_marks_refusals");

                RvfWriter cut = base;
                // Seven bytes short, so the last record loses its end.
                cut.truncateTo = base.Build().size() - 7;
                save(cut, name + "_cut");

                // One damaged length in the first, a middle and the last
                // record: huge, zero, just past the end, one byte short.
                const auto offsets = base.Offsets();
                const std::size_t size = base.Build().size();
                const auto& records = base.Records();
                // With fewer than three records the indices coincide; the later seed of the same
                // name then replaces the earlier file while written still counts both.
                for (const std::size_t at : {std::size_t{0}, records.size() / 2, records.size() - 1}) {
                    const auto& r = records[at];
                    // 32 for NVR audio, else 48; a 100-byte payload under a 48-byte header gives
                    // 148, so one_short declares 147.
                    const std::uint32_t header = layout == RvfTestLayout::Nvr && IsAudio(r.streamId) ? 32 : 48;
                    const std::uint32_t length = header + static_cast<std::uint32_t>(r.payload.size());
                    // past_the_end claims one byte more than remains from the record's start: a
                    // record at offset 200 of a 1000-byte file declares 801.
                    const std::pair<const char*, std::uint32_t> lengths[] = {
                        {"huge", layout == RvfTestLayout::Dvr ? 0x3FFFFFu : 10240048u},
                        {"zero", 0u},
                        {"past_the_end", static_cast<std::uint32_t>(size - offsets[at] + 1)},
                        {"one_short", length - 1},
                    };
                    for (const auto& [what, declared] : lengths) {
                        // A fresh writer of the same layout and byte order gets copies of every
                        // record, so only one record's declaredLength differs from base.
                        RvfWriter w(layout, swapped);
                        for (std::size_t i = 0; i < records.size(); ++i) {
                            auto copy = records[i];
                            if (i == at) copy.declaredLength = declared;
                            w.Add(copy);
                        }
                        save(w, name + "_length_" + what + "_at_" + std::to_string(at));
                    }
                }
            }
        }
        return written;
    });
}

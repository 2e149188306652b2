// fuzz_kel_seeds DIR: writes a seed corpus of small Kel files made by our Kel
// writer: real frames and blocks, each record kind, each place the info area
// may end, refusals, damaged layouts and files cut short.
#include <filesystem>
#include <string>
#include <utility>

#include "KelWriter.h"
#include "SeedCorpus.h"

using namespace telvan::testing;
using telvan::fuzzing::WriteSeedCorpus;

// Each variant goes through save, which bumps the count; WriteSeedCorpus prints that count, and an
// exception thrown while writing ends the run with status 1 instead.
int main(int argc, char** argv) {
    return WriteSeedCorpus(argc, argv, "fuzz_kel_seeds", [](const std::filesystem::path& dir) {
        int written = 0;
        // The file name is the seed name plus .kel, so every variant needs its own name; a
        // repeated name overwrites the earlier file while written still counts both.
        auto save = [&](const KelWriter& w, const std::string& name) {
            w.WriteFile((dir / (name + ".kel")).string());
            ++written;
        };
        VideoSpec video;
        video.width = 64;
        video.height = 48;
        video.frames = 3;
        video.gop = 2;
        AudioSpec audio;
        audio.codec = AV_CODEC_ID_PCM_ALAW;
        audio.seconds = 0.1;
        audio.samplesPerBlock = 160;
        // Three 64x48 frames with gop 2 and 0.1 s of A-law audio in blocks of 160 samples; most
        // variants below copy this writer and change a single field, so each differs from
        // h264_alaw in one place.
        const auto base = MakeKelRecording(video, &audio, 1451703845).writer;
        save(base, "h264_alaw");
        // Four seeds, lastBlock 1 to 4, each ending the info area after a different block.
        for (int last = 1; last <= 4; ++last) {
            KelWriter w = base;
            w.info.lastBlock = last;
            save(w, "info_ends_after_" + std::to_string(last));
        }
        // Ends after block 2 like info_ends_after_2, but with one more byte after the text block,
        // so the end no longer falls where the block sizes alone put it.
        KelWriter plusOne = base;
        plusOne.info.lastBlock = 2;
        plusOne.info.extraByteAfterTextBlock = true;
        save(plusOne, "info_ends_at_p2_plus_1");
        KelWriter tail = base;
        tail.info.tail = true;
        tail.info.tailLength = 32;
        save(tail, "tail_area");
        // The format fuzzer stops once Info().encrypted is set, and the reader fuzzer counts
        // EVENT_ENCRYPTION_NOT_SUPPORT as an end; this seed gives both a file meant to reach that
        // path.
        KelWriter encrypted = base;
        encrypted.info.encrypted = true;
        save(encrypted, "encrypted");
        // Two privacy masks, for the EVENT_PRIVACY_MASK_NOT_SUPPORT end the reader fuzzer accepts.
        KelWriter masked = base;
        masked.info.privacyMasks = 2;
        save(masked, "privacy_masks");

        // Built record by record with default info: two video, one metadata and two audio records,
        // the last audio and video ones with empty payloads.
        KelWriter kinds;
        kinds.AddVideo(2, 1, 64, 48, 100, 0, std::vector<std::uint8_t>(20, 0xD8));
        kinds.AddMeta(100, 10, std::vector<std::uint8_t>(8, 1));
        kinds.AddAudio(12, 2, 16, 3, 100, 20, std::vector<std::uint8_t>(12, 0x21));
        kinds.AddAudio(4, 1, 4, 8, 100, 40, {});
        kinds.AddVideo(10, 3, 64, 48, 100, 60, {});
        save(kinds, "record_kinds");

        // The five records of kinds plus one more given as raw fields.
        KelWriter bad = kinds;
        bad.Add({0x12, 0, 0, 0, 0, 0, 0, std::vector<std::uint8_t>(4, 0), {}});
        save(bad, "unknown_stream_id");
        KelWriter oversized = kinds;
        oversized.Add({0xE0, 3, 1, 0, 0, 0, 0, std::vector<std::uint8_t>(4, 0), 100000});
        save(oversized, "payload_past_media_end");
        // No lead length and locatorB 60 bytes past the media size, so the locator points beyond
        // the media that exists.
        KelWriter cut = base;
        cut.info.lastBlock = 1;
        cut.info.leadLength = 0;
        cut.locatorB = static_cast<std::int64_t>(base.MediaSize()) + 60;
        save(cut, "media_cut_short");
        // No records and default info: the smallest file the writer makes.
        KelWriter empty;
        save(empty, "empty_media");
        // One damaged header with whole records after it, in the middle of
        // the media area: a stray id, a length past everything, one short.
        const auto& records = base.Records();
        // The damage goes on an interior record: with 7 records the index is 3, with 6 it is also
        // 3.
        const std::size_t middle = records.size() / 2;
        // Three copies of the middle record: stream id 0, a huge declared size, and a declared
        // size one below its payload, which assumes that payload is not empty.
        const std::pair<const char*, KelRecord> damaged[] = {
            {"unknown_id_mid_file", [&] { auto r = records[middle]; r.streamId = 0x00; return r; }()},
            {"huge_length_mid_file", [&] { auto r = records[middle]; r.declaredSize = 0x7FFFFF7Fu; return r; }()},
            {"length_one_short_mid_file", [&] {
                 auto r = records[middle];
                 r.declaredSize = static_cast<std::uint32_t>(r.payload.size() - 1);
                 return r;
             }()},
        };
        // Keeps base's info and every other record, so whole records surround the one damaged
        // header.
        for (const auto& [name, record] : damaged) {
            KelWriter w;
            w.info = base.info;
            for (std::size_t i = 0; i < records.size(); ++i) w.Add(i == middle ? record : records[i]);
            save(w, name);
        }

        // Files that lost their end: no usable locator, so the records are
        // walked from the start.
        const std::size_t whole = base.Build().size();
        const std::size_t media = static_cast<std::size_t>(base.MediaSize());
        // whole - 1 loses the last byte of the file, media keeps exactly the records, media - 7
        // stops seven bytes before the last record ends.
        const struct {
            std::size_t size;
            const char* name;
        } cuts[] = {{whole - 1, "cut_one_byte_short"},
                    {media, "cut_after_last_record"},
                    {media - 7, "cut_inside_last_record"}};
        for (const auto& c : cuts) {
            KelWriter w = base;
            w.truncateTo = c.size;
            save(w, c.name);
        }
        // A negative locatorA; the format fuzzer's At gives an empty span for any negative
        // position.
        KelWriter damagedLocator = base;
        damagedLocator.locatorA = -1;
        save(damagedLocator, "locator_damaged");
        return written;
    });
}

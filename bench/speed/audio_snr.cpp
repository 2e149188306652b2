// audio_snr REFERENCE.s16 TEST.s16 [MAX_LAG]
//
// Signal-to-noise ratio of a decoded sound track (TEST) against the sound that
// went in (REFERENCE), both raw signed 16-bit mono at the same rate. A lossy
// coder delays its output by a priming amount that depends on the encoder and
// on whether the container's edit list is honoured, so the two are aligned
// first: the lag within +-MAX_LAG samples (default 2048) that leaves the least
// error in a window of the reference. Three windows (a quarter, half and three
// quarters in) are tried; differing lags mean the track drifts or has a gap.
// The SNR is then taken over the whole overlap at the middle window's lag.
//
// Prints one line:
//   snr_db=S lag=L lags=L1,L2,L3 overlap=N reference=R test=T worst_db=W worst_at=P
// S is inf for identical tracks; W is the SNR of the worst stretch of 16384
// samples, which starts at reference sample P.
// and exits 1 when the files cannot be read or do not overlap enough to align.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

namespace {

bool ReadSamples(const char* path, std::vector<std::int16_t>& samples) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
    samples.resize(bytes.size() / 2);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const auto lo = static_cast<std::uint8_t>(bytes[2 * i]);
        const auto hi = static_cast<std::uint8_t>(bytes[2 * i + 1]);
        samples[i] = static_cast<std::int16_t>(static_cast<std::uint16_t>(lo | (hi << 8)));
    }
    return true;
}

// Squared error of test[i + lag] against ref[i] for i in [from, from + count).
// The caller keeps every index inside both tracks.
std::int64_t WindowError(const std::vector<std::int16_t>& ref, const std::vector<std::int16_t>& test,
                         std::int64_t from, std::int64_t count, std::int64_t lag) {
    std::int64_t sum = 0;
    const std::int16_t* r = ref.data() + from;
    const std::int16_t* t = test.data() + from + lag;
    for (std::int64_t i = 0; i < count; ++i) {
        const std::int64_t d = static_cast<std::int64_t>(r[i]) - t[i];
        sum += d * d;
    }
    return sum;
}

// Best lag for a window of the reference centred at `centre`, or false when
// the window does not fit with every lag.
bool BestLag(const std::vector<std::int16_t>& ref, const std::vector<std::int16_t>& test, std::int64_t centre,
             std::int64_t maxLag, std::int64_t& lag) {
    const std::int64_t shorter = static_cast<std::int64_t>(std::min(ref.size(), test.size()));
    const std::int64_t count = std::min<std::int64_t>(65536, shorter - 2 * maxLag);
    if (count < 4096) return false;
    std::int64_t from = std::clamp<std::int64_t>(centre - count / 2, maxLag, shorter - maxLag - count);
    std::int64_t best = std::numeric_limits<std::int64_t>::max();
    for (std::int64_t l = -maxLag; l <= maxLag; ++l) {
        const std::int64_t e = WindowError(ref, test, from, count, l);
        if (e < best) {
            best = e;
            lag = l;
        }
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3 && argc != 4) {
        std::fprintf(stderr, "usage: %s REFERENCE.s16 TEST.s16 [MAX_LAG]\n", argv[0]);
        return 2;
    }
    const std::int64_t maxLag = argc == 4 ? std::strtoll(argv[3], nullptr, 10) : 2048;
    std::vector<std::int16_t> ref, test;
    if (maxLag < 0 || !ReadSamples(argv[1], ref) || !ReadSamples(argv[2], test)) {
        std::fprintf(stderr, "cannot read %s or %s\n", argv[1], argv[2]);
        return 1;
    }
    const std::int64_t shorter = static_cast<std::int64_t>(std::min(ref.size(), test.size()));
    std::int64_t lags[3] = {0, 0, 0};
    for (int w = 0; w < 3; ++w) {
        if (!BestLag(ref, test, shorter * (w + 1) / 4, maxLag, lags[w])) {
            std::fprintf(stderr, "tracks too short to align (%zu and %zu samples)\n", ref.size(), test.size());
            return 1;
        }
    }
    const std::int64_t lag = lags[1];
    // Overlap: ref[i] with test[i + lag], both inside their tracks.
    const std::int64_t begin = std::max<std::int64_t>(0, -lag);
    const std::int64_t end = std::min<std::int64_t>(static_cast<std::int64_t>(ref.size()),
                                                    static_cast<std::int64_t>(test.size()) - lag);
    // The whole overlap, and its worst segment: a click, a gap or a stretch
    // the coder spoils hides in the total but stands out there.
    constexpr std::int64_t kSegment = 16384;
    double signal = 0;
    double noise = 0;
    double worst = HUGE_VAL;
    std::int64_t worstAt = begin;
    for (std::int64_t from = begin; from < end; from += kSegment) {
        double segmentSignal = 0;
        double segmentNoise = 0;
        for (std::int64_t i = from; i < std::min(end, from + kSegment); ++i) {
            const double r = ref[static_cast<std::size_t>(i)];
            const double d = r - test[static_cast<std::size_t>(i + lag)];
            segmentSignal += r * r;
            segmentNoise += d * d;
        }
        signal += segmentSignal;
        noise += segmentNoise;
        if (segmentSignal > 0 && segmentNoise > 0 && 10.0 * std::log10(segmentSignal / segmentNoise) < worst) {
            worst = 10.0 * std::log10(segmentSignal / segmentNoise);
            worstAt = from;
        }
    }
    const double snr = noise > 0 ? 10.0 * std::log10(signal / noise) : HUGE_VAL;
    std::printf("snr_db=%.2f lag=%lld lags=%lld,%lld,%lld overlap=%lld reference=%zu test=%zu worst_db=%.2f worst_at=%lld\n",
                snr, static_cast<long long>(lag), static_cast<long long>(lags[0]), static_cast<long long>(lags[1]),
                static_cast<long long>(lags[2]), static_cast<long long>(end - begin), ref.size(), test.size(), worst,
                static_cast<long long>(worstAt));
    return 0;
}

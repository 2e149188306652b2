// Real frames and audio for tests, encoded with libavcodec from synthetic
// pictures (a moving pattern) and tones. Every recording our tests convert is
// built from these.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/codec_id.h>
}

namespace telvan::testing {

struct EncodedFrame {
    std::vector<std::uint8_t> data;
    bool key = false;
    std::int64_t index = 0;  // presentation order, 0-based
};

struct VideoSpec {
    AVCodecID codec = AV_CODEC_ID_H264;  // H264 (libx264), MPEG4 or MJPEG
    int width = 352;
    int height = 240;
    int frames = 25;
    int gop = 25;  // key frame every `gop` frames
    int fps = 25;
};

// Encodes spec.frames pictures in decoding order, no B frames (decoding order
// equals presentation order). H.264 comes as Annex B with SPS and PPS in band
// before every key frame and no extradata, as recorders deliver it.
std::vector<EncodedFrame> EncodeVideo(const VideoSpec& spec);

struct AudioSpec {
    AVCodecID codec = AV_CODEC_ID_PCM_MULAW;  // PCM_MULAW, PCM_ALAW, ADPCM_G726, AAC
    int sampleRate = 8000;
    int channels = 1;
    double seconds = 1.0;
    double frequency = 1000.0;  // sine tone
    int bitsPerCodedSample = 4;  // G.726 only (2..5)
    int samplesPerBlock = 320;   // G.711/G.726 block length in samples (AAC: always 1024)
};

struct EncodedAudio {
    std::vector<std::vector<std::uint8_t>> blocks;  // one per recorder audio record
    // AAC: each block is a raw AAC frame (no ADTS); `config` is the AudioSpecificConfig.
    std::vector<std::uint8_t> config;
    int samplesPerBlock = 0;
};

EncodedAudio EncodeAudio(const AudioSpec& spec);

// Strongest frequency (Hz) of mono 16-bit samples, by a plain DFT scan between
// 50 Hz and rate/2 in 1 Hz steps around the peak. For checking decoded tones.
double DominantFrequency(const std::vector<std::int16_t>& samples, int sampleRate);

// Decodes every audio packet of a media file's first audio stream to mono
// 16-bit samples (first channel). Returns false when the file cannot be read.
bool DecodeAudioFile(const std::string& path, std::vector<std::int16_t>& samples, int& sampleRate);

}  // namespace telvan::testing

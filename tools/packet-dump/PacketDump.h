// A packet dump of a media file: its container and stream parameters, then one
// line per packet (stream, presentation and decoding time, duration, flags,
// size and an MD5 of the payload), in the order a player reads them. Two
// dumps are equal when a player would get the same streams and the same
// packets from the two files; the tests keep dumps of reference conversions
// and compare new outputs with them.
//
// Left out on purpose: what a muxer writes that our conversion does not
// decide and that changes with FFmpeg's version or the clock (the "encoder"
// tag, byte positions, the container's overall bit rate, Matroska's random
// segment identifiers, which the demuxer never shows anyway).
#pragma once

#include <string>

namespace telvan::tools {

// The dump of one file, every line ending in '\n'. False (and `error` set)
// when FFmpeg cannot open or read the file.
bool DumpPackets(const std::string& path, std::string& dump, std::string& error);

}  // namespace telvan::tools

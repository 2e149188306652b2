// Hands the pages that lie free in the heap back to the system.
#pragma once

namespace telvan::media {

// A closed output file's muxer, decoder and payload memory goes back to the
// heap spread over the regions of several threads (readers on pool threads,
// the writer, the audio worker), and the heap keeps those pages resident:
// each new file then draws on other free space, and a recording of many files
// grows the process by megabytes a file. Called once a file is closed (a
// gigabyte of output), so its cost is nothing beside the file's.
void ReturnFreedHeapMemory();

}  // namespace telvan::media

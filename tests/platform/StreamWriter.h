// A library of the test's own that writes to the C library's standard
// streams in every way the converter library's code does, as a library
// loaded by the program (on Windows a DLL, whose calls reach the C library
// through its import table).
#pragma once

#include <cstdio>

#if defined(_WIN32) && defined(TMC_STREAM_WRITER_BUILD)
#define TMC_STREAM_WRITER_API __declspec(dllexport)
#elif defined(_WIN32)
#define TMC_STREAM_WRITER_API __declspec(dllimport)
#else
#define TMC_STREAM_WRITER_API __attribute__((visibility("default")))
#endif

// Writes "<tag> fputs\n", "<tag> fprintf 42\n", "<tag> puts\n",
// "<tag> fwrite\n" and "<tag> fputc\n" to stderr or stdout (alternately), then
// "<tag> file\n" to `other`.
TMC_STREAM_WRITER_API void WriteThroughStandardStreams(const char* tag, std::FILE* other);

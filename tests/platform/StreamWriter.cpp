/*
 * Most lines are a tag call plus a rest call, the fputc line split between stderr and stdout, so
 * rebuilding them needs each thread's writes to both streams in order.
 */
#include "StreamWriter.h"

#include <cstring>
#include <string_view>

void WriteThroughStandardStreams(const char* tag, std::FILE* other) {
    std::fputs(tag, stderr);
    std::fputs(" fputs\n", stderr);
    std::fprintf(stdout, "%s fprintf %d\n", tag, 42);
    std::fputs(tag, stdout);
    std::puts(" puts");
    std::fwrite(tag, 1, std::strlen(tag), stderr);
    std::fwrite(" fwrite\n", 1, 8, stderr);
    std::fprintf(stderr, "%s", tag);
    for (const char c : std::string_view(" fputc\n")) std::fputc(c, stdout);
    std::fprintf(other, "%s file\n", tag);
}

// The few things the command-line program needs from the platform: whether
// a stream is a terminal, its width, Ctrl-C, and a clean result stream.
#pragma once

#include <cstdio>

namespace telvan::cli {

bool IsTerminal(std::FILE* stream);
int TerminalWidth(std::FILE* stream);  // columns; 80 when unknown

// SIGINT and SIGTERM (Ctrl-C and Ctrl-Break on Windows) set a flag. A second
// one ends the program at once.
void InstallInterruptHandlers();
bool InterruptRequested();

// The library writes short diagnostics to standard output. This moves them to
// standard error and returns a stream on the original standard output for the
// program's own result lines, so scripts read only those.
std::FILE* TakeResultStream();

}  // namespace telvan::cli

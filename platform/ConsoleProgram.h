// What a console program needs from the system: its arguments as UTF-8,
// whether a stream is a terminal and how wide, UTF-8 output, the requests to
// stop (Ctrl-C and its kin), and taking over the C library's standard
// streams where the C library allows it.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

namespace telvan::platform {

// The program's arguments after its name, as UTF-8 (on Windows from the wide
// command line, whatever the code page).
std::vector<std::string> Utf8Arguments(int argc, char** argv);

// Makes the console show UTF-8 text as written (Windows' console otherwise
// takes the OEM code page) and take the terminal sequences the live line uses
// (erase to the end of the line); nothing elsewhere.
void PrepareConsole();

// A terminal that takes the live line's sequences (on Windows a console with
// them turned on by PrepareConsole).
bool IsTerminal(std::FILE* stream);
int TerminalWidth(std::FILE* stream);  // columns; 80 when unknown

// The requests to stop (Linux: SIGINT, SIGTERM, SIGHUP; Windows: Ctrl-C,
// Ctrl-Break, the console window closed, log-off, shut-down) set a flag; a
// second one ends the program at once. On Linux, SIGXFSZ and SIGPIPE are
// ignored: the write that met the size limit or the closed pipe fails instead.
void InstallInterruptHandlers();
bool InterruptRequested();
// Tells a closing console (Windows) that the program has finished its files
// and may be ended; called as the program returns.
void InterruptHandled();

// What the code of the libraries the program loads writes to the C library's
// stdout and stderr goes to `write` instead, on the writing thread (Linux:
// the streams are replaced by one whose writes call it; Windows: the
// libraries' calls that write to the streams are taken over; the program's
// own calls keep writing to the streams there). Returns what to hand to
// RestoreStdStreams, nullptr when the streams could not be taken over.
using WriteFunction = void (*)(void* cookie, const char* data, std::size_t size);
std::FILE* RedirectStdStreams(WriteFunction write, void* cookie);
// Puts the streams back (and closes the replacement where there is one).
void RestoreStdStreams(std::FILE* replacement, std::FILE* out, std::FILE* err);

}  // namespace telvan::platform

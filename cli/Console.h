// The few things the command-line program needs from the platform: whether
// a stream is a terminal, its width, Ctrl-C, and a clean result stream.
#pragma once

#include <cstdio>
#include <mutex>
#include <string>
#include <thread>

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

// The live progress line on a terminal. While it runs, whatever the library
// writes to standard output or error is caught line by line and printed above
// the progress line, so the two never run into each other.
class StatusLine {
public:
    StatusLine() = default;
    ~StatusLine();
    StatusLine(const StatusLine&) = delete;
    StatusLine& operator=(const StatusLine&) = delete;

    // Takes over standard output and error (call after TakeResultStream).
    void Begin();
    // Redraws the line with `text`, cut to the terminal's width.
    void Show(const std::string& text);
    // Removes the line and gives standard output and error back.
    void End();

private:
    void Relay(int fd);
    void PrintAbove(const std::string& line);

    std::mutex m_mutex;
    std::FILE* m_terminal = nullptr;
    std::string m_text;
    int m_savedOut = -1;
    int m_savedErr = -1;
    std::thread m_relay;
};

}  // namespace telvan::cli

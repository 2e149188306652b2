// Runs the command-line program as a child process with its standard output
// and standard error on pipes, so tests see exactly what a script would.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include <sys/types.h>

namespace telvan::testing {

class CliProcess {
public:
    // With `errorOnTerminal`, standard error is a pseudo-terminal (as in an
    // interactive shell) of `columns` columns instead of a pipe.
    explicit CliProcess(std::vector<std::string> arguments, bool errorOnTerminal = false, int columns = 200);
    ~CliProcess();
    CliProcess(const CliProcess&) = delete;
    CliProcess& operator=(const CliProcess&) = delete;

    // Reads output until standard error contains `text`; false on exit or time-out.
    bool WaitForError(const std::string& text, std::chrono::milliseconds limit);
    void Signal(int signal);
    // Reads everything and waits for the exit; the exit status, 128+signal
    // when killed, -1 on time-out (the child is then killed).
    int Wait(std::chrono::milliseconds limit = std::chrono::seconds(120));

    const std::string& Out() const { return m_out; }
    const std::string& Err() const { return m_err; }

private:
    // Reads what is available within `wait`; false once both pipes are closed.
    bool Pump(std::chrono::milliseconds wait);

    pid_t m_pid = -1;
    int m_outFd = -1;
    int m_errFd = -1;
    std::string m_out;
    std::string m_err;
};

// Runs the program to its end.
struct CliResult {
    int status = -1;
    std::string out;
    std::string err;
};
CliResult RunCli(const std::vector<std::string>& arguments, bool errorOnTerminal = false, int columns = 200);

// The lines of a program's output, without their line ends.
std::vector<std::string> Lines(const std::string& text);
// An empty folder for one test's outputs: TestFolder(area), emptied.
std::string FreshFolder(const std::string& area);

}  // namespace telvan::testing

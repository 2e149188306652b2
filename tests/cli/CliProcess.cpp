/*
 * Starts the command-line program with fork and execv. Its standard output goes to a pipe and its
 * standard error to a pipe or a pseudo-terminal, and the parent collects both. Pump is the only
 * reader: WaitForError and Wait call it in 50 ms polls, and it appends to m_out and m_err until
 * both descriptors have closed at end of stream. Wait reaps the child and sets m_pid to -1, so the
 * destructor waits only if no earlier Wait did. RunCli wraps one full run.
 */
#include "CliProcess.h"

#include <csignal>
#include <cstring>
#include <filesystem>
#include <sstream>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include "MediaFiles.h"

namespace telvan::testing {

// If a pipe or pseudo-terminal cannot be made, the constructor returns before fork with m_pid and
// both descriptors still -1, so Wait returns -1 at once.
CliProcess::CliProcess(std::vector<std::string> arguments, bool errorOnTerminal, int columns) {
    int out[2];
    int err[2];
    if (::pipe(out) != 0) {
        return;
    }
    if (errorOnTerminal) {
        // err[0] is the terminal's master side, err[1] what the program writes to.
        struct winsize size {};
        size.ws_col = static_cast<unsigned short>(columns);
        size.ws_row = 50;
        if (::openpty(&err[0], &err[1], nullptr, nullptr, &size) != 0) {
            return;
        }
    } else if (::pipe(err) != 0) {
        return;
    }
    m_pid = ::fork();
    // In the child the write ends become stdout and stderr and every other copy is closed, so the
    // parent reads end of stream only when the child's copies are gone; a failed execv exits with
    // 127.
    if (m_pid == 0) {
        ::dup2(out[1], STDOUT_FILENO);
        ::dup2(err[1], STDERR_FILENO);
        ::close(out[0]);
        ::close(out[1]);
        ::close(err[0]);
        ::close(err[1]);
        std::vector<char*> argv;
        // argv[0] is the program path, then the arguments from the by-value copy (so data() is
        // writable), then the null that execv needs.
        argv.push_back(const_cast<char*>(TMC_CLI_PATH));
        for (auto& a : arguments) argv.push_back(a.data());
        argv.push_back(nullptr);
        ::execv(TMC_CLI_PATH, argv.data());
        ::_exit(127);
    }
    ::close(out[1]);
    ::close(err[1]);
    // The parent's write ends are closed first; if one stayed open, Pump would never see end of
    // stream.
    m_outFd = out[0];
    m_errFd = err[0];
}

CliProcess::~CliProcess() {
    if (m_pid > 0) {
        Wait(std::chrono::seconds(30));
    }
    if (m_outFd >= 0) ::close(m_outFd);
    if (m_errFd >= 0) ::close(m_errFd);
}

bool CliProcess::Pump(std::chrono::milliseconds wait) {
    pollfd fds[2];
    int n = 0;
    if (m_outFd >= 0) fds[n++] = {m_outFd, POLLIN, 0};
    if (m_errFd >= 0) fds[n++] = {m_errFd, POLLIN, 0};
    if (n == 0) return false;
    if (::poll(fds, static_cast<nfds_t>(n), static_cast<int>(wait.count())) <= 0) return true;
    for (int i = 0; i < n; ++i) {
        if ((fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
        char buffer[4096];
        const ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
        const bool isOut = fds[i].fd == m_outFd;
        // Zero or an error ends that stream for good: its descriptor is closed and set to -1, so
        // later polls leave it out.
        if (got <= 0) {
            ::close(fds[i].fd);
            (isOut ? m_outFd : m_errFd) = -1;
        } else {
            (isOut ? m_out : m_err).append(buffer, static_cast<std::size_t>(got));
        }
    }
    return true;
}

bool CliProcess::WaitForError(const std::string& text, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (m_err.find(text) == std::string::npos) {
        if (std::chrono::steady_clock::now() > end || !Pump(std::chrono::milliseconds(50))) {
            return m_err.find(text) != std::string::npos;
        }
    }
    return true;
}

void CliProcess::Signal(int signal) {
    if (m_pid > 0) ::kill(m_pid, signal);
}

int CliProcess::Wait(std::chrono::milliseconds limit) {
    if (m_pid <= 0) return -1;
    const auto end = std::chrono::steady_clock::now() + limit;
    // Pump returns false once both streams have closed; past `limit` the child is killed, and
    // waitpid below still reaps it.
    while (Pump(std::chrono::milliseconds(50))) {
        if (std::chrono::steady_clock::now() > end) {
            ::kill(m_pid, SIGKILL);
            break;
        }
    }
    int status = 0;
    ::waitpid(m_pid, &status, 0);
    m_pid = -1;
    if (std::chrono::steady_clock::now() > end) return -1;
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    // This mirrors what shells report, e.g. SIGKILL (9) gives 137.
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

CliResult RunCli(const std::vector<std::string>& arguments, bool errorOnTerminal, int columns) {
    CliProcess process(arguments, errorOnTerminal, columns);
    CliResult result;
    result.status = process.Wait();
    result.out = process.Out();
    result.err = process.Err();
    return result;
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream stream(text);
    std::string line;
    while (std::getline(stream, line)) lines.push_back(line);
    return lines;
}

std::string FreshFolder(const std::string& area) {
    const std::string folder = TestFolder(area);
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    return folder;
}

}  // namespace telvan::testing

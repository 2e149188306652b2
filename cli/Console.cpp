#include "Console.h"

#include <atomic>
#include <csignal>

#if defined(_WIN32)
#include <io.h>
#include <windows.h>
#else
#include <sys/ioctl.h>
#include <unistd.h>
#endif

namespace telvan::cli {

namespace {

volatile std::sig_atomic_t g_interrupted = 0;

extern "C" void OnInterrupt(int signal) {
    g_interrupted = 1;
    // The next one is not caught: a user who presses Ctrl-C twice means it.
    std::signal(signal, SIG_DFL);
}

}  // namespace

#if defined(_WIN32)

bool IsTerminal(std::FILE* stream) { return _isatty(_fileno(stream)) != 0; }

int TerminalWidth(std::FILE*) {
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (GetConsoleScreenBufferInfo(GetStdHandle(STD_ERROR_HANDLE), &info)) {
        return info.srWindow.Right - info.srWindow.Left + 1;
    }
    return 80;
}

std::FILE* TakeResultStream() {
    std::fflush(stdout);
    const int results = _dup(_fileno(stdout));
    if (results < 0) {
        return stdout;
    }
    _dup2(_fileno(stderr), _fileno(stdout));
    std::FILE* stream = _fdopen(results, "w");
    return stream != nullptr ? stream : stdout;
}

#else

bool IsTerminal(std::FILE* stream) { return ::isatty(::fileno(stream)) != 0; }

int TerminalWidth(std::FILE* stream) {
    struct winsize size {};
    if (::ioctl(::fileno(stream), TIOCGWINSZ, &size) == 0 && size.ws_col > 0) {
        return size.ws_col;
    }
    return 80;
}

std::FILE* TakeResultStream() {
    std::fflush(stdout);
    const int results = ::dup(STDOUT_FILENO);
    if (results < 0) {
        return stdout;
    }
    ::dup2(STDERR_FILENO, STDOUT_FILENO);
    std::FILE* stream = ::fdopen(results, "w");
    return stream != nullptr ? stream : stdout;
}

#endif

StatusLine::~StatusLine() { End(); }

void StatusLine::Show(const std::string& text) {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::FILE* out = m_terminal != nullptr ? m_terminal : stderr;
    m_text = text;
    const std::size_t width = static_cast<std::size_t>(TerminalWidth(out) > 21 ? TerminalWidth(out) - 1 : 20);
    if (m_text.size() > width) m_text.resize(width);
    std::fprintf(out, "\r%s\x1b[K", m_text.c_str());
    std::fflush(out);
}

void StatusLine::PrintAbove(const std::string& line) {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::fprintf(m_terminal, "\r\x1b[K%s\n%s", line.c_str(), m_text.c_str());
    std::fflush(m_terminal);
}

#if defined(_WIN32)

// The console keeps the library's lines as they come on Windows.
void StatusLine::Begin() {}
void StatusLine::Relay(int) {}

void StatusLine::End() {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_text.empty()) {
        std::fprintf(stderr, "\r\x1b[K");
        std::fflush(stderr);
        m_text.clear();
    }
}

#else

void StatusLine::Begin() {
    if (m_terminal != nullptr) return;
    int fds[2];
    const int terminal = ::dup(STDERR_FILENO);
    if (terminal < 0 || ::pipe(fds) != 0) {
        if (terminal >= 0) ::close(terminal);
        return;
    }
    m_terminal = ::fdopen(terminal, "w");
    if (m_terminal == nullptr) {
        ::close(terminal);
        ::close(fds[0]);
        ::close(fds[1]);
        return;
    }
    std::fflush(stdout);
    std::fflush(stderr);
    m_savedOut = ::dup(STDOUT_FILENO);
    m_savedErr = ::dup(STDERR_FILENO);
    ::dup2(fds[1], STDOUT_FILENO);
    ::dup2(fds[1], STDERR_FILENO);
    ::close(fds[1]);
    m_relay = std::thread([this, reader = fds[0]] { Relay(reader); });
}

void StatusLine::Relay(int fd) {
    std::string pending;
    char buffer[4096];
    ssize_t got = 0;
    while ((got = ::read(fd, buffer, sizeof buffer)) > 0) {
        pending.append(buffer, static_cast<std::size_t>(got));
        std::size_t end = 0;
        while ((end = pending.find('\n')) != std::string::npos) {
            PrintAbove(pending.substr(0, end));
            pending.erase(0, end + 1);
        }
    }
    if (!pending.empty()) PrintAbove(pending);
    ::close(fd);
}

void StatusLine::End() {
    if (m_terminal == nullptr) {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_text.empty()) {
            std::fprintf(stderr, "\r\x1b[K");
            std::fflush(stderr);
            m_text.clear();
        }
        return;
    }
    // Give the streams back; the relay sees the end of its pipe and stops.
    std::fflush(stdout);
    std::fflush(stderr);
    ::dup2(m_savedOut, STDOUT_FILENO);
    ::dup2(m_savedErr, STDERR_FILENO);
    ::close(m_savedOut);
    ::close(m_savedErr);
    if (m_relay.joinable()) m_relay.join();
    std::lock_guard<std::mutex> lock(m_mutex);
    std::fprintf(m_terminal, "\r\x1b[K");
    std::fclose(m_terminal);
    m_terminal = nullptr;
    m_text.clear();
}

#endif

void InstallInterruptHandlers() {
    std::signal(SIGINT, OnInterrupt);
    std::signal(SIGTERM, OnInterrupt);
}

bool InterruptRequested() { return g_interrupted != 0; }

}  // namespace telvan::cli

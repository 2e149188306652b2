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

void InstallInterruptHandlers() {
    std::signal(SIGINT, OnInterrupt);
    std::signal(SIGTERM, OnInterrupt);
}

bool InterruptRequested() { return g_interrupted != 0; }

}  // namespace telvan::cli

#include "ConsoleProgram.h"

#include <csignal>

#include <sys/ioctl.h>
#include <unistd.h>

namespace telvan::platform {

namespace {

volatile std::sig_atomic_t g_interrupted = 0;

extern "C" void OnInterrupt(int signal) {
    g_interrupted = 1;
    // The next one is not caught: a user who presses Ctrl-C twice means it.
    std::signal(signal, SIG_DFL);
}

}  // namespace

std::vector<std::string> Utf8Arguments(int argc, char** argv) {
    return std::vector<std::string>(argv + 1, argv + argc);
}

void PrepareConsole() {}

bool IsTerminal(std::FILE* stream) { return ::isatty(::fileno(stream)) != 0; }

int TerminalWidth(std::FILE* stream) {
    struct winsize size {};
    if (::ioctl(::fileno(stream), TIOCGWINSZ, &size) == 0 && size.ws_col > 0) {
        return size.ws_col;
    }
    return 80;
}

void InstallInterruptHandlers() {
    std::signal(SIGINT, OnInterrupt);
    std::signal(SIGTERM, OnInterrupt);
    // A closed terminal asks the program to end as SIGTERM does: the files
    // begun are finished, not left without their index.
    std::signal(SIGHUP, OnInterrupt);
    // A file grown past the size limit, or a reader of the output gone, is a
    // failed write: it ends that conversion as WRITE_FAILED (or is lost, for
    // a result line), never the program with its files open.
    std::signal(SIGXFSZ, SIG_IGN);
    std::signal(SIGPIPE, SIG_IGN);
}

bool InterruptRequested() { return g_interrupted != 0; }

void InterruptHandled() {}

std::FILE* RedirectStdStreams(WriteFunction write, void* cookie) {
    // glibc's streams call back through a cookie; the callback gets the
    // caller's cookie and write function through a small record of its own.
    struct Target {
        WriteFunction write;
        void* cookie;
    };
    static Target target;
    target = Target{write, cookie};
    cookie_io_functions_t functions{};
    functions.write = [](void* self, const char* data, std::size_t size) -> ssize_t {
        const auto* t = static_cast<Target*>(self);
        t->write(t->cookie, data, size);
        return static_cast<ssize_t>(size);
    };
    std::FILE* replacement = ::fopencookie(&target, "w", functions);
    if (replacement == nullptr) return nullptr;
    std::setvbuf(replacement, nullptr, _IONBF, 0);
    // glibc's standard streams are plain variables that code reads at each
    // call, so what it writes comes here from now on.
    stdout = replacement;
    stderr = replacement;
    return replacement;
}

void RestoreStdStreams(std::FILE* replacement, std::FILE* out, std::FILE* err) {
    if (replacement == nullptr) return;
    stdout = out;
    stderr = err;
    std::fclose(replacement);
}

}  // namespace telvan::platform

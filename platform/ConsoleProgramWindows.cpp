#include "ConsoleProgram.h"

#include <windows.h>
#include <io.h>
#include <shellapi.h>

#include <atomic>
#include <cstdlib>

namespace telvan::platform {

namespace {

std::atomic<int> g_requests{0};
HANDLE g_finished = nullptr;  // set once the program has finished its files

std::string Utf8(const wchar_t* text) {
    const int size = ::WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (size <= 1) return std::string();
    std::string result(static_cast<std::size_t>(size), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text, -1, result.data(), size, nullptr, nullptr);
    result.resize(static_cast<std::size_t>(size - 1));
    return result;
}

BOOL WINAPI OnControl(DWORD event) {
    // The second request is left to the system, which ends the program: a
    // user who presses Ctrl-C twice means it.
    if (g_requests.fetch_add(1) > 0) return FALSE;
    if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT) {
        // The system ends the program as soon as this returns (and a few
        // seconds later at the latest): the files begun are finished first.
        ::WaitForSingleObject(g_finished, INFINITE);
    }
    return TRUE;
}

}  // namespace

std::vector<std::string> Utf8Arguments(int argc, char** argv) {
    int count = 0;
    wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    if (wide == nullptr) return std::vector<std::string>(argv + 1, argv + argc);
    std::vector<std::string> arguments;
    for (int i = 1; i < count; ++i) arguments.push_back(Utf8(wide[i]));
    ::LocalFree(wide);
    return arguments;
}

static HANDLE ConsoleOf(std::FILE* stream) { return reinterpret_cast<HANDLE>(::_get_osfhandle(::_fileno(stream))); }

void PrepareConsole() {
    ::SetConsoleOutputCP(CP_UTF8);
    for (std::FILE* stream : {stdout, stderr}) {
        DWORD mode = 0;
        if (::GetConsoleMode(ConsoleOf(stream), &mode)) {
            ::SetConsoleMode(ConsoleOf(stream), mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
        }
    }
}

bool IsTerminal(std::FILE* stream) {
    DWORD mode = 0;
    return ::_isatty(::_fileno(stream)) != 0 && ::GetConsoleMode(ConsoleOf(stream), &mode) &&
           (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}

int TerminalWidth(std::FILE* stream) {
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (::GetConsoleScreenBufferInfo(ConsoleOf(stream), &info)) {
        return info.srWindow.Right - info.srWindow.Left + 1;
    }
    return 80;
}

void InstallInterruptHandlers() {
    g_finished = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ::SetConsoleCtrlHandler(OnControl, TRUE);
    // Ctrl-C may have been turned off for processes this one inherits from.
    ::SetConsoleCtrlHandler(nullptr, FALSE);
}

bool InterruptRequested() { return g_requests.load() != 0; }

void InterruptHandled() {
    if (g_finished != nullptr) ::SetEvent(g_finished);
}

}  // namespace telvan::platform

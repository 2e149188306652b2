// The C library's standard streams taken over on Windows. Its FILE objects
// cannot be replaced or given a write callback (glibc's can), so the calls
// that write to them are: every module loaded besides the program itself and
// the C library (the converter library, FFmpeg, the C++ runtime) calls the C
// library through its import table, and the entries for the stream writes
// are pointed at the functions below. A write to stdout or stderr then goes
// to the caller's function on the writing thread, in order, as on Linux; a
// write to any other stream goes on to the C library. The program's own
// calls (the console's output) and the file descriptors are left alone, so
// nothing the runtime writes in a crash is lost.
#include "ConsoleProgram.h"

#include <windows.h>
#include <tlhelp32.h>

#include <cstdarg>
#include <cstring>
#include <vector>

namespace telvan::platform {

namespace {

WriteFunction g_write = nullptr;
void* g_cookie = nullptr;
HMODULE g_runtime = nullptr;  // the C library the streams belong to

using Fputs = int(__cdecl*)(const char*, std::FILE*);
using Puts = int(__cdecl*)(const char*);
using Fputc = int(__cdecl*)(int, std::FILE*);
using Putchar = int(__cdecl*)(int);
using Fwrite = std::size_t(__cdecl*)(const void*, std::size_t, std::size_t, std::FILE*);
using Vfprintf = int(__cdecl*)(std::FILE*, const char*, va_list);
using Vsnprintf = int(__cdecl*)(char*, std::size_t, const char*, va_list);
using Vscprintf = int(__cdecl*)(const char*, va_list);
using LockFile = void(__cdecl*)(std::FILE*);

Fputs g_fputs = nullptr;
Puts g_puts = nullptr;
Fputc g_fputc = nullptr;
Fputc g_putc = nullptr;
Putchar g_putchar = nullptr;
Fwrite g_fwrite = nullptr;
Vfprintf g_vfprintf = nullptr;
Vsnprintf g_vsnprintf = nullptr;
Vscprintf g_vscprintf = nullptr;
LockFile g_lockFile = nullptr;
LockFile g_unlockFile = nullptr;

bool Taken(std::FILE* stream) { return stream == stdout || stream == stderr; }

void Send(const char* data, std::size_t size) {
    if (size > 0) g_write(g_cookie, data, size);
}

// Formats with the C library's own rules (those the caller compiled against).
int SendFormatted(const char* format, va_list arguments) {
    va_list counting;
    va_copy(counting, arguments);
    const int length = g_vscprintf(format, counting);
    va_end(counting);
    if (length < 0) return length;
    std::vector<char> text(static_cast<std::size_t>(length) + 1);
    g_vsnprintf(text.data(), text.size(), format, arguments);
    Send(text.data(), static_cast<std::size_t>(length));
    return length;
}

int __cdecl HookFputs(const char* text, std::FILE* stream) {
    if (!Taken(stream)) return g_fputs(text, stream);
    Send(text, std::strlen(text));
    return 0;
}

int __cdecl HookPuts(const char* text) {
    Send(text, std::strlen(text));
    Send("\n", 1);
    return 0;
}

int __cdecl HookFputc(int c, std::FILE* stream) {
    if (!Taken(stream)) return g_fputc(c, stream);
    const char ch = static_cast<char>(c);
    Send(&ch, 1);
    return static_cast<unsigned char>(c);
}

int __cdecl HookPutc(int c, std::FILE* stream) {
    if (!Taken(stream)) return g_putc(c, stream);
    return HookFputc(c, stream);
}

int __cdecl HookPutchar(int c) { return HookFputc(c, stdout); }

std::size_t __cdecl HookFwrite(const void* data, std::size_t size, std::size_t count, std::FILE* stream) {
    if (!Taken(stream)) return g_fwrite(data, size, count, stream);
    Send(static_cast<const char*>(data), size * count);
    return count;
}

int __cdecl HookVfprintf(std::FILE* stream, const char* format, va_list arguments) {
    if (!Taken(stream)) return g_vfprintf(stream, format, arguments);
    return SendFormatted(format, arguments);
}

int __cdecl HookFprintf(std::FILE* stream, const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    const int result = HookVfprintf(stream, format, arguments);
    va_end(arguments);
    return result;
}

int __cdecl HookVprintf(const char* format, va_list arguments) { return SendFormatted(format, arguments); }

int __cdecl HookPrintf(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    const int result = SendFormatted(format, arguments);
    va_end(arguments);
    return result;
}

// MinGW's own printf family (linked into each module) locks the stream, then
// writes it a character at a time. The console serialises the writers
// itself, and a stream lock held while waiting for the console would meet
// the console writing to that same stream.
void __cdecl HookLockFile(std::FILE* stream) {
    if (!Taken(stream)) g_lockFile(stream);
}

void __cdecl HookUnlockFile(std::FILE* stream) {
    if (!Taken(stream)) g_unlockFile(stream);
}

struct Hook {
    const char* name;
    void* replacement;
    void** original;
};

template <typename F>
Hook MakeHook(const char* name, F replacement, F& original) {
    return Hook{name, reinterpret_cast<void*>(replacement), reinterpret_cast<void**>(&original)};
}

std::vector<Hook> Hooks() {
    return {MakeHook("fputs", &HookFputs, g_fputs),          MakeHook("puts", &HookPuts, g_puts),
            MakeHook("fputc", &HookFputc, g_fputc),          MakeHook("putc", &HookPutc, g_putc),
            MakeHook("putchar", &HookPutchar, g_putchar),    MakeHook("fwrite", &HookFwrite, g_fwrite),
            MakeHook("vfprintf", &HookVfprintf, g_vfprintf), MakeHook("_lock_file", &HookLockFile, g_lockFile),
            MakeHook("_unlock_file", &HookUnlockFile, g_unlockFile)};
}

// Hooks whose original is reached through another one's (printf through
// vfprintf's formatting); none of them needs an original of its own.
std::vector<Hook> FormattingHooks() {
    return {Hook{"fprintf", reinterpret_cast<void*>(&HookFprintf), nullptr},
            Hook{"printf", reinterpret_cast<void*>(&HookPrintf), nullptr},
            Hook{"vprintf", reinterpret_cast<void*>(&HookVprintf), nullptr}};
}

// Points every import-table entry of `module` that holds `from` at `to`.
void Rewire(HMODULE module, const void* from, void* to) {
    auto* base = reinterpret_cast<BYTE*>(module);
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    if (dos->e_magic != IMAGE_DOS_SIGNATURE) return;
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    if (nt->Signature != IMAGE_NT_SIGNATURE) return;
    const IMAGE_DATA_DIRECTORY& imports = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (imports.VirtualAddress == 0 || imports.Size == 0) return;
    for (auto* entry = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress);
         entry->Name != 0; ++entry) {
        for (auto* slot = reinterpret_cast<IMAGE_THUNK_DATA*>(base + entry->FirstThunk); slot->u1.Function != 0;
             ++slot) {
            if (reinterpret_cast<const void*>(slot->u1.Function) != from) continue;
            DWORD protection = 0;
            if (!::VirtualProtect(&slot->u1.Function, sizeof(slot->u1.Function), PAGE_READWRITE, &protection)) {
                continue;
            }
            slot->u1.Function = reinterpret_cast<ULONG_PTR>(to);
            ::VirtualProtect(&slot->u1.Function, sizeof(slot->u1.Function), protection, &protection);
        }
    }
}

// The modules whose calls are taken over: all but the program and the C library.
std::vector<HMODULE> Callers() {
    std::vector<HMODULE> modules;
    const HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPMODULE, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return modules;
    MODULEENTRY32W entry{};
    entry.dwSize = sizeof(entry);
    const HMODULE program = ::GetModuleHandleW(nullptr);
    for (BOOL more = ::Module32FirstW(snapshot, &entry); more; more = ::Module32NextW(snapshot, &entry)) {
        if (entry.hModule != program && entry.hModule != g_runtime) modules.push_back(entry.hModule);
    }
    ::CloseHandle(snapshot);
    return modules;
}

// Installs (or, `undo`, removes) every hook in every caller.
void RewireAll(bool undo) {
    std::vector<Hook> hooks = Hooks();
    for (const Hook& hook : FormattingHooks()) hooks.push_back(hook);
    std::vector<std::pair<void*, void*>> swaps;  // from, to
    for (const Hook& hook : hooks) {
        void* original = reinterpret_cast<void*>(::GetProcAddress(g_runtime, hook.name));
        if (original == nullptr) continue;  // not exported by this C library
        swaps.emplace_back(undo ? hook.replacement : original, undo ? original : hook.replacement);
    }
    for (HMODULE module : Callers()) {
        for (const auto& [from, to] : swaps) Rewire(module, from, to);
    }
}

}  // namespace

std::FILE* RedirectStdStreams(WriteFunction write, void* cookie) {
    // The C library is the module holding its standard streams.
    HMODULE runtime = nullptr;
    if (!::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                              reinterpret_cast<LPCWSTR>(stderr), &runtime)) {
        return nullptr;
    }
    g_runtime = runtime;
    for (const Hook& hook : Hooks()) {
        *hook.original = reinterpret_cast<void*>(::GetProcAddress(runtime, hook.name));
    }
    g_vsnprintf = reinterpret_cast<Vsnprintf>(reinterpret_cast<void*>(::GetProcAddress(runtime, "_vsnprintf")));
    g_vscprintf = reinterpret_cast<Vscprintf>(reinterpret_cast<void*>(::GetProcAddress(runtime, "_vscprintf")));
    if (g_fputs == nullptr || g_fputc == nullptr || g_fwrite == nullptr || g_vfprintf == nullptr ||
        g_vsnprintf == nullptr || g_vscprintf == nullptr || g_lockFile == nullptr || g_unlockFile == nullptr) {
        return nullptr;  // a C library other than the ones this knows
    }
    g_write = write;
    g_cookie = cookie;
    RewireAll(false);
    // Not a stream of its own: the token that the streams are taken over.
    return stdout;
}

void RestoreStdStreams(std::FILE* replacement, std::FILE*, std::FILE*) {
    if (replacement == nullptr) return;
    RewireAll(true);
}

}  // namespace telvan::platform

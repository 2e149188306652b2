/*
 * Gathers everything the library and FFmpeg write to the standard streams into one Console, which
 * splits each writing thread's pieces into whole lines, labels them by input and prints them to
 * the saved standard error, either plainly or above a live line redrawn in place, while result
 * lines go to the saved standard output. The constructor hands the C streams to a platform capture
 * and points the rdbuf of cout, cerr and clog at a ConsoleBuffer that forwards to Write; the
 * destructor undoes both and prints any unfinished lines. One mutex guards the pending lines, the
 * labels and the live text. UTF-8 is walked one character at a time, so widths are counted in
 * columns and cuts fall between whole characters.
 */
#include "Console.h"

#include "Checksums.h"

#include <iostream>
#include <streambuf>

extern "C" {
#include <libavutil/log.h>
}

#include "ConsoleProgram.h"

namespace telvan::cli {

namespace {

// std::cout and std::cerr of the library, sent to the console unbuffered (the
// library's C streams are unbuffered too), so lines keep their order.
class ConsoleBuffer : public std::streambuf {
public:
    explicit ConsoleBuffer(Console& console) : m_console(console) {}

protected:
    // Single characters arrive here. An eof argument writes nothing but is still answered with
    // not_eof, so the stream is not marked failed.
    int_type overflow(int_type c) override {
        if (!traits_type::eq_int_type(c, traits_type::eof())) {
            const char ch = traits_type::to_char_type(c);
            m_console.Write(&ch, 1);
        }
        return traits_type::not_eof(c);
    }
    // With no buffer of its own, each block goes straight to Write and is reported as fully
    // written.
    std::streamsize xsputn(const char* data, std::streamsize size) override {
        m_console.Write(data, static_cast<std::size_t>(size));
        return size;
    }

private:
    Console& m_console;
};

// Process-wide, so one Console at a time; the saved buffers are put back by the destructor.
ConsoleBuffer* g_buffer = nullptr;
std::streambuf* g_savedCout = nullptr;
std::streambuf* g_savedCerr = nullptr;
std::streambuf* g_savedClog = nullptr;

// Decodes one UTF-8 character at `i`; returns its length (1 for a stray byte).
std::size_t NextCharacter(const std::string& text, std::size_t i, char32_t& code) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    // The lead byte gives the length: 0xxxxxxx is 1, 110xxxxx is 2, 1110xxxx is 3 and 11110xxx is
    // 4; a continuation byte or 0xF8 and above gives 0. For example, 0xE2 >> 4 is 0xE, so 3.
    std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
    // A bad lead byte or a sequence cut off at the end becomes U+FFFD and consumes one byte, so
    // decoding resumes at the next byte.
    if (length == 0 || i + length > text.size()) {
        code = 0xFFFD;
        return 1;
    }
    code = length == 1 ? lead : length == 2 ? (lead & 0x1F) : length == 3 ? (lead & 0x0F) : (lead & 0x07);
    for (std::size_t k = 1; k < length; ++k) {
        // A byte that is not 10xxxxxx ends the sequence early; only the lead is consumed, so that
        // byte is decoded afresh on the next call.
        if ((byte(i + k) & 0xC0) != 0x80) {
            code = 0xFFFD;
            return 1;
        }
        // Six payload bits per continuation byte. For C3 A9, (0x03 << 6) | 0x29 gives 0xE9.
        code = (code << 6) | (byte(i + k) & 0x3F);
    }
    return length;
}

int CharacterWidth(char32_t c) {
    // Control characters count one column because FitToColumns shows each of them as '?'.
    if (c < 0x20 || (c >= 0x7F && c < 0xA0)) return 1;  // shown as '?'
    // Combining diacritics, zero-width spaces and marks, and variation selectors take no column.
    if ((c >= 0x0300 && c <= 0x036F) || (c >= 0x200B && c <= 0x200F) || (c >= 0xFE00 && c <= 0xFE0F)) return 0;
    const bool wide = (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0x303E) || (c >= 0x3041 && c <= 0xA4CF) ||
                      (c >= 0xAC00 && c <= 0xD7A3) || (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFE30 && c <= 0xFE4F) ||
                      (c >= 0xFF00 && c <= 0xFF60) || (c >= 0xFFE0 && c <= 0xFFE6) || (c >= 0x1F300 && c <= 0x1F64F) ||
                      (c >= 0x1F900 && c <= 0x1F9FF) || (c >= 0x20000 && c <= 0x3FFFD);
    return wide ? 2 : 1;
}

// Per thread, because the log callback runs on any thread, and av_log_format_line2 uses this flag
// to know whether the next piece starts a new line and so gets a prefix.
thread_local int t_printPrefix = 1;

void FfmpegLogLine(void* object, int level, const char* format, va_list arguments) {
    // RouteFfmpegLog sets the level, so this drops every message when not verbose.
    if (level > av_log_get_level()) return;
    // Longer messages are cut to fit this buffer.
    char line[1024];
    av_log_format_line2(object, level, format, arguments, line, sizeof line, &t_printPrefix);
    // Through the C++ stream the console takes over on every system (this
    // program's own C calls stay with the C library's stream on Windows).
    std::cerr << line;
}

}  // namespace

bool IsTerminal(std::FILE* stream) { return platform::IsTerminal(stream); }

int TerminalWidth(std::FILE* stream) { return platform::TerminalWidth(stream); }

// Stray bytes decode as U+FFFD and count one column each.
std::size_t DisplayWidth(const std::string& text) {
    std::size_t width = 0;
    char32_t code = 0;
    for (std::size_t i = 0; i < text.size();) {
        i += NextCharacter(text, i, code);
        width += static_cast<std::size_t>(CharacterWidth(code));
    }
    return width;
}

// Stops before the first character that would pass `columns`. For example, with 3 columns, "ab"
// plus a wide character gives a=1, b=2, and the wide one would make 4, so "ab" is returned.
std::string FitToColumns(const std::string& text, std::size_t columns) {
    std::string fitted;
    std::size_t width = 0;
    char32_t code = 0;
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t length = NextCharacter(text, i, code);
        const int w = CharacterWidth(code);
        if (width + static_cast<std::size_t>(w) > columns) break;
        // U+FFFD is included, so a stray byte is printed as one '?', matching the one column
        // counted for it.
        if (code < 0x20 || (code >= 0x7F && code < 0xA0) || code == 0xFFFD) {
            fitted += '?';
        } else {
            fitted.append(text, i, length);
        }
        width += static_cast<std::size_t>(w);
        i += length;
    }
    return fitted;
}

// npos means no cut, only the replacing of control characters; the escaped flag is not used.
std::string OnOneLine(const std::string& name) {
    bool escaped = false;
    return FitToColumns(EscapedName(name, escaped), std::string::npos);
}

// Flushed before the takeover, so output written earlier is not reordered behind captured output.
Console::Console(Mode mode) : m_mode(mode), m_results(stdout), m_terminal(stderr) {
    std::fflush(stdout);
    std::fflush(stderr);
    // What the library writes to the C streams (nullptr when they could not
    // be taken over: they keep writing to standard error themselves).
    m_capture = platform::RedirectStdStreams(
        [](void* cookie, const char* data, std::size_t size) { static_cast<Console*>(cookie)->Write(data, size); },
        this);
    g_buffer = new ConsoleBuffer(*this);
    g_savedCout = std::cout.rdbuf(g_buffer);
    g_savedCerr = std::cerr.rdbuf(g_buffer);
    g_savedClog = std::clog.rdbuf(g_buffer);
}

// The streams go back to their own buffers before the ConsoleBuffer is deleted, so none points at
// a freed buffer.
Console::~Console() {
    std::cout.rdbuf(g_savedCout);
    std::cerr.rdbuf(g_savedCerr);
    std::clog.rdbuf(g_savedClog);
    delete g_buffer;
    g_buffer = nullptr;
    platform::RestoreStdStreams(m_capture, m_results, m_terminal);
    std::lock_guard<std::mutex> lock(m_mutex);
    // Lines never ended (a thread cut short) are shown as they are.
    if (m_mode != Mode::Quiet) {
        for (const auto& [thread, pending] : m_pending) {
            Print(pending.label + pending.text);
        }
    }
    // Erases the live line so nothing is left drawn after the program ends.
    if (m_mode == Mode::Live && !m_text.empty()) {
        std::fprintf(m_terminal, "\r\x1b[K");
    }
    std::fflush(m_terminal);
    std::fflush(m_results);
}

void Console::Write(const char* data, std::size_t size) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_mode == Mode::Quiet) return;
    const std::thread::id writer = std::this_thread::get_id();
    // The thread's entry is created on its first piece.
    Pending& pending = m_pending[writer];
    pending.text.append(data, size);
    // The label is taken again on every piece, so a line carries the input its last piece was
    // written for.
    pending.label = LabelOfWriter();
    std::size_t end = 0;
    // Prints each complete line and keeps the rest. For example, "abc\nde" prints "abc" and keeps
    // "de".
    while ((end = pending.text.find('\n')) != std::string::npos) {
        Print(pending.label + pending.text.substr(0, end));
        pending.text.erase(0, end + 1);
    }
    // Only threads with an unfinished line stay in the map; the destructor prints those.
    if (pending.text.empty()) m_pending.erase(writer);
    std::fflush(m_terminal);
}

void Console::Line(const std::string& text) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_mode == Mode::Quiet) return;
    Print(text);
    std::fflush(m_terminal);
}

void Console::LabelLines(std::function<std::string()> whose) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_whose = std::move(whose);
}

void Console::NameInput(const std::string& input, const std::string& shownName) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_labels[input] = "[" + OnOneLine(shownName) + "] ";
}

std::string Console::LabelOfWriter() const {
    // No label without a resolver or named inputs, or for an input never named.
    if (!m_whose || m_labels.empty()) return {};
    const auto found = m_labels.find(m_whose());
    return found == m_labels.end() ? std::string() : found->second;
}

void Console::Print(const std::string& line) {
    if (m_mode == Mode::Live) {
        PrintAbove(line);
    } else {
        std::fprintf(m_terminal, "%s\n", line.c_str());
    }
}

// Written in every mode, quiet included. When the live line is drawn, it is erased first and
// redrawn afterwards, so a result never lands in the middle of it.
void Console::Result(const std::string& line) {
    std::lock_guard<std::mutex> lock(m_mutex);
    const bool stepAside = m_mode == Mode::Live && !m_text.empty();
    if (stepAside) {
        std::fprintf(m_terminal, "\r\x1b[K");
        std::fflush(m_terminal);
    }
    std::fprintf(m_results, "%s\n", line.c_str());
    std::fflush(m_results);
    if (stepAside) {
        std::fprintf(m_terminal, "%s", m_text.c_str());
        std::fflush(m_terminal);
    }
}

void Console::PrintAbove(const std::string& line) {
    // \r goes back to column 0 and \x1b[K erases the live line; the line is printed with its
    // newline, then the live text is redrawn with none, so it stays at the bottom.
    std::fprintf(m_terminal, "\r\x1b[K%s\n%s", line.c_str(), m_text.c_str());
}

void Console::Show(const std::string& text) {
    // m_mode never changes after construction, so it is read before locking.
    if (m_mode != Mode::Live) return;
    std::lock_guard<std::mutex> lock(m_mutex);
    // One column short of the width: a line that fills the last column makes
    // some terminals wrap, and the next redraw would then leave a line behind.
    const int width = TerminalWidth(m_terminal);
    // For example, a width of 80 gives 79 columns; a width of 2 or less gives 1.
    m_text = FitToColumns(text, static_cast<std::size_t>(width > 2 ? width - 1 : 1));
    // The erase comes after the text, so a shorter line removes what was left of a longer one.
    std::fprintf(m_terminal, "\r%s\x1b[K", m_text.c_str());
    std::fflush(m_terminal);
}

void Console::Clear() {
    if (m_mode != Mode::Live) return;
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_text.empty()) {
        std::fprintf(m_terminal, "\r\x1b[K");
        std::fflush(m_terminal);
        // With the text cleared, Result, PrintAbove and the destructor do not redraw it.
        m_text.clear();
    }
}

void RouteFfmpegLog(bool verbose) {
    av_log_set_level(verbose ? AV_LOG_INFO : AV_LOG_QUIET);
    av_log_set_callback(FfmpegLogLine);
}

// The handlers are installed before the console is prepared.
void InstallInterruptHandlers() {
    platform::InstallInterruptHandlers();
    platform::PrepareConsole();
}

bool InterruptRequested() { return platform::InterruptRequested(); }

}  // namespace telvan::cli

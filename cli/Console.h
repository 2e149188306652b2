// The few things the command-line program needs from the platform and the
// console: whether a stream is a terminal and its width, Ctrl-C, where the
// library's console lines go, and the live progress line.
#pragma once

#include <cstdio>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>

namespace telvan::cli {

bool IsTerminal(std::FILE* stream);
int TerminalWidth(std::FILE* stream);  // columns; 80 when unknown

// SIGINT, SIGTERM and SIGHUP (Ctrl-C and Ctrl-Break on Windows) set a flag. A
// second one ends the program at once. SIGXFSZ and SIGPIPE are ignored: the
// write that met the size limit or the closed pipe fails instead. Installed
// first thing, so no signal finds the program without them.
void InstallInterruptHandlers();
bool InterruptRequested();

// Columns `text` takes on a terminal (UTF-8; East Asian wide characters count
// two, combining marks none).
std::size_t DisplayWidth(const std::string& text);
// `text` made fit for one terminal line: control characters (a newline in a
// file name) shown as '?', cut at whole characters to at most `columns`.
std::string FitToColumns(const std::string& text, std::size_t columns);
// A name (of an input, say) made fit to stand in one console line: a newline,
// carriage return or (where names can hold one) backslash escaped as the
// result lines and the manifests escape them, any other control character
// shown as '?'.
std::string OnOneLine(const std::string& name);

// The program's console. Standard output carries only the result lines; what
// the library writes through the C and C++ standard streams (its short
// console lines) goes to standard error, is dropped (quiet), or is printed
// above the live line (terminal). File descriptors are left alone, so what
// the runtime itself writes to them (a crash report) is never lost.
class Console {
public:
    enum class Mode { Plain, Quiet, Live };

    // Takes over the standard streams; call before any library thread runs.
    explicit Console(Mode mode);
    ~Console();
    Console(const Console&) = delete;
    Console& operator=(const Console&) = delete;

    Mode GetMode() const { return m_mode; }
    // The original standard output, for the result lines.
    std::FILE* Results() const { return m_results; }
    // One console line of the program's own (nothing in quiet mode).
    void Line(const std::string& text);
    // One result line on the original standard output; on a terminal the
    // live line steps aside for it.
    void Result(const std::string& line);
    // Live mode: redraws the line with `text`, cut to the terminal's width.
    void Show(const std::string& text);
    // Live mode: removes the live line (it comes back with the next Show).
    void Clear();

    // Writes of the library's streams, possibly in pieces, from any thread.
    // Each thread's pieces make its own lines: pieces of two threads never
    // share a line.
    void Write(const char* data, std::size_t size);

    // When several inputs are converted at once: `whose` tells, on the thread
    // writing, the input that thread works for (empty for none), and a line
    // written for an input named with NameInput starts with its name:
    // "[front.kel] Invalid audio packet!!". Lines of threads that work for no
    // named input, and the program's own (Line), are left as they are.
    void LabelLines(std::function<std::string()> whose);
    void NameInput(const std::string& input, const std::string& shownName);

private:
    struct Pending {
        std::string text;   // a library line not yet ended
        std::string label;  // the name it will carry, as of its last piece
    };
    std::string LabelOfWriter() const;            // m_mutex held
    void Print(const std::string& line);           // m_mutex held
    void PrintAbove(const std::string& line);  // m_mutex held

    Mode m_mode;
    std::FILE* m_results = nullptr;   // the original stdout
    std::FILE* m_terminal = nullptr;  // the original stderr
    std::FILE* m_capture = nullptr;   // what the library's streams now write to
    std::mutex m_mutex;
    std::map<std::thread::id, Pending> m_pending;  // by the thread writing
    std::function<std::string()> m_whose;
    std::map<std::string, std::string> m_labels;   // input -> "[name] "
    std::string m_text;     // the live line as drawn
};

// FFmpeg's own log goes to the console only when `verbose`.
void RouteFfmpegLog(bool verbose);

}  // namespace telvan::cli

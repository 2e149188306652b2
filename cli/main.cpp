// telvan-medra-converter-cli: converts the recordings named on the command
// line. Parses the options, plans a job per file, and hands them to the batch
// runner (BatchRunner.h), which converts them and prints their results.
#include <cstdio>
#include <string>
#include <vector>

#include "BatchJobs.h"
#include "BatchRunner.h"
#include "CommandLine.h"
#include "Console.h"
#include "ConsoleProgram.h"

using namespace telvan::cli;

namespace {

int UsageError(const std::string& message) {
    std::fprintf(stderr, "%s: %s\nTry '%s --help'.\n", kProgramName, message.c_str(), kProgramName);
    return kExitUsage;
}

}  // namespace

int main(int argc, char** argv) {
    InstallInterruptHandlers();
    const std::vector<std::string> arguments = telvan::platform::Utf8Arguments(argc, argv);
    const ParseResult parsed = ParseCommandLine(arguments);
    switch (parsed.outcome) {
        case ParseResult::ShowHelp:
            std::fputs(HelpText().c_str(), stdout);
            return 0;
        case ParseResult::ShowVersion:
            std::printf("%s %s\n", kProgramName, TMC_VERSION);
            return 0;
        case ParseResult::UsageError:
            return UsageError(parsed.error);
        case ParseResult::Run:
            break;
    }

    std::vector<FileJob> jobs;
    std::string error;
    if (!PlanJobs(parsed.options, jobs, error)) {
        return UsageError(error);
    }

    const Console::Mode mode = parsed.options.quiet      ? Console::Mode::Quiet
                               : IsTerminal(stderr)      ? Console::Mode::Live
                                                         : Console::Mode::Plain;
    int status = 0;
    {
        Console console(mode);
        RouteFfmpegLog(parsed.options.verbose);
        status = RunBatch(parsed.options, std::move(jobs), console);
    }
    // Every file is finished and every result line written: a console being
    // closed may end the program now.
    telvan::platform::InterruptHandled();
    return status;
}

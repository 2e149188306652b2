// Output names that never replace a file: a name is claimed for the whole
// process (two jobs of one process never share it) and on disk (a file that
// exists, from an earlier run or another program, is never opened for
// writing). Thread-safe.
#pragma once

#include <string>

namespace telvan::application::medra {

enum class OutputClaim {
    Claimed,    // the name is ours: an empty file of ours now stands there
    Taken,      // another file of this process has it, or a file exists there
    NotAFile,   // something other than a regular file exists there
    Failed,     // the file cannot be created (permissions, missing folder...)
};

class OutputPathRegistry {
public:
    static OutputPathRegistry& Instance();

    // Claims `path`: reserves it for this process and creates it empty and
    // exclusively, so that nothing already there is touched. `error` holds
    // the system's reason when the result is Failed.
    OutputClaim Claim(const std::string& path, std::string& error);
    // Gives the name back (the job that made it is gone).
    void Release(const std::string& path);
};

// The system's reason for an FFmpeg or errno error code, as text.
std::string ErrorText(int averror);

}  // namespace telvan::application::medra

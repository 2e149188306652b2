// Whether an output folder can take the files of a conversion, asked before
// any file is started: a folder that cannot be made or written to is told to
// the user once, in words, rather than found by every file in turn.
#pragma once

#include <QString>

namespace telvan::app {

// Why `folder` cannot take output files; empty when it can. Makes the folder
// when it is missing (the conversion would make it anyway) and writes and
// removes a small file in it, which also catches read-only media and folders
// the user may list but not change.
QString OutputFolderProblem(const QString& folder);

}  // namespace telvan::app

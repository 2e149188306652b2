// The files a conversion wrote, found on disk. The converter announces each
// file it opens, but a file opened while the conversion was failing or being
// closed is announced after its last event has been delivered; the folder
// still shows it.
#pragma once

#include <set>
#include <string>

namespace telvan::cli {

// Whether the writer could have named a file `name` for the output name
// `fileName` (stem + extension): the name itself, or
// stem_channel_NN_index_NN[_YYYY_MM_DD_HH_MM_SS] + extension.
bool IsOutputNameFor(const std::string& name, const std::string& fileName);

// Names (not paths) of the regular files in `folder` that IsOutputNameFor.
std::set<std::string> OutputNamesIn(const std::string& folder, const std::string& fileName);

}  // namespace telvan::cli

// The entries of a local folder.
#pragma once

#include <string>
#include <vector>

namespace Windows {

// Full paths (folder + "/" + name) of every entry, files and sub-folders alike, without
// "." and "..". Throws Brisvane::Error when the path is no folder or cannot be listed.
std::vector<std::string> ListFolder(const std::string& folder);

}  // namespace Windows

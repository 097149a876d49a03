// Folder listings in name order, for the window's folder scan, its drops and
// pixmill-convert's folder arguments alike. The platform lists in whatever
// order its file system keeps (hash order on ext4), which would make the
// list look shuffled and let creation order decide which of a.jpg and a.png
// ends up in a.Png.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace pixmill {

// Names compared with ASCII letters folded to one case; names equal that
// way fall back to byte order, so the order is total and a.JPG precedes
// a.jpg.
bool NameOrderLess(const std::string& a, const std::string& b);

// platform::ListDirectory, sorted by NameOrderLess.
std::optional<std::vector<platform::DirectoryEntry>> ListInNameOrder(const std::string& folder);
// platform::ListFolderIn, sorted the same way.
std::optional<std::vector<platform::DirectoryEntry>> ListInNameOrder(const platform::FolderRef& folder);

// The windows' names for two path rules (platform/path_text.h).
using platform::FolderOfPath;
using platform::WithTrailingSeparator;

}  // namespace pixmill

// Filling 文件列表: one file through the open-file dialog, or every accepted
// file of one folder through the folder browser.
#pragma once

#include <string>
#include <vector>

#include "app/batch_job.h"
#include "app/output_naming.h"
#include "app/texts.h"
#include "platform/platform.h"

namespace pixmill {

// The initial folder of the running folder browser; freed at exit.
extern std::string BrowseFolderText;
void FreeBrowseFolderText();

// The names a folder scan takes from a listing, in listing order (the
// listing comes in name order, see ListInNameOrder).
std::vector<std::string> TakeScanEntries(const std::vector<platform::DirectoryEntry>& entries);

// Handler of 查找单个文件.
void AddSingleFile(JobHost& host);

// Handler of 查找文件.
void ScanFolder(JobHost& host);

// Files and folders dropped on the window or named on its command line,
// appended in the order given: a file by the single-file rule (unsupported
// ones skipped), a folder's files by the folder scan's rules, in name order,
// without clearing the list. When every path was an unsupported file the
// single-file message shows once. Allowed while a job runs.
void AddPaths(JobHost& host, const std::vector<std::string>& paths);

// Command-line arguments as full paths (relative ones joined to the current
// folder), bytes kept as given.
std::vector<std::string> CommandLinePaths(const std::vector<std::string>& arguments);

}  // namespace pixmill

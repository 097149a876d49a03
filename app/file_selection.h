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

// What a folder scan listed and what it left out, and why.
struct ScanCounts {
  int listed = 0;        // files put on the list
  int inSubfolders = 0;  // image files in sub-folders, left out while 包含子文件夹 is off
  bool subfoldersPartly = false;  // too many sub-folders to count them all: at least that many
  int nameRule = 0;      // names ending in "1.bmp", which the scan never takes
  int notImages = 0;     // files of no image type
  bool operator==(const ScanCounts&) const = default;
};

// "已添加 3 个文件, 304 个在子文件夹中 (见选项), 1 个按规则跳过, 2 个不是图片"
// (UTF-8), each part left out only when it is nothing; after the folder
// scan and a drop of folders.
std::string ScanNoteText(const ScanCounts& counts);

// The names a folder scan takes from a listing, in listing order (the
// listing comes in name order, see ListInNameOrder); `counts`, when given,
// adds the files it left out by the name rule and as no image.
std::vector<std::string> TakeScanEntries(const std::vector<platform::DirectoryEntry>& entries,
                                         ScanCounts* counts = nullptr);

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

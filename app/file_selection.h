// Filling 文件列表: one file through the open-file dialog, or every accepted
// file of one folder through the folder browser.
#pragma once

#include <string>
#include <vector>

#include "app/batch_job.h"
#include "platform/platform.h"

namespace pixmill {

inline constexpr char kUnsupportedFormatText[] = "您选择的图片文件格式暂时不支持!";
inline constexpr char kUnsupportedFormatCaption[] = "提示";
inline constexpr char kNoFolderText[] = "请选择图片目录";
inline constexpr char kNoFolderCaption[] = "信息：";
inline constexpr char kBrowseTitle[] = "Pixmill_文件选择:";
inline constexpr char kOpenFileFilter[] = "图片文件(*.*)";

// The initial folder of the running folder browser; freed at exit.
extern std::string BrowseFolderText;
void FreeBrowseFolderText();

// 1 when the last three bytes, ASCII letters upper-cased (bytes of
// double-byte characters left alone), are one of the accepted extensions.
int HasSupportedExtension(const std::string& name);

// The names a folder scan takes from a listing, in listing order.
std::vector<std::string> TakeScanEntries(const std::vector<platform::DirectoryEntry>& entries);

// Handler of 查找单个文件.
void AddSingleFile(JobHost& host);

// Handler of 查找文件.
void ScanFolder(JobHost& host);

// The folder chosen in a folder dialog opened at `initialFolder`; the empty
// text when cancelled. Needs a running QApplication.
std::string BrowseForFolder(const std::string& title, const std::string& initialFolder);

}  // namespace pixmill

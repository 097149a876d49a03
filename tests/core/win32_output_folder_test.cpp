// The output folder's name on Windows: the same characters as on Linux, on
// any code page (our texts are UTF-8, the file system gets UTF-16). Built on
// Windows only.
#ifdef _WIN32
#include <windows.h>

#include <gtest/gtest.h>

#include "app/batch_job.h"
#include "app/output_folder.h"
#include "app/window_settings.h"
#include "engine/file_util.h"
#include "platform/platform.h"
#include "platform/win32_text.h"
#include "support/test_support.h"

namespace pixmill {
namespace {

using Win32OutputFolder = test::ScratchTest;

// The name the file system holds, read through the wide functions.
std::wstring WideNameOf(const std::string& path) {
  WIN32_FIND_DATAW data;
  const HANDLE h = ::FindFirstFileW(platform::Wide(path).c_str(), &data);
  if (h == INVALID_HANDLE_VALUE) return L"";
  ::FindClose(h);
  return data.cFileName;
}

TEST_F(Win32OutputFolder, IsNamedBesideTheProgram) {
  EXPECT_EQ(OutputFolderIn(platform::ProgramDirectory()), platform::ProgramDirectory() + "\\保存文件\\");
}

TEST_F(Win32OutputFolder, IsMadeWithTheSameCharactersAsOnLinux) {
  const std::string folder = OutputFolderIn(dir.Path());
  EnsureOutputFolder(folder);
  EXPECT_EQ(IsDirectory(folder), 1);
  EXPECT_EQ(WideNameOf(dir.File("保存文件")), L"\u4FDD\u5B58\u6587\u4EF6");
}

// An older version wrote its settings in the ANSI code page: read once in
// it, and written back in UTF-8, so the folders stay right on any locale.
TEST_F(Win32OutputFolder, AnOlderGbkSettingsFileIsReadOnceAndRewrittenInUtf8) {
  if (::GetACP() != 936) GTEST_SKIP() << "needs code page 936 (the zh_CN locale under Wine)";
  const std::string path = dir.File("pixmill.ini");
  const std::string gbk = "[Pixmill]\r\nscan-folder=C:\\\\\xD5\xD5\xC6\xAC\r\nquality=42\r\n";  // 照片
  test::WriteFile(path, test::Bytes(gbk.begin(), gbk.end()));
  const WindowSettings read = LoadSettings(path);
  EXPECT_EQ(read.scanFolder, "C:\\照片");
  EXPECT_EQ(read.quality, 42);
  const test::Bytes rewritten = test::ReadFile(path);
  const std::string text(rewritten.begin(), rewritten.end());
  EXPECT_TRUE(IsUtf8Settings(text)) << text;
  EXPECT_NE(text.find("scan-folder=C:\\\\照片"), std::string::npos) << text;
  EXPECT_EQ(LoadSettings(path), read) << "read as UTF-8 from now on";
  EXPECT_EQ(test::ReadFile(path), rewritten);
}

}  // namespace
}  // namespace pixmill
#endif

// The output folder's name on Windows: the same characters as on Linux, in
// the ANSI code page (GBK under code page 936). Built on Windows only.
#ifdef _WIN32
#include <windows.h>

#include <gtest/gtest.h>

#include "app/batch_job.h"
#include "app/output_folder.h"
#include "engine/file_util.h"
#include "platform/platform.h"
#include "support/test_support.h"

namespace pixmill {
namespace {

using Win32OutputFolder = test::ScratchTest;

constexpr char kOutputFolderGbk[] = "\xB1\xA3\xB4\xE6\xCE\xC4\xBC\xFE";  // 保存文件

bool UnderCodePage936() { return ::GetACP() == 936; }

// The name the file system holds, read through the wide functions.
std::wstring WideNameOf(const std::string& path) {
  WIN32_FIND_DATAW data;
  const int n = ::MultiByteToWideChar(CP_ACP, 0, path.c_str(), -1, nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_ACP, 0, path.c_str(), -1, wide.data(), n);
  const HANDLE h = ::FindFirstFileW(wide.c_str(), &data);
  if (h == INVALID_HANDLE_VALUE) return L"";
  ::FindClose(h);
  return data.cFileName;
}

TEST_F(Win32OutputFolder, IsNamedInGbkBesideTheProgram) {
  if (!UnderCodePage936()) GTEST_SKIP() << "needs code page 936 (the zh_CN locale under Wine)";
  EXPECT_EQ(OutputFolderIn(platform::ProgramDirectory()),
            platform::ProgramDirectory() + "\\" + kOutputFolderGbk + "\\");
}

TEST_F(Win32OutputFolder, IsMadeWithTheSameCharactersAsOnLinux) {
  if (!UnderCodePage936()) GTEST_SKIP() << "needs code page 936 (the zh_CN locale under Wine)";
  const std::string folder = OutputFolderIn(dir.Path());
  EnsureOutputFolder(folder);
  EXPECT_EQ(IsDirectory(folder), 1);
  EXPECT_EQ(WideNameOf(dir.File(kOutputFolderGbk)), L"\u4FDD\u5B58\u6587\u4EF6");
}

}  // namespace
}  // namespace pixmill
#endif

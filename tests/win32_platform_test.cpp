// What the Windows platform layer adds to the shared contract: UTF-8 texts
// on any code page (names outside it and long paths included), the real
// search attributes, hidden owner-only stores, the temporary folder of
// GetTempPathW and the browser's command line. Built on Windows only (the POSIX counterparts are platform_test).
#ifdef _WIN32
#include <windows.h>
#include <aclapi.h>
// platform::ReplaceFile, not the macro for ReplaceFileA.
#undef ReplaceFile

#include <gtest/gtest.h>

#include <set>

#include "engine/file_util.h"
#include "engine/image.h"
#include "app/output_naming.h"
#include "platform/platform.h"
#include "platform/win32_text.h"
#include "support/test_support.h"

namespace pixmill {
namespace {

using test::ScratchTest;

using Win32Files = ScratchTest;

// The design's naming cases, which hold whatever the system's code page:
// the programs' texts are UTF-8 on every locale.
struct NamingCase {
  const char* source;
  const char* output;  // in the output folder "D:\\out\\", a JPEG job's
};
constexpr NamingCase kNamingTable[] = {
    {"C:\\pics\\photo.jpg", "photo.Jpg"},   {"C:\\a\\abc.jpg", "abc.Jpg"},
    {"C:\\a\\.jpg", ".Jpg"},                {"C:\\a\\ajpg", ".Jpg"},
    {"photo.png", "photo.Jpg"},               {"C:/src/扫描/发票.bmp", "发票.Jpg"},
    {"C:\\相册\\照片.jpg", "照片.Jpg"},       {"C:\\x\\한국어사진.jpg", "한국어사진.Jpg"},
    {"C:\\x\\😀表情.jpg", "😀表情.Jpg"},      {"C:\\x\\😀jpg", ".Jpg"},
};

TEST(Win32CodePage, TextsAreUtf8AndNamesFollowTheTableOnAnyCodePage) {
  platform::SetCodePageOverride(std::nullopt);
  EXPECT_EQ(platform::ActiveCodePage(), platform::CodePage::Utf8) << "code page " << ::GetACP();
  EXPECT_EQ(platform::FromUtf8("保存文件"), "保存文件");
  for (unsigned byte = 0; byte < 256; ++byte) EXPECT_FALSE(platform::IsLeadByte(static_cast<unsigned char>(byte)));
  for (const NamingCase& c : kNamingTable) {
    EXPECT_EQ(MakeOutputPath(c.source, ".Jpg", "D:\\out\\"), std::string("D:\\out\\") + c.output) << c.source;
    EXPECT_EQ(HasSupportedExtension(FileNamePart(c.source)), 1) << c.source;
  }
  // What a GBK name's bytes did, its characters do: "1.bmp" is still five.
  EXPECT_EQ(platform::NameStem("扫描1.bmp"), "扫描1");
}

TEST(Win32CodePage, AnOlderVersionsTextIsReadInTheAnsiCodePage) {
  if (::GetACP() != 936) GTEST_SKIP() << "needs code page 936 (the zh_CN locale under Wine)";
  EXPECT_EQ(platform::FromSystemCodePage("\xB1\xA3\xB4\xE6\xCE\xC4\xBC\xFE"), "保存文件");
  EXPECT_EQ(platform::FromSystemCodePage("plain"), "plain");
}

// Names outside GBK, and paths past MAX_PATH, through every call the engine
// makes on them.
TEST_F(Win32Files, NamesOutsideTheCodePageAndLongPathsWork) {
  std::string deep = dir.Path();
  while (deep.size() < 300) {
    deep = platform::JoinPath(deep, "长路径folder-0123456789");
    ASSERT_TRUE(platform::MakeDirectory(deep)) << deep.size();
  }
  for (const std::string& folder : {dir.Path(), deep}) {
    for (const char* name : {"한국어사진.jpg", "😀表情.jpg"}) {
      const std::string path = platform::JoinPath(folder, name);
      test::WriteFile(path, {1, 2, 3});
      platform::NativeFile file = platform::kNoFile;
      ASSERT_EQ(platform::OpenSourceFile(path, file), platform::SourceKind::File) << path;
      platform::CloseFile(file);
      const auto entry = platform::FindEntry(path);
      ASSERT_TRUE(entry) << path;
      EXPECT_FALSE(entry->directory);
      const std::string moved = platform::JoinPath(folder, std::string("moved-") + name);
      ASSERT_TRUE(platform::ReplaceFile(path, moved)) << path;
      EXPECT_EQ(test::ReadFile(moved), (test::Bytes{1, 2, 3}));
    }
    const auto listing = platform::ListDirectory(folder);
    ASSERT_TRUE(listing) << folder;
    std::set<std::string> names;
    for (const auto& e : *listing) names.insert(e.name);
    EXPECT_TRUE(names.count("moved-한국어사진.jpg") && names.count("moved-😀表情.jpg")) << folder;
    EXPECT_TRUE(platform::RemoveFile(platform::JoinPath(folder, "moved-한국어사진.jpg")));
  }
  // The current folder, which relative command-line paths join.
  const std::string before = platform::CurrentFolder();
  const std::string korean = platform::JoinPath(dir.Path(), "사진");
  ASSERT_TRUE(platform::MakeDirectory(korean));
  ASSERT_TRUE(::SetCurrentDirectoryW(platform::Wide(korean).c_str()));
  EXPECT_EQ(platform::CurrentFolder(), korean);
  ::SetCurrentDirectoryW(platform::Wide(before).c_str());
}

TEST_F(Win32Files, Win32ListingCarriesTheRealAttributes) {
  const struct {
    const char* name;
    // Zero is free to mark the folder because FILE_ATTRIBUTE_NORMAL is itself a nonzero flag.
    DWORD set;  // 0: a folder
  } entries[] = {{"plain.jpg", FILE_ATTRIBUTE_ARCHIVE},
                 {"normal.jpg", FILE_ATTRIBUTE_NORMAL},
                 {"locked.jpg", FILE_ATTRIBUTE_READONLY},
                 {"secret.jpg", FILE_ATTRIBUTE_HIDDEN},
                 {"system.jpg", FILE_ATTRIBUTE_SYSTEM},
                 {"sub.jpg", 0}};
  for (const auto& e : entries) {
    if (e.set == 0) {
      ASSERT_TRUE(test::MakeDir(dir.File(e.name)));
    } else {
      // The contents go in before the attributes: once a file is read-only, it can no longer be
      // opened for writing.
      test::WriteFile(dir.File(e.name), {1});
      ASSERT_TRUE(::SetFileAttributesA(dir.File(e.name).c_str(), e.set));
    }
  }
  const auto listing = platform::ListDirectory(dir.Path());
  ASSERT_TRUE(listing);
  ASSERT_EQ(listing->size(), std::size(entries)) << "no . or ..";
  for (const auto& e : entries) {
    const auto found = platform::FindEntry(dir.File(e.name));
    ASSERT_TRUE(found) << e.name;
    EXPECT_EQ(found->directory, e.set == 0) << e.name;
    // Wine reports every file as archive; Windows keeps what was set.
    EXPECT_EQ(found->archive, e.set == FILE_ATTRIBUTE_ARCHIVE || (e.set != 0 && test::UnderWine()))
        << e.name;
    EXPECT_EQ(found->readOnly, e.set == FILE_ATTRIBUTE_READONLY) << e.name;
    EXPECT_EQ(found->hidden, e.set == FILE_ATTRIBUTE_HIDDEN) << e.name;
    EXPECT_EQ(found->system, e.set == FILE_ATTRIBUTE_SYSTEM) << e.name;
    EXPECT_FALSE(found->special) << e.name << ": a system file is still a file";
  }
  // Windows refuses to delete a read-only file, so the attributes are cleared before the scratch
  // folder goes away.
  for (const auto& name : {"system.jpg", "locked.jpg", "normal.jpg"})
    ::SetFileAttributesA(dir.File(name).c_str(), FILE_ATTRIBUTE_NORMAL);
  // All six names end in .jpg, so a lookup that passed the pattern on to a wildcard search would
  // find a match here.
  EXPECT_FALSE(platform::FindEntry(dir.File("*.jpg"))) << "a pattern names no file";
  EXPECT_FALSE(platform::ListDirectory(dir.File("nope")));
}

TEST_F(Win32Files, Win32StoresAreHiddenOwnerOnlyAndRefuseTakenNames) {
  // A file holds number 0 and a folder number 1, so the store has to move on to number 2. The
  // single byte 7 shows afterwards that the existing file was not overwritten.
  test::WriteFile(dir.File("RERURARO0.tmp"), {7});
  ASSERT_TRUE(test::MakeDir(dir.File("RERURARO1.tmp")));
  Image image;
  ASSERT_EQ(image.Create(8, 8, 24, 0), 1);
  EXPECT_EQ(image.StorePath(), dir.File("RERURARO2.tmp")) << "taken names are passed over";
  EXPECT_EQ(test::ReadFile(dir.File("RERURARO0.tmp")), test::Bytes{7});
  const DWORD attributes = ::GetFileAttributesA(image.StorePath().c_str());
  EXPECT_TRUE(attributes & FILE_ATTRIBUTE_HIDDEN);

  // The returned DACL points into the descriptor's memory. Only the descriptor is freed, and the
  // DACL must not be used after that.
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  ASSERT_EQ(::GetNamedSecurityInfoA(image.StorePath().c_str(), SE_FILE_OBJECT,
                                    DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl, nullptr,
                                    &descriptor),
            static_cast<DWORD>(ERROR_SUCCESS));
  // A null DACL grants full access to everyone, so it has to fail here and not pass as a list
  // without entries.
  ASSERT_TRUE(dacl);
  // Nobody but its owner: no entry for everyone or for the users group.
  SID_IDENTIFIER_AUTHORITY world = SECURITY_WORLD_SID_AUTHORITY, nt = SECURITY_NT_AUTHORITY;
  PSID everyone = nullptr, users = nullptr;
  ASSERT_TRUE(::AllocateAndInitializeSid(&world, 1, SECURITY_WORLD_RID, 0, 0, 0, 0, 0, 0, 0, &everyone));
  ASSERT_TRUE(::AllocateAndInitializeSid(&nt, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_USERS, 0,
                                         0, 0, 0, 0, 0, &users));
  for (DWORD i = 0; i < dacl->AceCount; ++i) {
    ACCESS_ALLOWED_ACE* ace = nullptr;
    ASSERT_TRUE(::GetAce(dacl, i, reinterpret_cast<void**>(&ace)));
    // SidStart is only the first DWORD of a variable-length SID that runs on past the struct,
    // hence its address is taken. Allow and deny entries share this layout, so either kind naming
    // one of the two groups fails the test.
    const PSID sid = &ace->SidStart;
    EXPECT_FALSE(::EqualSid(sid, everyone) || ::EqualSid(sid, users)) << "entry " << i;
  }
  ::FreeSid(everyone);
  ::FreeSid(users);
  ::LocalFree(descriptor);
  // The store exists only while the image holds it, so its attributes and DACL had to be read
  // before this call.
  image.Release();
  EXPECT_FALSE(test::Exists(dir.File("RERURARO2.tmp")));
}

TEST_F(Win32Files, Win32TempFolderIsGetTempPathWithoutItsSeparator) {
  EXPECT_EQ(platform::TempFolder(), dir.Path());
  // GetTempPathA looks at TMP first. With or without a closing backslash in the variable, the
  // folder must come out the same.
  test::SetEnv("TMP", dir.Path() + "\\");
  EXPECT_EQ(platform::TempFolder(), dir.Path());
  const std::string notAFolder = dir.File("plain-file");
  test::WriteFile(notAFolder, {0});
  // GetTempPathA does not check that the path is a folder, so the failure shows only when a file
  // is to be made in it.
  test::SetEnv("TMP", notAFolder);
  EXPECT_FALSE(MakeTempFileName("PIXMILLTESTNAME")) << "no fallback folder on Windows";
  Image image;
  EXPECT_EQ(image.Create(2, 2, 24, 0), 0);
}

TEST(Win32FileBrowser, TheFolderIsOneQuotedArgument) {
  EXPECT_EQ(platform::FileBrowserCommandLine("C:\\a b\\out"), "explorer.exe \"C:\\a b\\out\"");
  // A closing backslash is doubled so the quote after it stays a quote.
  EXPECT_EQ(platform::FileBrowserCommandLine("C:\\a b\\out\\"), "explorer.exe \"C:\\a b\\out\\\\\"");
  // Forcing GBK makes the result independent of the machine's code page. The override outlasts the
  // call, so it is cleared again at the end for the tests that follow the system.
  platform::SetCodePageOverride(platform::CodePage::Gbk);
  // 0x81 0x5C is one character: its second byte is no backslash to double.
  EXPECT_EQ(platform::FileBrowserCommandLine("C:\\x\x81\x5C"), "explorer.exe \"C:\\x\x81\x5C\"");
  platform::SetCodePageOverride(std::nullopt);
}

}  // namespace
}  // namespace pixmill
#endif

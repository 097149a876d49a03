// Where the window writes: 保存文件 beside the program when that can be
// written, else in the pictures folder, else at home, decided by trying.
#include <gtest/gtest.h>

#include <sys/stat.h>
#ifndef _WIN32
#include <unistd.h>
#endif

#include <cstdlib>

#include "app/output_folder.h"
#include "platform/platform.h"
#include "support/test_support.h"

namespace pixmill {
namespace {

using test::ScratchTest;

using XdgPictures = ScratchTest;

// The output folder inside `base`, named in the process's code page.
std::string OutputIn(const std::string& base) {
  // Ends in a separator because ChooseOutputFolder's results are compared with it as whole
  // strings.
  return test::Join(base, "") + platform::FromUtf8("保存文件") + platform::kPathSeparator;
}
// The same path without the closing separator, for checking whether it exists and for putting a
// plain file in its place.
std::string OutputFileIn(const std::string& base) {
  return test::Join(base, "") + platform::FromUtf8("保存文件");
}

class OutputFolderChoice : public ScratchTest {
 protected:
  // The mode counts only off Windows, where mkdir also applies the process's umask to it.
  std::string Folder(const std::string& name, [[maybe_unused]] int mode = 0755) {
    const std::string path = dir.File(name);
#ifdef _WIN32
    EXPECT_TRUE(test::MakeDir(path)) << path;
#else
    // An EXPECT, since GoogleTest's ASSERT macros return without a value and cannot be used in a
    // function that returns a string.
    EXPECT_EQ(mkdir(path.c_str(), static_cast<mode_t>(mode)), 0) << path;
#endif
    return path;
  }
};

TEST_F(OutputFolderChoice, TakesTheProgramFolderWhenItCanBeWritten) {
  const std::string program = Folder("program"), pictures = Folder("图片");
  // Probe has to come before Create: once Create has made the folder, the check that nothing was
  // left behind could no longer pass.
  EXPECT_EQ(ChooseOutputFolder({program, pictures}, FolderUse::Probe), OutputIn(program));
  EXPECT_FALSE(test::Exists(OutputFileIn(program))) << "probing leaves nothing behind";
  EXPECT_EQ(ChooseOutputFolder({program, pictures}, FolderUse::Create), OutputIn(program));
  EXPECT_TRUE(test::Exists(OutputFileIn(program)));
}

// An empty temporary or localAppData stands for a folder that is not known. The label also becomes
// the test's name, so it is limited to letters, digits and underscores.
struct PlaceCase {
  const char* label;
  const char* program;
  const char* temporary;
  const char* localAppData;
  ProgramPlace place;
};

// GoogleTest finds this by argument-dependent lookup and prints the label instead of the struct's
// raw bytes.
void PrintTo(const PlaceCase& c, std::ostream* os) { *os << c.label; }

class ProgramPlaces : public ::testing::TestWithParam<PlaceCase> {};

TEST_P(ProgramPlaces, FollowTheFoldersTheProgramLiesIn) {
  // A GBK trail byte may be a letter's: it must not be folded.
  platform::SetCodePageOverride(platform::CodePage::Gbk);
  const PlaceCase& c = GetParam();
  EXPECT_EQ(PlaceOfProgram(c.program, c.temporary, c.localAppData), c.place);
  // Later tests must not inherit the override. The EXPECT above does not leave the function on a
  // mismatch, so this line is still reached.
  platform::SetCodePageOverride(std::nullopt);
}

#ifdef _WIN32
// The temporary folder lies inside the local one, so a program below both must count as Temporary;
// testing the local folder first would give UserPrograms.
constexpr char kTemp[] = "C:\\Users\\li\\AppData\\Local\\Temp";
constexpr char kLocal[] = "C:\\Users\\li\\AppData\\Local";
// A folder holds a path only up to a separator: "Temporary" begins with "Temp" but is not inside
// it, and ends up as UserPrograms through the local folder. Case and slash direction are ignored,
// a closing separator on the folder changes nothing, and an empty folder matches no path instead
// of all of them. In the trail byte case, folding A to a inside a two-byte character would make
// two different folders look equal.
INSTANTIATE_TEST_SUITE_P(
    Windows, ProgramPlaces,
    ::testing::Values(
        PlaceCase{"zip_view", "C:\\Users\\li\\AppData\\Local\\Temp\\Temp1_pixmill.zip\\pixmill",
                  kTemp, kLocal, ProgramPlace::Temporary},
        PlaceCase{"other_case_and_slashes", "c:/users/LI/appdata/local/TEMP/7zO1C2.tmp", kTemp, kLocal,
                  ProgramPlace::Temporary},
        PlaceCase{"temp_with_separator", "C:\\Users\\li\\AppData\\Local\\Temp\\x",
                  "C:\\Users\\li\\AppData\\Local\\Temp\\", kLocal, ProgramPlace::Temporary},
        PlaceCase{"per_user_install", "C:\\Users\\li\\AppData\\Local\\Programs\\Pixmill", kTemp,
                  kLocal, ProgramPlace::UserPrograms},
        PlaceCase{"name_starting_like_temp", "C:\\Users\\li\\AppData\\Local\\Temporary\\p", kTemp,
                  kLocal, ProgramPlace::UserPrograms},
        PlaceCase{"unpacked_elsewhere", "D:\\工具\\pixmill", kTemp, kLocal, ProgramPlace::Own},
        PlaceCase{"program_files", "C:\\Program Files\\Pixmill", kTemp, kLocal, ProgramPlace::Own},
        PlaceCase{"no_folders_known", "C:\\Users\\li\\AppData\\Local\\Temp\\p", "", "",
                  ProgramPlace::Own},
        PlaceCase{"trail_byte_letters_differ", "D:\\\x81\x41\\p", "D:\\\x81\x61", "",
                  ProgramPlace::Own},
        PlaceCase{"drive_root_holds_all", "C:\\p", "C:\\", "", ProgramPlace::Temporary}),
    [](const auto& info) { return std::string(info.param.label); });

// The running program's place, from GetTempPathA (TMP) and %LOCALAPPDATA%;
// a program in a temporary folder writes into the next base.
TEST(RunningProgramPlace, ATemporaryOrHiddenProgramFolderIsNoBaseFor保存文件) {
  const std::string program = platform::ProgramDirectory();
  // _putenv_s removes a variable when given an empty value, so a null old value leaves it unset
  // again.
  const auto restore = [](const char* name, const char* old) { _putenv_s(name, old ? old : ""); };
  const char* tmp = std::getenv("TMP");
  const char* local = std::getenv("LOCALAPPDATA");
  // The values are copied because changing the environment may invalidate what getenv returned;
  // from here on the two pointers only tell whether a variable was set.
  const std::string oldTmp = tmp ? tmp : "", oldLocal = local ? local : "";
  // This presumes that the test program itself runs from neither the temporary nor the local
  // folder.
  EXPECT_EQ(RunningProgramPlace(), ProgramPlace::Own);
  EXPECT_EQ(OutputFolderBases("P:\\pictures").front(), program);

  _putenv_s("TMP", program.c_str());
  EXPECT_EQ(RunningProgramPlace(), ProgramPlace::Temporary);
  EXPECT_EQ(OutputFolderBases("P:\\pictures").front(), "P:\\pictures");
  // TMP has to be restored before the next step, because Temporary would win over UserPrograms.
  restore("TMP", tmp ? oldTmp.c_str() : nullptr);

  // The parent of the program's folder plays the local folder, so the program lies one level below
  // it.
  _putenv_s("LOCALAPPDATA", platform::FolderOfPath(program).c_str());
  EXPECT_EQ(RunningProgramPlace(), ProgramPlace::UserPrograms);
  EXPECT_EQ(OutputFolderBases("P:\\pictures").front(), "P:\\pictures");
  restore("LOCALAPPDATA", local ? oldLocal.c_str() : nullptr);
  EXPECT_EQ(RunningProgramPlace(), ProgramPlace::Own);
}
#else
// Here letter case counts, so /TMP is not /tmp. The folder itself counts as inside, while
// /tmpfiles merely shares its first letters and does not.
INSTANTIATE_TEST_SUITE_P(
    Posix, ProgramPlaces,
    ::testing::Values(
        PlaceCase{"below_temp", "/tmp/x/pixmill", "/tmp", "", ProgramPlace::Temporary},
        PlaceCase{"temp_with_separator", "/tmp/x", "/tmp/", "", ProgramPlace::Temporary},
        PlaceCase{"name_starting_like_temp", "/tmpfiles/pixmill", "/tmp", "", ProgramPlace::Own},
        PlaceCase{"letter_case_counts", "/TMP/pixmill", "/tmp", "", ProgramPlace::Own},
        PlaceCase{"the_folder_itself", "/tmp", "/tmp", "", ProgramPlace::Temporary},
        PlaceCase{"local_data", "/home/李/.local/share/p", "/tmp", "/home/李/.local/share",
                  ProgramPlace::UserPrograms},
        PlaceCase{"elsewhere", "/opt/pixmill", "/tmp", "/home/李/.local/share", ProgramPlace::Own},
        PlaceCase{"no_folders_known", "/tmp/p", "", "", ProgramPlace::Own}),
    [](const auto& info) { return std::string(info.param.label); });

// PlaceOfProgram would call a path below /tmp Temporary on these systems too, but for the running
// program the answer must stay Own, which keeps its folder first among the bases.
TEST(RunningProgramPlace, IsOwnOffWindowsWhereverTheProgramLies) {
  EXPECT_EQ(RunningProgramPlace(), ProgramPlace::Own);
  EXPECT_EQ(OutputFolderBases("").front(), platform::ProgramDirectory());
}
#endif

// The options dialog's 保存文件 choice says where outputs go.
TEST(SaveFolderCaption, NamesTheFolderWhenItIsNotBesideTheProgram) {
  const std::string beside = platform::FromUtf8(UiText(TextId::SaveFolderBesideProgram));
  EXPECT_EQ(SaveFolderCaption(OutputFolderIn(platform::ProgramDirectory())), beside);
  EXPECT_EQ(SaveFolderCaption(""), beside) << "no folder known";
  const std::string pictures = test::Join(test::Join("pictures", "图片"), "");
  const std::string fallback = OutputFolderIn(pictures);
  // The folder is shown without its closing separator, between the two fixed pieces of text.
  EXPECT_EQ(SaveFolderCaption(fallback), platform::FromUtf8("保存到 ") +
                                             platform::WithoutTrailingSeparator(fallback) +
                                             platform::FromUtf8(" (默认)"));
}

// Folders nobody can write in, /proc and permission bits are POSIX's.
#ifndef _WIN32
TEST_F(OutputFolderChoice, FallsBackWhenTheProgramFolderRefusesWritingEvenToRoot) {
  // Places nobody can create a folder in, root included: below a regular
  // file, and in /proc.
  test::WriteFile(dir.File("plain-file"), {1});
  const std::string pictures = Folder("图片"), home = Folder("home");
  for (const std::string& program : {dir.File("plain-file"), dir.File("plain-file/sub"),
                                    std::string("/proc")}) {
    SCOPED_TRACE(program);
    // The first round creates the folder in pictures; the later rounds find it there and must
    // accept it as it is.
    EXPECT_EQ(ChooseOutputFolder({program, pictures, home}, FolderUse::Create),
              OutputIn(pictures));
  }
  EXPECT_TRUE(test::Exists(OutputFileIn(pictures)));
  // /proc refuses, the empty base is passed by, and home is the first that works.
  EXPECT_EQ(ChooseOutputFolder({"/proc", "", home}, FolderUse::Create), OutputIn(home))
      << "empty bases are skipped";
}

#endif

TEST_F(OutputFolderChoice, AnExisting保存文件ThatIsNoFolderIsPassedOver) {
  const std::string program = Folder("program"), home = Folder("home");
  // The name is taken by a regular file, so "already exists" alone must not be read as success.
  test::WriteFile(OutputFileIn(program), {1});
  EXPECT_EQ(ChooseOutputFolder({program, home}, FolderUse::Create), OutputIn(home));
}

// The rest is POSIX's: permission bits, /proc and the XDG user folders.
#ifndef _WIN32
TEST_F(OutputFolderChoice, PermissionBitsDoNotDecideTryingDoes) {
  // Root writes into a 0555 folder, so for root it is the program folder's
  // to keep; anyone else falls back.
  const std::string program = Folder("program", 0555), home = Folder("home");
  const std::string expected = geteuid() == 0 ? program : home;
  // Probe and Create have to agree, or the folder announced would not be the one written to.
  EXPECT_EQ(ChooseOutputFolder({program, home}, FolderUse::Probe), OutputIn(expected));
  EXPECT_EQ(ChooseOutputFolder({program, home}, FolderUse::Create), OutputIn(expected));
  // Makes the folder writable again; without that permission nobody but root can remove entries
  // from it.
  chmod(program.c_str(), 0755);
}

TEST_F(OutputFolderChoice, NothingWritableGivesTheFirstFolderForTheFailuresToName) {
  test::WriteFile(dir.File("f"), {1});
  // With every base refused, the result is still a full path under the first one, although no such
  // folder was created.
  EXPECT_EQ(ChooseOutputFolder({dir.File("f"), "/proc"}, FolderUse::Create),
            OutputIn(dir.File("f")));
}

struct UserDirsCase {
  const char* label;
  const char* text;
  // Holds nullopt when the text yields no usable pictures folder.
  std::optional<std::string> pictures;
};

void PrintTo(const UserDirsCase& c, std::ostream* os) { *os << c.label; }

class UserDirs : public ::testing::TestWithParam<UserDirsCase> {};

TEST_P(UserDirs, PicturesEntryWithHomeExpanded) {
  // The second argument is what $HOME in the text is replaced with.
  EXPECT_EQ(ParseUserDirsPictures(GetParam().text, "/home/李"), GetParam().pictures);
}

// The entry is found among others and with leading blanks, even without a final newline, while a
// commented line is ignored. A closing slash is dropped: "/data/photos/" gives "/data/photos". An
// entry of "$HOME/" names the home folder itself and counts as no pictures folder.
INSTANTIATE_TEST_SUITE_P(
    Texts, UserDirs,
    ::testing::Values(
        UserDirsCase{"localised",
                     "XDG_DESKTOP_DIR=\"$HOME/桌面\"\nXDG_PICTURES_DIR=\"$HOME/图片\"\n",
                     "/home/李/图片"},
        UserDirsCase{"absolute", "XDG_PICTURES_DIR=\"/data/photos/\"\n", "/data/photos"},
        UserDirsCase{"comment_and_indent",
                     "# XDG_PICTURES_DIR=\"$HOME/no\"\n  XDG_PICTURES_DIR=\"$HOME/Bilder\"",
                     "/home/李/Bilder"},
        UserDirsCase{"missing", "XDG_MUSIC_DIR=\"$HOME/音乐\"\n", std::nullopt},
        UserDirsCase{"disabled_as_home", "XDG_PICTURES_DIR=\"$HOME/\"\n", std::nullopt},
        UserDirsCase{"empty", "", std::nullopt}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(XdgPictures, XdgPicturesFolderReadsTheConfigFolderFile) {
  const char* oldConfig = std::getenv("XDG_CONFIG_HOME");
  // Copied before setenv, which may invalidate the pointer; afterwards oldConfig is only tested
  // for null.
  const std::string saved = oldConfig ? oldConfig : "";
  setenv("XDG_CONFIG_HOME", dir.Path().c_str(), 1);
  test::WriteFile(dir.File("user-dirs.dirs"),
                  {'X', 'D', 'G', '_', 'P', 'I', 'C', 'T', 'U', 'R', 'E',
                   'S', '_', 'D', 'I', 'R', '=', '"', '/', 'p', '"', '\n'});
  EXPECT_EQ(XdgPicturesFolder(), "/p");
  // A variable that was not set before is removed rather than left empty, so later tests find the
  // environment as it was.
  oldConfig ? setenv("XDG_CONFIG_HOME", saved.c_str(), 1) : unsetenv("XDG_CONFIG_HOME");
}

#endif

}  // namespace
}  // namespace pixmill

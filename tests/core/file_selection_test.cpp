/*
 * Checks how picture paths get into the window's list: by a folder scan, a single chosen file,
 * dropped paths or the command line. The pure rules on names, attributes and order run on tables
 * of cases. Whatever needs a window runs against a FakeHost, which is first told what the user
 * will choose and is afterwards asked for its items, messages and folder text. Where a scan has to
 * read a disk, the test first builds a real folder in its scratch directory. CurrentItemIndex
 * lives outside the host, so a test that checks it first sets a value of its own.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include <string>
#include <vector>

#include "app/file_selection.h"
#include "app/folder_listing.h"
#include "fake_host.h"
#include "platform/platform.h"
#include "support/test_support.h"

namespace pixmill {
namespace {

using platform::CodePage;
using platform::DirectoryEntry;
using platform::EntryAttributes;
using test::FakeHost;
using test::ScratchTest;

struct ExtensionCase {
  const char* name;
  CodePage page;
  // Compared as a number with the function's result, 1 for accepted and 0 for refused.
  int accepted;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of the
// type; without it a failure would print the struct's raw bytes.
void PrintTo(const ExtensionCase& c, std::ostream* os) { *os << c.name; }

class SupportedExtension : public ::testing::TestWithParam<ExtensionCase> {
 protected:
  // The override outlives a single case, so it is taken back here, which also happens after a
  // failed expectation; otherwise a Gbk case could change the outcome of later tests.
  void TearDown() override { platform::SetCodePageOverride(std::nullopt); }
};

TEST_P(SupportedExtension, ComparesTheLastThreeBytesUpperCased) {
  platform::SetCodePageOverride(GetParam().page);
  EXPECT_EQ(HasSupportedExtension(GetParam().name), GetParam().accepted);
}

// The short names need no point, so "ajpg" and even "jpg" pass, while "ajpeg" and "dib" fail for
// want of one and ".webp" for having nothing before it. In the Gbk cases 0x81 takes the next byte
// into its character: the 'j' of "x\x81jpg" is not upper-cased, the ending stays "jPG" and is
// refused, whereas "x\x81Jpg" already has its capital and gives "JPG".
INSTANTIATE_TEST_SUITE_P(
    Names, SupportedExtension,
    ::testing::Values(ExtensionCase{"photo.JPG", CodePage::Utf8, 1},
                      ExtensionCase{"a.bmp", CodePage::Utf8, 1},
                      ExtensionCase{"b.Png", CodePage::Utf8, 1},
                      ExtensionCase{"c.pcx", CodePage::Utf8, 1},
                      ExtensionCase{"d.pcD", CodePage::Utf8, 1},
                      ExtensionCase{"e.gif", CodePage::Utf8, 1},
                      ExtensionCase{"f.tif", CodePage::Utf8, 1},
                      ExtensionCase{"ajpg", CodePage::Utf8, 1},
                      ExtensionCase{"jpg", CodePage::Utf8, 1},
                      ExtensionCase{"/相册/照片.jpg", CodePage::Utf8, 1},
                      // The longer names count after a point only.
                      ExtensionCase{"photo.jpeg", CodePage::Utf8, 1},
                      ExtensionCase{"scan.TIFF", CodePage::Utf8, 1},
                      ExtensionCase{"old.Jpe", CodePage::Utf8, 1},
                      ExtensionCase{"clip.dib", CodePage::Utf8, 1},
                      ExtensionCase{"ajpeg", CodePage::Utf8, 0},
                      ExtensionCase{"dib", CodePage::Utf8, 0},
                      ExtensionCase{"photo.jpeg.txt", CodePage::Utf8, 0},
                      ExtensionCase{"/相册/照片.JPEG", CodePage::Utf8, 1},
                      ExtensionCase{"IMG_0001.HEIC", CodePage::Utf8, 1},
                      ExtensionCase{"x.heif", CodePage::Utf8, 1},
                      ExtensionCase{"x.Avif", CodePage::Utf8, 1},
                      ExtensionCase{"saved.webp", CodePage::Utf8, 1},
                      ExtensionCase{"x.jxl", CodePage::Utf8, 1},
                      ExtensionCase{"aheic", CodePage::Utf8, 0},
                      ExtensionCase{".webp", CodePage::Utf8, 0},
                      ExtensionCase{"x.heics", CodePage::Utf8, 0},
                      ExtensionCase{"notes.txt", CodePage::Utf8, 0},
                      ExtensionCase{"pg", CodePage::Utf8, 0},
                      ExtensionCase{"", CodePage::Utf8, 0},
                      // 0x81 0x6A is one GBK character: its 'j' is no letter.
                      ExtensionCase{"x\x81jpg", CodePage::Gbk, 0},
                      ExtensionCase{"x\x81jpg", CodePage::SingleByte, 1},
                      ExtensionCase{"x\x81Jpg", CodePage::Gbk, 1}));

// The scan rules tell entries apart by attributes, so these three stand for the usual kinds: a
// file with the archive attribute, a folder with nothing but the directory one, and an entry with
// none at all.
EntryAttributes File() { return {.archive = true}; }
EntryAttributes Folder() { return {.directory = true}; }
EntryAttributes Normal() { return {}; }

struct ScanCase {
  const char* label;
  // The order matters: the first entry is judged differently from later ones, and the accepted
  // names come out in this order.
  std::vector<DirectoryEntry> listing;
  std::vector<std::string> taken;
};

void PrintTo(const ScanCase& c, std::ostream* os) { *os << c.label; }

class ScanEntries : public ::testing::TestWithParam<ScanCase> {};

TEST_P(ScanEntries, FollowTheAttributeAndNameRules) {
  EXPECT_EQ(TakeScanEntries(GetParam().listing), GetParam().taken);
}

// An entry with no attributes is taken in first place but passed over later, even when the first
// entry was refused for its name. Folders ahead of the first file are dropped, hidden or not;
// after it, x.jpg (read-only) and z.jpg (hidden) are taken, while y.jpg, a bare directory, is not.
// Names ending in exactly "1.bmp" are left out, so "21.bmp" goes and "photo1.BMP" stays. The
// labels become test names, so they must be unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Listings, ScanEntries,
    ::testing::Values(
        ScanCase{"accepted_names_in_listing_order",
                 {{"b.PNG", File()}, {"readme.txt", File()}, {"a.jpg", File()}, {"c.gif", File()}},
                 {"b.PNG", "a.jpg", "c.gif"}},
        ScanCase{"one_bmp_rule_is_case_sensitive",
                 {{"scan1.bmp", File()}, {"21.bmp", File()}, {"1.bmp", File()},
                  {"photo1.BMP", File()}, {"photo2.bmp", File()}},
                 {"photo1.BMP", "photo2.bmp"}},
        ScanCase{"first_entry_taken_without_attributes",
                 {{"a.jpg", Normal()}, {"b.jpg", File()}},
                 {"a.jpg", "b.jpg"}},
        ScanCase{"later_normal_entry_passed_over",
                 {{"readme.txt", File()}, {"b.jpg", Normal()}, {"c.jpg", File()}},
                 {"c.jpg"}},
        ScanCase{"folders_before_the_first_file_passed_over",
                 {{"x.jpg", {.directory = true, .hidden = true}}, {"sub", Folder()},
                  {"a.jpg", File()}},
                 {"a.jpg"}},
        ScanCase{"later_folder_with_an_attribute_taken_like_a_file",
                 {{"a.jpg", File()}, {"x.jpg", {.directory = true, .readOnly = true}},
                  {"y.jpg", Folder()}, {"z.jpg", {.directory = true, .hidden = true}}},
                 {"a.jpg", "x.jpg", "z.jpg"}},
        ScanCase{"each_attribute_counts",
                 {{"a.txt", Normal()}, {"r.jpg", {.readOnly = true}}, {"h.jpg", {.hidden = true}},
                  {"s.jpg", {.system = true}}, {"n.jpg", Normal()}},
                 {"r.jpg", "h.jpg", "s.jpg"}},
        ScanCase{"dot_entries_never_listed",
                 {{".", Folder()}, {"a.jpg", File()}, {"..", {.directory = true, .hidden = true}}},
                 {"a.jpg"}}),
    [](const auto& info) { return std::string(info.param.label); });

class ScanFolderOnDisk : public ScratchTest {
 protected:
  // Three of these must be listed. The others each test one reason to be left out: readme.txt its
  // extension, scan1.bmp the "1.bmp" rule, sub and folder.jpg being folders, the latter in spite
  // of a supported ending.
  void SetUp() override {
    for (const char* name : {"a.jpg", "b.PNG", "c.gif", "readme.txt", "scan1.bmp"})
      test::WriteFile(dir.File(name), {1, 2, 3});
    test::MakeDir(dir.File("sub"));
    test::MakeDir(dir.File("folder.jpg"));
  }
  // Accepted names in name order.
  std::vector<std::string> ExpectedItems(const std::string& folderWithSlash) {
    // The folder is put in front as it stands, so it must already end in a separator.
    return {folderWithSlash + "a.jpg", folderWithSlash + "b.PNG", folderWithSlash + "c.gif"};
  }
};

TEST_F(ScanFolderOnDisk, RefillsTheListWithTheFolderAndAddsTheSeparator) {
  FakeHost host({test::Native("/old/item.jpg")});
  host.WillChooseFolder(dir.Path());
  // Any value but 0 will do; it shows that the scan itself moves the cursor back to the start.
  CurrentItemIndex = 9;
  ScanFolder(host);
  EXPECT_EQ(host.BrowseTitle(), UiText(TextId::BrowseTitle));
  // The fake's folder text is still "*" at this point, and that must not reach the browser as a
  // starting folder.
  EXPECT_EQ(host.BrowseInitial(), "");
  EXPECT_EQ(host.FolderText(), test::Join(dir.Path(), ""));
  EXPECT_EQ(host.Items(), ExpectedItems(test::Join(dir.Path(), "")));
  EXPECT_EQ(CurrentItemIndex, 0);
  EXPECT_TRUE(host.Events().empty()) << "no message";
}

// A doubled separator would show in the folder text and also in each item's path, so both are
// compared.
TEST_F(ScanFolderOnDisk, FolderEndingInASeparatorGetsNoSecondOne) {
  FakeHost host;
  host.WillChooseFolder(test::Join(dir.Path(), ""));
  ScanFolder(host);
  EXPECT_EQ(host.FolderText(), test::Join(dir.Path(), ""));
  EXPECT_EQ(host.Items(), ExpectedItems(test::Join(dir.Path(), "")));
}

// An empty string from ChooseFolder means cancelled. The folder text goes from the fake's initial
// "*" to empty, and the old item survives because the list is not cleared before the choice is
// known.
TEST(ScanFolder, CancelledBrowserKeepsTheListAndEmptiesTheFolderText) {
  FakeHost host({test::Native("/old/item.jpg")});
  host.WillChooseFolder("");
  ScanFolder(host);
  EXPECT_EQ(host.Items(), (std::vector<std::string>{test::Native("/old/item.jpg")}));
  EXPECT_EQ(host.FolderText(), "");
  EXPECT_EQ(host.Events(), (std::vector<std::string>{"Message 请选择图片目录 / 信息："}));
}

// Unlike a cancelled choice, a folder that was chosen but can't be read does clear the old item,
// and no message is shown.
TEST(ScanFolder, FolderThatCannotBeSearchedLeavesAnEmptyListSilently) {
  FakeHost host({test::Native("/old/item.jpg")});
  host.WillChooseFolder(test::Native("/nonexistent/pixmill/folder"));
  ScanFolder(host);
  EXPECT_TRUE(host.Items().empty());
  EXPECT_TRUE(host.Events().empty());
}

TEST(AddSingleFile, AppendsAcceptedFilesAndRefusesOthersWithAMessage) {
  FakeHost host({test::Native("/pics/first.bmp")});
  CurrentItemIndex = 4;
  // The fake keeps this answer until it is given another, so both calls below receive the same
  // path. No such file is created: the name alone decides.
  host.WillChooseFile(test::Native("/pics/photo.JPG"));
  AddSingleFile(host);
  AddSingleFile(host);  // a file already listed is not listed again
  host.WillChooseFile(test::Native("/docs/notes.txt"));
  AddSingleFile(host);
  host.WillChooseFile(std::nullopt);  // cancelled
  AddSingleFile(host);

  EXPECT_EQ(host.Items(), (std::vector<std::string>{test::Native("/pics/first.bmp"),
                                                    test::Native("/pics/photo.JPG")}));
  // One event for four calls: neither the repeated file nor the cancelled choice may show a
  // message.
  EXPECT_EQ(host.Events(),
            (std::vector<std::string>{"Message 您选择的图片文件格式暂时不支持! / 提示"}));
  EXPECT_EQ(CurrentItemIndex, 4);
}

}  // namespace
}  // namespace pixmill

namespace pixmill {
namespace {

struct NameOrderCase {
  std::vector<std::string> shuffled;
  std::vector<std::string> ordered;
};

// In plain byte order 'P' (0x50) would put P100.jpg ahead of p084.jpg. '_' (0x5F) lies between the
// capitals and the small letters, so its first place holds only if letters are compared as small
// ones. A.JPG and a.jpg are equal without case, and the bytes then put 'A' first. With signed
// bytes, 0xB1 and 0xE7 would be negative and sort before "b.jpg".
TEST(NameOrder, LettersWithoutCaseThenBytes) {
  for (const NameOrderCase& c : {
           NameOrderCase{{"p477.jpg", "p084.jpg", "P100.jpg"},
                         {"p084.jpg", "P100.jpg", "p477.jpg"}},
           NameOrderCase{{"a.png", "a.jpg", "A.JPG", "_x.bmp", "Z.bmp"},
                         {"_x.bmp", "A.JPG", "a.jpg", "a.png", "Z.bmp"}},
           // Bytes above ASCII sort after it, as unsigned bytes.
           NameOrderCase{{"\xE7\x85\xA7.jpg", "b.jpg", "\xB1\xA3.jpg"},
                         {"b.jpg", "\xB1\xA3.jpg", "\xE7\x85\xA7.jpg"}},
       }) {
    std::vector<std::string> names = c.shuffled;
    // std::sort does not keep equal elements in order; the final comparison by bytes is what gives
    // names differing only in case one fixed order.
    std::sort(names.begin(), names.end(), NameOrderLess);
    EXPECT_EQ(names, c.ordered);
  }
}

class FolderOnDisk : public ScratchTest {
 protected:
  // Inside this fixture's tests the name hides the free function Folder() that returns attributes.
  std::string Folder(const std::string& name) {
    test::MakeDir(dir.File(name));
    return dir.File(name);
  }
};

TEST_F(FolderOnDisk, ScanListsInNameOrderWhateverTheCreationOrder) {
  const std::string folder = Folder("pics");
  std::vector<std::string> expected;
  for (int i = 0; i < 60; ++i) {
    // 37 and 60 share no factor, so each number from 0 to 59 comes up exactly once: 0, 37, 14, 51,
    // 28 and so on.
    const int n = (i * 37) % 60;  // created out of order
    test::WriteFile(test::Join(folder, "p" + std::to_string(100 + n) + ".jpg"), {1});
  }
  // Adding 100 gives every name three digits, p100 to p159, so name order and number order agree.
  for (int n = 0; n < 60; ++n)
    expected.push_back(test::Join(folder, "p" + std::to_string(100 + n) + ".jpg"));
  FakeHost host;
  host.WillChooseFolder(folder);
  ScanFolder(host);
  EXPECT_EQ(host.Items(), expected);
}

// The dropped folder yields a.jpg and b.PNG in name order; scan1.bmp falls to the scan's "1.bmp"
// rule and sub is not listed. The second spelling of the folder, with its separator, must lead to
// the very same item paths, or the list could not recognise them as repeats.
TEST_F(FolderOnDisk, DropsAppendFilesByTheSingleFileRuleAndFoldersByTheScanRules) {
  const std::string folder = Folder("dropped");
  for (const char* name : {"b.PNG", "a.jpg", "scan1.bmp", "notes.txt"})
    test::WriteFile(test::Join(folder, name), {1});
  test::MakeDir(test::Join(folder, "sub"));
  FakeHost host({test::Native("/old/first.jpg")});
  CurrentItemIndex = 5;
  // The folder dropped twice lists its files once; so does a file dropped
  // again after the list has it.
  AddPaths(host, {test::Native("/elsewhere/x.tif"), test::Native("/elsewhere/readme.txt"), folder,
                  test::Join(folder, "")});
  // Nothing is added here, yet no message may follow: a supported file that is already listed
  // still counts as usable.
  AddPaths(host, {test::Native("/old/first.jpg")});
  EXPECT_EQ(host.Items(), (std::vector<std::string>{
                              test::Native("/old/first.jpg"), test::Native("/elsewhere/x.tif"),
                              test::Join(folder, "a.jpg"), test::Join(folder, "b.PNG")}));
  EXPECT_TRUE(host.Events().empty()) << "no message when something was usable";
  EXPECT_EQ(CurrentItemIndex, 5) << "appending leaves the cursor alone";
}

// Two refused files share one message, and the list stays as it was.
TEST(AddPaths, OnlyUnsupportedFilesShowTheMessageOnce) {
  FakeHost host({test::Native("/old/first.jpg")});
  AddPaths(host, {test::Native("/a/notes.txt"), test::Native("/a/photo.psd")});
  EXPECT_EQ(host.Items(), (std::vector<std::string>{test::Native("/old/first.jpg")}));
  EXPECT_EQ(host.Events(),
            (std::vector<std::string>{"Message 您选择的图片文件格式暂时不支持! / 提示"}));
  // The fake's events add up over calls, so the count of 1 is still the message from the first
  // drop.
  AddPaths(host, {});
  EXPECT_EQ(host.Events().size(), 1u) << "an empty drop says nothing";
}

TEST_F(FolderOnDisk, CommandLinePathsAreMadeFullKeepingTheirBytes) {
  // Relative arguments are completed with the working directory, which depends on where the test
  // is started, so it is read at run time.
  const std::string here = std::filesystem::current_path().string();
#ifdef _WIN32
  // A full Windows path needs its drive, hence a separate spelling. The bytes 0xB1 0xA3 are not
  // valid UTF-8, so a detour through a text conversion would be likely to alter them.
  const std::string absolute = "C:\\abs\\\xB1\xA3.jpg";
#else
  const std::string absolute = test::Native("/abs/\xB1\xA3.jpg");
#endif
  // The empty argument is dropped; completing it would list the working directory itself.
  EXPECT_EQ(CommandLinePaths({"a.jpg", absolute, "", test::Native("sub/b.png")}),
            (std::vector<std::string>{test::Join(here, "a.jpg"), absolute,
                                      test::Join(here, "sub/b.png")}));
}

}  // namespace
}  // namespace pixmill

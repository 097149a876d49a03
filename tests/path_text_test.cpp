// The path rules every layer shares. Cases are written with '|' for the
// system's separator and '^' for '/', which Windows takes as one too, so the
// same table runs on POSIX and on Windows; a lead byte 0x81 takes the byte
// after it, a separator too, under GBK.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/path_text.h"

namespace pixmill {
namespace {

using platform::CodePage;

// The swap goes byte by byte and knows nothing of code pages, so a '|' written right after \x81
// also becomes the separator byte. That is how a case gets a trail byte that looks like a
// separator. On POSIX both signs turn into '/'.
std::string Native(std::string text) {
  for (char& c : text) {
    if (c == '|') c = platform::kPathSeparator;
    if (c == '^') c = '/';
  }
  return text;
}

// The code page override is state of the platform layer, not of the fixture. GoogleTest builds and
// destroys one fixture object per test, so clearing the override in the destructor keeps a GBK
// case from leaking into the next test, even when an assertion has ended the test early.
class PathText : public ::testing::Test {
 protected:
  void Use(CodePage page) { platform::SetCodePageOverride(page); }
  ~PathText() override { platform::SetCodePageOverride(std::nullopt); }
};

struct PartsCase {
  const char* name;
  CodePage page;
  const char* path;
  const char* baseName;
  const char* folder;
};

class PathParts : public PathText, public ::testing::WithParamInterface<PartsCase> {};

// Expected values go through Native as well, so both sides of a comparison carry the same
// separator bytes. Under GBK "d|\x81|x.jpg" cuts after the first separator only, since the second
// one belongs to the character begun by \x81; in a single-byte code page the same bytes cut after
// the second.
TEST_P(PathParts, CutAtTheLastSeparatorCharacter) {
  const PartsCase& c = GetParam();
  Use(c.page);
  const std::string path = Native(c.path);
  EXPECT_EQ(platform::BaseName(path), Native(c.baseName));
  EXPECT_EQ(platform::FolderOfPath(path), Native(c.folder));
  // The separator stays with the folder part, so gluing the parts together needs no separator in
  // between and also holds for "", for "|x" and for a path that ends in a separator.
  EXPECT_EQ(platform::FolderOfPath(path) + platform::BaseName(path), path)
      << "the two parts make the whole";
}

// A hex escape in a C++ literal swallows as many hex digits as follow it, so the character after
// \x81 or \xa2 must not be 0 to 9 or a to f; '|', '^' and '.' end the escape.
INSTANTIATE_TEST_SUITE_P(
    Paths, PathParts,
    ::testing::Values(PartsCase{"plain", CodePage::Utf8, "a|b|c.jpg", "c.jpg", "a|b|"},
                      PartsCase{"no_separator", CodePage::Utf8, "c.jpg", "c.jpg", ""},
                      PartsCase{"ends_in_one", CodePage::Utf8, "a|b|", "", "a|b|"},
                      PartsCase{"root", CodePage::Utf8, "|x", "x", "|"},
                      PartsCase{"empty", CodePage::Utf8, "", "", ""},
                      PartsCase{"trail_byte_is_no_separator", CodePage::Gbk, "d|\x81|x.jpg",
                                "\x81|x.jpg", "d|"},
                      PartsCase{"single_byte_splits_there", CodePage::SingleByte, "d|\x81|x.jpg",
                                "x.jpg", "d|\x81|"},
                      PartsCase{"lone_lead_byte_at_the_end", CodePage::Gbk, "a|\x81", "\x81", "a|"},
                      PartsCase{"forward_slashes", CodePage::Utf8, "C:^src^x.bmp", "x.bmp", "C:^src^"},
                      PartsCase{"mixed_last_forward", CodePage::Gbk, "C:|\xc9\xa8^\xb7\xa2.bmp",
                                "\xb7\xa2.bmp", "C:|\xc9\xa8^"},
                      PartsCase{"mixed_last_native", CodePage::Gbk, "d^\x81|x|\xb7\xa2.bmp",
                                "\xb7\xa2.bmp", "d^\x81|x|"}),
    [](const auto& info) { return std::string(info.param.name); });

struct TrailingCase {
  const char* name;
  CodePage page;
  const char* path;
  const char* withOne;       // WithTrailingSeparator
  const char* lessOne;       // WithoutTrailingSeparator
  const char* lessAll;       // WithoutTrailingSeparators
};

class TrailingSeparators : public PathText, public ::testing::WithParamInterface<TrailingCase> {};

// The three functions differ on "a||": adding leaves it alone because it already ends in a
// separator, stripping one gives "a|", and stripping the whole tail gives "a".
TEST_P(TrailingSeparators, AreAddedAndStrippedByCharacter) {
  const TrailingCase& c = GetParam();
  Use(c.page);
  const std::string path = Native(c.path);
  EXPECT_EQ(platform::WithTrailingSeparator(path), Native(c.withOne));
  EXPECT_EQ(platform::WithoutTrailingSeparator(path), Native(c.lessOne));
  EXPECT_EQ(platform::WithoutTrailingSeparators(path), Native(c.lessAll));
}

// Stripping the whole tail stops at a root: "|" stays "|", and on Windows "C:\" stays as it is,
// while stripping a single separator turns it into "C:". The GBK trail byte case has two versions
// because on POSIX the function that strips the whole tail goes by bytes and takes the trail byte
// too.
INSTANTIATE_TEST_SUITE_P(
    Paths, TrailingSeparators,
    ::testing::Values(
        TrailingCase{"none", CodePage::Utf8, "a", "a|", "a", "a"},
        TrailingCase{"one", CodePage::Utf8, "a|", "a|", "a", "a"},
        TrailingCase{"two", CodePage::Utf8, "a||", "a||", "a|", "a"},
        TrailingCase{"root_is_kept", CodePage::Utf8, "|", "|", "|", "|"},
        TrailingCase{"empty", CodePage::Utf8, "", "|", "", ""},
#ifdef _WIN32
        TrailingCase{"trail_byte_is_none", CodePage::Gbk, "a\x81|", "a\x81||", "a\x81|", "a\x81|"},
#else
        TrailingCase{"trail_byte_is_none_but_posix_strips_bytes", CodePage::Gbk, "a\x81|",
                     "a\x81||", "a\x81|", "a\x81"},
#endif
        TrailingCase{"single_byte_sees_one", CodePage::SingleByte, "a\x81|", "a\x81|", "a\x81",
                     "a\x81"},
        TrailingCase{"forward_ones", CodePage::Gbk, "a^|^", "a^|^", "a^|", "a"}
#ifdef _WIN32
        ,
        TrailingCase{"drive_root_is_kept", CodePage::Utf8, "C:\\\\", "C:\\\\", "C:\\", "C:\\"},
        TrailingCase{"drive_root_keeps_its_own", CodePage::Utf8, "C:\\", "C:\\", "C:", "C:\\"},
        TrailingCase{"drive_root_forward", CodePage::Utf8, "C:^", "C:^", "C:", "C:^"}
#endif
        ),
    [](const auto& info) { return std::string(info.param.name); });

// Under the same GBK page WithTrailingSeparator would append to "a\x81|", because it sees a trail
// byte there. This function sees a separator byte and appends nothing.
TEST_F(PathText, TheWindowsFolderTextRuleLooksAtTheLastByteOnly) {
  Use(CodePage::Gbk);
  EXPECT_EQ(platform::WithTrailingSeparatorByte(Native("a\x81|")), Native("a\x81|"));
  EXPECT_EQ(platform::WithTrailingSeparatorByte(Native("a")), Native("a|"));
  EXPECT_EQ(platform::WithTrailingSeparatorByte(""), Native("|"));
  EXPECT_EQ(platform::WithTrailingSeparatorByte(Native("a^")), Native("a^"));
}

TEST_F(PathText, JoiningPutsOneSeparatorBetween) {
  Use(CodePage::Gbk);
  EXPECT_EQ(platform::JoinPath("a", "b"), Native("a|b"));
  EXPECT_EQ(platform::JoinPath(Native("a|"), "b"), Native("a|b"));
  // An empty folder gets no special treatment: it becomes a lone separator, so the result is a
  // path from the root and not the bare name.
  EXPECT_EQ(platform::JoinPath("", "b"), Native("|b"));
  EXPECT_EQ(platform::JoinPath(Native("a\x81|"), "b"), Native("a\x81||b"))
      << "a trail byte does not end the folder";
}

TEST_F(PathText, SplittingKeepsEmptyPiecesButNoTrailingOne) {
  Use(CodePage::Gbk);
  // Under GBK the byte at offset 6 is the trail byte of \x81, so the separators sit at 0, 2, 3 and
  // 7. The pieces are what lies before each of them: empty, "a", empty, and "b\x81|". Nothing
  // follows offset 7, and no empty piece is added for it.
  EXPECT_EQ(platform::SplitAtSeparators(Native("|a||b\x81||")),
            (std::vector<std::string>{"", "a", "", Native("b\x81|")}));
  EXPECT_EQ(platform::SeparatorOffsets(Native("|a||b\x81||")),
            (std::vector<std::size_t>{0, 2, 3, 7}));
  EXPECT_EQ(platform::LastSeparator("ab"), std::string::npos);
  EXPECT_EQ(platform::SplitAtSeparators(Native("^a|b^c")), (std::vector<std::string>{"", "a", "b", "c"}));
  EXPECT_EQ(platform::LastSeparator(Native("a^b|c")), 3u);
  EXPECT_TRUE(platform::EndsWithSeparator(Native("a^")));
}

TEST_F(PathText, TheBackslashSeparatesOnlyOnWindows) {
  Use(CodePage::Utf8);
  // The separator constant tells the systems apart at run time, so both expectations are compiled
  // everywhere. On POSIX a backslash is an ordinary name character, which is why joining "a\" and
  // "b" still inserts a '/'.
  const bool windows = platform::kPathSeparator == '\\';
  EXPECT_EQ(platform::BaseName("a/b\\c.jpg"), windows ? "c.jpg" : "b\\c.jpg");
  EXPECT_EQ(platform::JoinPath("a\\", "b"), windows ? "a\\b" : "a\\/b");
}

TEST_F(PathText, NameStemDropsTheExtensionAfterTheLastPoint) {
  Use(CodePage::Gbk);
  EXPECT_EQ(platform::NameStem("a.b.jpg"), "a.b");
  // A GBK trail byte is 0x40 or higher and the point is 0x2E, so a point after a lead byte can
  // still be taken as the start of the extension.
  EXPECT_EQ(platform::NameStem("a\x81.raw"), "a\x81") << "a lead byte does not hide the point";
  EXPECT_EQ(platform::NameStem("noext"), "noext");
  EXPECT_EQ(platform::NameStem(".profile"), ".profile") << "a leading point starts no extension";
  EXPECT_EQ(platform::NameStem("a."), "a");
}

}  // namespace
}  // namespace pixmill

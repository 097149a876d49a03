// pixmill-convert's own wildcard expansion (applied on Windows, where no
// shell does it; the rule itself is the same on every system).
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "cli/wildcards.h"
#include "platform/path_text.h"
#include "support/test_support.h"

namespace pixmill::cli {
namespace {

struct MatchCase {
  const char* name;
  const char* pattern;
  bool matches;
};

TEST(Wildcards, MatchByCharacterInAnyLetterCase) {
  platform::SetCodePageOverride(platform::CodePage::Gbk);
  const MatchCase cases[] = {
      {"a.jpg", "*.jpg", true},
      {"A.JPG", "*.jpg", true},
      {"a.jpeg", "*.jpg", false},  // no short-name look-alike
      {"a.jpg.txt", "*.jpg", false},
      {"ab.png", "a?.png", true},
      {"a.png", "a?.png", false},
      {"abc.png", "a?.png", false},
      {"a\xb7\xa2.png", "a?.png", true},  // a double-byte character is one
      {"\xb7\xa2\xc6\xb1.bmp", "\xb7\xa2*", true},
      {"\x81\x5c", "?", true},  // a trail byte that looks like a separator
      {"\x81\x5c", "??", false},
      {"abcabd", "*ab?", true},          // the star steps back to find the tail
      {"aaaa", "*a*a*a*a*a", false},
      {"", "*", true},
      {"noext", "*.*", true},  // "*.*" is every name
      {"photo", "photo.*", true},
      {"photo.jpg", "photo.*", true},
      {"photos", "photo.*", false},
      {"a.b", "a.b.*", true},
  };
  for (const MatchCase& c : cases)
    EXPECT_EQ(MatchesWildcard(c.name, c.pattern), c.matches) << c.name << " ~ " << c.pattern;
  platform::SetCodePageOverride(std::nullopt);
}

// The Windows programs' names are UTF-8: '?' takes a character of any
// length whole, never one of its bytes.
TEST(Wildcards, MatchUtf8NamesByCharacter) {
  platform::SetCodePageOverride(platform::CodePage::Utf8);
  const MatchCase cases[] = {
      {"사진.jpg", "??.jpg", true},
      {"사진.jpg", "?.jpg", false},
      {"😀.png", "?.png", true},
      {"😀表情.jpg", "?表?.jpg", true},
      {"한국어사진.JPG", "*사진.jpg", true},
  };
  for (const MatchCase& c : cases)
    EXPECT_EQ(MatchesWildcard(c.name, c.pattern), c.matches) << c.name << " ~ " << c.pattern;
  platform::SetCodePageOverride(std::nullopt);
}

using WildcardRun = test::ScratchTest;

TEST_F(WildcardRun, ArgumentsExpandToTheMatchingNamesInNameOrder) {
  for (const char* name : {"b.jpg", "C.JPG", "a.jpg", "ab.png", "ac.png", "abc.png", "notes.txt",
                           "sub/inner.jpg"}) {
    if (std::string(name).rfind("sub/", 0) == 0) test::MakeDir(dir.File("sub"));
    test::WriteFile(dir.File(name), {0});
  }
  const std::string folder = platform::WithTrailingSeparator(dir.Path());
  EXPECT_EQ(ExpandWildcards({folder + "*.jpg"}),
            (std::vector<std::string>{folder + "a.jpg", folder + "b.jpg", folder + "C.JPG"}));
  EXPECT_EQ(ExpandWildcards({folder + "a?.png", folder + "notes.txt"}),
            (std::vector<std::string>{folder + "ab.png", folder + "ac.png", folder + "notes.txt"}));
  // A folder matches like a file and is then taken as a folder argument.
  EXPECT_EQ(ExpandWildcards({folder + "s*"}), (std::vector<std::string>{folder + "sub"}));

  // Matching nothing, or wildcards in a folder part: the argument as it is,
  // for the run to report it as a missing source.
  const std::vector<std::string> kept = {folder + "*.gif", folder + "s?b" + platform::kPathSeparator + "*.jpg",
                                         folder + "none"};
  EXPECT_EQ(ExpandWildcards(kept), kept);
}

#ifdef _WIN32
TEST_F(WildcardRun, TheFolderPartKeepsTheSeparatorsAsTyped) {
  test::WriteFile(dir.File("a.jpg"), {0});
  std::string forward = dir.Path() + "/";
  for (char& c : forward)
    if (c == '\\') c = '/';
  EXPECT_EQ(ExpandWildcards({forward + "*.JPG"}), (std::vector<std::string>{forward + "a.jpg"}));
}
#endif

}  // namespace
}  // namespace pixmill::cli

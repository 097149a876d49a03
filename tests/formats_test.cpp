#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "codecs/formats.h"
#include "codecs/known_kinds.h"

namespace pixmill {
namespace {

std::vector<std::string> Words(const std::string& text, char separator) {
  std::vector<std::string> words;
  std::istringstream in(text);
  for (std::string word; std::getline(in, word, separator);)
    if (!word.empty()) words.push_back(word);
  return words;
}

bool AllUpperOrDigit(const std::string& s) {
  for (char c : s)
    if (!std::isupper(static_cast<unsigned char>(c)) && !std::isdigit(static_cast<unsigned char>(c)))
      return false;
  return !s.empty();
}

// Name endings are matched one after another and the first match decides
// how much of a name output naming cuts: each must be well formed, belong
// to one row only, and no dotted one may end another, so the order of the
// rows never changes which one matches.
TEST(FormatTable, ReaderExtensionsAreWellFormedAndUnambiguous) {
  std::set<std::string> seen;
  for (const ReaderRow& row : ReaderRows()) {
    for (const std::string& e : Words(row.extensions, ' ')) {
      EXPECT_TRUE(seen.insert(e).second) << e << " in two rows";
      const bool dotted = e.front() == '.';
      EXPECT_TRUE(dotted ? AllUpperOrDigit(e.substr(1)) : e.size() == 3 && AllUpperOrDigit(e))
          << row.name << ": " << e;
    }
  }
  const std::vector<std::string> dotted = DottedExtensions();
  for (const std::string& a : dotted)
    for (const std::string& b : dotted)
      if (a != b && a.size() < b.size()) {
        EXPECT_NE(b.compare(b.size() - a.size(), a.size(), a), 0) << a << " ends " << b;
      }
}

// A reader row that names formats also says which files they are in and
// which MIME types they have; no MIME type or --help name is listed twice.
TEST(FormatTable, NamedReaderFormatsHaveExtensionsAndMimeTypes) {
  std::set<std::string> types;
  for (const ReaderRow& row : ReaderRows()) {
    EXPECT_NE(row.attempt, nullptr) << row.name;
    EXPECT_FALSE(Words(row.extensions, ' ').empty()) << row.name;
    if (*row.formats) {
      EXPECT_FALSE(Words(row.mimeTypes, ' ').empty()) << row.name;
    }
    for (const std::string& t : Words(row.mimeTypes, ' ')) {
      EXPECT_EQ(t.rfind("image/", 0), 0u) << t;
      EXPECT_TRUE(types.insert(t).second) << t << " in two rows";
    }
  }
  EXPECT_EQ(ReadableMimeTypes().size(), types.size());
}

// Writer rows: an output extension is a point, a capital and two or three
// small letters; its command-line names are told apart; the caption is the
// extension's letters in any case.
TEST(FormatTable, WriterRowsAreDistinctAndShaped) {
  std::set<std::string> names;
  for (const WriterRow& row : WriterRows()) {
    const std::string ext = row.extension;
    ASSERT_TRUE(ext.size() == 4u || ext.size() == 5u) << ext;
    EXPECT_EQ(ext[0], '.');
    EXPECT_TRUE(std::isupper(static_cast<unsigned char>(ext[1])) &&
                std::all_of(ext.begin() + 2, ext.end(),
                            [](unsigned char c) { return std::islower(c) != 0; }))
        << ext;
    std::string upper = ext.substr(1);
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    std::string caption = row.caption;
    for (char& c : caption) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(caption, upper);
    EXPECT_TRUE(names.insert(row.cliName).second) << row.cliName;
    if (row.cliAlias) {
      EXPECT_TRUE(names.insert(row.cliAlias).second) << row.cliAlias;
    }
    EXPECT_NE(row.convert, nullptr) << row.entryName;
  }
}

// fuzz/targets.cmake reads its write targets out of the table's source:
// one per writer row, in the rows' order, whatever the rows' layout.
TEST(FormatTable, FuzzWriterTargetsAreTheWriterRows) {
  std::vector<std::string> rows;
  for (const WriterRow& row : WriterRows()) rows.push_back(row.cliName);
  EXPECT_EQ(Words(PIXMILL_FUZZ_WRITER_NAMES, ' '), rows) << "fuzz/targets.cmake PIXMILL_FUZZ_WRITERS";
}

// A kind that a reader row takes is never also called unsupported outright:
// its known-kind name, when it has one, says "of an unsupported kind".
TEST(FormatTable, KnownKindsOfReadFormatsSayUnsupportedKind) {
  for (const std::string& kind : KnownKindNames()) {
    for (const ReaderRow& row : ReaderRows()) {
      for (const std::string& format : Words(row.formats, ',')) {
        const std::string name = format.front() == ' ' ? format.substr(1) : format;
        if (kind.rfind(name + " image", 0) == 0) {
          EXPECT_NE(kind.find("of an unsupported kind"), std::string::npos) << kind;
        }
      }
    }
  }
}

}  // namespace
}  // namespace pixmill

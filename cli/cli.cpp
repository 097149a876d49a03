/*
 * Turns pixmill-convert's arguments into Options, reads the path lists they name, and words what
 * is printed. Arguments pass flag by flag through the shared option declarations into SetOption,
 * and combinations are judged once all are known. Lists are streamed in blocks through a
 * FileListSplitter, which carries the unfinished entry, the counters and the first problem from
 * one block to the next, so Finish has to follow the last Add. The remaining functions serve one
 * item at a time: its output path, its conversion and its status record.
 */
#include "cli/cli.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <iterator>
#include <memory>
#include <set>

#include "app/output_naming.h"
#include "codecs/loader.h"
#include "engine/file_util.h"
#include "platform/platform.h"

namespace pixmill::cli {

namespace {

// The option's effect on the run's options: the conversion's share, or
// pixmill-convert's own.
void SetOption(const OptionDeclaration& option, const OptionValue& value, Options& o) {
  // The conversion's own options are taken here first; a true return means the option is dealt
  // with, so the switch sees only the rest.
  if (SetFormatOption(option, value, o.convert)) return;
  const bool on = value.number != 0;
  switch (option.id) {
    case OptionId::Format: o.format = static_cast<Format>(value.number); break;
    case OptionId::Output: o.outputDir = value.text; break;
    case OptionId::Jobs: o.jobs = static_cast<unsigned>(value.number); break;
    case OptionId::ReplaceSources: o.replaceSources = on; break;
    case OptionId::Recursive: o.recursive = on; break;
    // Lists add up when the flag is repeated, while the other options here keep the last value
    // given.
    case OptionId::FilesFrom: o.fileLists.push_back(value.text); break;
    case OptionId::Null: o.nullSeparated = on; break;
    case OptionId::Print0: o.nulFields = on; break;
    case OptionId::Quiet: o.quiet = on; break;
    case OptionId::Help: o.showHelp = on; break;
    case OptionId::Version: o.showVersion = on; break;
    default: break;  // the windows' alone
  }
}

// Options that only mean something for some formats.
std::string CheckOptionFits(const Options& o, const std::set<OptionId>& given) {
  const bool jpg = o.format == Format::Jpg;
  const bool modern = TakesQuality(o.format);
  // Asked of `given`, not of the value: -q is refused for png even when its number equals the
  // default.
  if (given.contains(OptionId::Quality) && !jpg && !modern)
    return "-q applies only to -f jpg, webp, avif and jxl";
  // Smoothing is judged by the flag's presence, --no-optimize by its result, an `optimize` that is
  // now false.
  if ((given.contains(OptionId::Smoothing) || !o.convert.optimize) && !jpg)
    return "-s and --no-optimize apply only to -f jpg";
  if ((o.convert.lossless || given.contains(OptionId::Effort)) && !modern)
    return "--lossless and --effort apply only to -f webp, avif and jxl";
  if (o.convert.grayscale && !jpg && o.format != Format::Tif)
    return "--gray applies only to -f jpg and -f tif";
  // PBM is refused as well, since plain text is no choice there.
  if (o.convert.plainText && o.format != Format::Pgm && o.format != Format::Ppm)
    return "--plain applies only to -f pgm and -f ppm (PBM is always plain)";
  return "";
}

// Every option's lines of the usage text, in declaration order.
std::string OptionLines() {
  std::string lines;
  for (const OptionDeclaration& option : OptionDeclarations())
    if (option.flag) lines += OptionUsageLines(option);
  return lines;
}

// "a, b and c".
std::string JoinedList(const std::vector<std::string>& items) {
  std::string text;
  for (std::size_t i = 0; i < items.size(); ++i) {
    // The last item is joined with " and ", the ones between with ", ". Two items give "a and b",
    // a single one stands alone, and an empty list gives "".
    if (i != 0) text += i + 1 == items.size() ? " and " : ", ";
    text += items[i];
  }
  return text;
}

// `text` broken into lines of at most 76 columns at its spaces, each ended.
std::string Wrapped(const std::string& text) {
  constexpr std::size_t kWidth = 76;
  std::string lines, line;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find(' ', start);
    if (end == std::string::npos) end = text.size();
    const std::string word = text.substr(start, end - start);
    // The 1 is the joining space: a line of 70 takes a word of 5 (70 + 1 + 5 = 76), but a word of
    // 6 starts a new line. A word longer than the width gets a line of its own, uncut, because an
    // empty line accepts whatever comes. Sizes are bytes, which equal columns only for ASCII text.
    if (!line.empty() && line.size() + 1 + word.size() > kWidth) {
      lines += line + '\n';
      line.clear();
    }
    line += (line.empty() ? "" : " ") + word;
    start = end + 1;
  }
  return line.empty() ? lines : lines + line + '\n';
}

}  // namespace

// Goes through the declaration that -f itself uses, so both accept the same names; an unknown name
// gives nullopt.
std::optional<Format> ParseFormat(const std::string& name) {
  const auto value = ParseOptionValue(Declared(OptionId::Format), name, OptionSource::CommandLine);
  if (!value) return std::nullopt;
  return static_cast<Format>(value->number);
}

std::optional<ExistingOutput> ParseExistingOutput(const std::string& name) {
  const auto value = ParseOptionValue(Declared(OptionId::IfExists), name, OptionSource::CommandLine);
  if (!value) return std::nullopt;
  return static_cast<ExistingOutput>(value->number);
}

// Limits, format names and option lines are put in from the constants and tables the program works
// with, so the text follows when they change. The shift by 20 turns bytes into whole MiB.
std::string UsageText() {
  return std::string(
             "usage: pixmill-convert -f FORMAT [-o DIR] [-j JOBS] [options] [FILE|DIR]...\n"
             "\n"
             "Converts every FILE, and every image of every DIR (with -r also of its\n"
             "sub-folders), into FORMAT, writing DIR/<name><.Ext> for each.\n"
             "\n") +
         OptionLines() +
         "\n" +
         Wrapped("Reads " + JoinedList(ReadableFormats()) +
                 " files, whatever their names: the reader is chosen by the contents.") +
         "\n" +
         Wrapped("A folder stands for its files whose names end in " + AcceptedNamesText() +
                 ", in any letter case; a path from a LIST is taken like an argument.") +
         "A LIST is refused at its first fault: a NUL byte without -0, a path longer\n"
         "than " + std::to_string(platform::kLongestPath) + " bytes, more than " +
         std::to_string(kMostListEntries) + " entries or " + std::to_string(kMostListBytes >> 20) +
         " MiB.\n"
         "\n"
         "One line per file on standard output: status, source, destination;\n"
         "a SourceUnreadable or WriteFailed line adds \": reason\", a Skipped line\n"
         "\": the output exists\", a Converted line its notes (\": first of 5 frames\",\n"
         "or for a damaged source \": the JPEG data is damaged, parts of the picture\n"
         "are filler\"); a renamed output's line names the file written. In names\n"
         "a control character is written \\n, \\t, \\r or \\xHH and a backslash \\\\\n"
         "(not with -Z).\n"
         "Exit status: 0 every file converted or skipped (or none found), 1 some file\n"
         "or folder failed, 2 usage error.\n";
}

// Stops at the first fault, returning no options and a message; success returns the options and an
// empty message.
ParseResult ParseArguments(const std::vector<std::string>& args) {
  Options o;
  // The flags actually typed, kept because a value equal to its default would not show that it was
  // given.
  std::set<OptionId> given;
  auto fail = [](std::string message) { return ParseResult{std::nullopt, std::move(message)}; };
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--") {
      // What follows "--" is input even when it starts with a dash; the + 1 leaves out the "--"
      // itself.
      o.inputs.insert(o.inputs.end(), args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end());
      break;
    }
    // Windows programs answer /? with their usage.
    if (platform::kPathSeparator == '\\' && a == "/?") {
      o.showHelp = true;
      continue;
    }
    const OptionDeclaration* option = DeclaredFlag(a);
    if (!option) {
      // A lone "-" is one character long and so passes as an input.
      if (a.size() > 1 && a[0] == '-') return fail("unknown option '" + a + "'");
      o.inputs.push_back(a);
      continue;
    }
    std::optional<std::string> text;
    if (option->type != OptionType::Switch) {
      if (i + 1 >= args.size()) return fail(OptionProblem(*option, a, std::nullopt));
      // The next argument is the value whatever it looks like: "-o -x" sets the folder "-x".
      text = args[++i];
    }
    const auto value = ParseOptionValue(*option, text.value_or(""), OptionSource::CommandLine);
    // `text` is still nullopt for a switch and is so for a missing value too, which OptionProblem
    // can tell from an empty one.
    if (!value) return fail(OptionProblem(*option, a, text));
    SetOption(*option, *value, o);
    given.insert(option->id);
  }
  // Comes before the completeness checks so that a bare --help succeeds. The loop has already run
  // to its end, so an unknown option beside --help still fails.
  if (o.showHelp || o.showVersion) return {o, ""};
  if (!given.contains(OptionId::Format)) return fail("no output format given (-f FORMAT)");
  if (o.inputs.empty() && o.fileLists.empty()) return fail("no files or folders to convert");
  if (o.nullSeparated && o.fileLists.empty()) return fail("-0 applies only to --files-from lists");
  if (auto misfit = CheckOptionFits(o, given); !misfit.empty())
    return fail(misfit);
  return {o, ""};
}

std::string DestinationFor(const std::string& source, const std::string& outputDir,
                           Format format) {
  const std::string dir = platform::WithTrailingSeparator(outputDir);
  const std::string name = platform::BaseName(source);
  if (HasSupportedExtension(name) == 1) return MakeOutputPath(source, OutputExtension(format), dir);
  // A file named on the command line may have any name: drop its extension,
  // whatever its length.
  return dir + platform::NameStem(name) + OutputExtension(format);
}

// Keeps a reference to `paths`, which must outlive the splitter.
FileListSplitter::FileListSplitter(bool nullSeparated, std::vector<std::string>& paths)
    : nullSeparated_(nullSeparated), paths_(paths) {}

std::string FileListSplitter::EntryWord() const {
  return (nullSeparated_ ? "entry " : "line ") + std::to_string(entryNumber_);
}

// Returns false so that callers can report and leave in one statement. The stored text also makes
// later Add and Finish calls refuse.
bool FileListSplitter::Fail(const std::string& what) {
  problem_ = what;
  return false;
}

bool FileListSplitter::EndEntry() {
  // The CR goes before the length test, so a path of exactly the longest length may still end in
  // CR LF.
  if (!nullSeparated_ && !entry_.empty() && entry_.back() == '\r') entry_.pop_back();
  if (entry_.size() > platform::kLongestPath)
    return Fail(EntryWord() + " is longer than the " + std::to_string(platform::kLongestPath) +
                " bytes a path can have");
  if (entryNumber_ > kMostListEntries)
    return Fail("the list has more than " + std::to_string(kMostListEntries) + " entries");
  // Blank entries are not stored but still counted below, which keeps reported numbers in step
  // with the list's lines.
  if (!entry_.empty()) paths_.push_back(std::move(entry_));
  // A moved-from string has unspecified contents, so it is emptied before the next entry is
  // appended.
  entry_.clear();
  ++entryNumber_;
  return true;
}

bool FileListSplitter::Add(const char* data, std::size_t size) {
  if (!problem_.empty()) return false;
  // Subtracting from the limit avoids the overflow that adding `size` to the count could cause;
  // `bytes_` stays within the limit because of this very test.
  if (size > kMostListBytes - bytes_)
    return Fail("the list is longer than " + std::to_string(kMostListBytes) + " bytes");
  bytes_ += size;
  const char end = nullSeparated_ ? '\0' : '\n';
  // One line's CR may stand before its line end.
  const std::size_t longest = platform::kLongestPath + (nullSeparated_ ? 0 : 1);
  for (std::size_t at = 0; at < size;) {
    const char* from = data + at;
    const auto* stop = static_cast<const char*>(std::memchr(from, end, size - at));
    // With "ab\ncd", the first piece is 2 bytes and ends an entry; the second, "cd", finds no end
    // and waits in `entry_` for the next block or Finish.
    const std::size_t piece = stop ? static_cast<std::size_t>(stop - from) : size - at;
    if (!nullSeparated_) {
      if (std::memchr(from, '\0', piece))
        return Fail(EntryWord() + " holds a NUL byte: give -0 for a NUL-separated list");
    }
    // Tested before appending, so `entry_` cannot outgrow `longest` however long the line is, and
    // the subtraction cannot wrap.
    if (piece > longest - entry_.size()) return Fail(EntryWord() + " is longer than the " +
                                                     std::to_string(platform::kLongestPath) +
                                                     " bytes a path can have");
    entry_.append(from, piece);
    at += piece;
    if (stop) {
      if (!EndEntry()) return false;
      ++at;
    }
  }
  return true;
}

// Delivers a last entry that has no terminator. After a terminator `entry_` is empty, so no extra
// entry is counted.
bool FileListSplitter::Finish() {
  if (!problem_.empty()) return false;
  if (entry_.empty()) return true;
  return EndEntry();
}

// On failure `paths` may already hold the entries before the fault; ReadFileLists avoids this with
// a separate vector.
bool SplitFileList(const std::string& data, bool nullSeparated, std::vector<std::string>& paths) {
  FileListSplitter splitter(nullSeparated, paths);
  return splitter.Add(data.data(), data.size()) && splitter.Finish();
}

void ReadFileLists(const Options& options, std::FILE* standardInput,
                   std::vector<std::string>& paths, std::vector<std::string>& errors) {
  for (const auto& list : options.fileLists) {
    // Owns only streams opened here. For "-" it stays null, so the caller's standard input is not
    // closed.
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> own(nullptr, std::fclose);
    std::FILE* stream = standardInput;
    if (list != "-") {
      own.reset(platform::OpenFileStream(list, "rb"));
      stream = own.get();
    }
    // Kept apart until the whole list proved sound: a faulty list adds none.
    std::vector<std::string> listed;
    FileListSplitter splitter(options.nullSeparated, listed);
    bool sound = stream != nullptr;
    std::array<char, 65536> buffer;
    // Ends at end of file, at a read error or at the splitter's first fault; the rest of a faulty
    // list is not read.
    for (std::size_t n; sound && (n = std::fread(buffer.data(), 1, buffer.size(), stream)) > 0;)
      sound = splitter.Add(buffer.data(), n);
    // Asked before the splitter's verdict, because a list cut short by a read error can look
    // sound. A failure here is recorded and the next list is still read.
    if (!stream || std::ferror(stream)) {
      errors.push_back("cannot read list '" + list + "'");
    } else if (!sound || !splitter.Finish()) {
      errors.push_back("list '" + list + "': " + splitter.Problem());
    } else {
      paths.insert(paths.end(), std::make_move_iterator(listed.begin()),
                   std::make_move_iterator(listed.end()));
    }
  }
}

std::string EscapedName(const std::string& name) {
  // Where the backslash separates folders it stays one.
  constexpr bool escapeBackslash = platform::kPathSeparator != '\\';
  std::string out;
  out.reserve(name.size());
  // Going by characters keeps a double-byte character's second byte from being taken for a
  // backslash when it has the same value.
  const std::vector<std::size_t> starts = platform::CharacterStarts(name);
  for (std::size_t i = 0; i < starts.size(); ++i) {
    const std::size_t end = i + 1 < starts.size() ? starts[i + 1] : name.size();
    const auto byte = static_cast<unsigned char>(name[starts[i]]);
    const bool plain = byte >= 0x20 && byte != 0x7F && (byte != '\\' || !escapeBackslash);
    if (end - starts[i] > 1 || plain) {
      out.append(name, starts[i], end - starts[i]);  // a double-byte character's trail stays
      continue;
    }
    switch (byte) {
      // Doubling keeps names distinct: a real backslash followed by n is written \\n, a line feed
      // \n.
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      default: {
        static constexpr char kHex[] = "0123456789ABCDEF";
        out += "\\x";
        // High half first: byte 0x1B gives digits 1 and B, so \x1B.
        out += kHex[byte >> 4];
        out += kHex[byte & 0xF];
      }
    }
  }
  return out;
}

std::string StatusRecord(const char* status, const std::string& source,
                         const std::string& destination, const std::string& reason,
                         bool nulFields) {
  // Four fields, each ended by a NUL, the reason's even when empty, so a reader can count by
  // fours. The NUL is added as a character, since the literal "\0" would append nothing.
  if (nulFields)
    return std::string(status) + '\0' + source + '\0' + destination + '\0' + reason + '\0';
  std::string line = std::string(status) + ' ' + EscapedName(source) + ' ' + EscapedName(destination);
  if (!reason.empty()) line += ": " + EscapedName(reason);
  return line + '\n';
}

ConversionResult ConvertOne(const Options& o, const WorkItem& item, SourceReadHook sourceRead) {
  // A copy, because the rule for an existing output can differ by item and the shared options must
  // stay as they are for the next one.
  FormatOptions convert = o.convert;
  convert.ifExists = ItemRule(item, convert.ifExists);
  return Convert(
      MakeConversionRequest(FormatRow(o.format), item.source, item.destination, convert, sourceRead));
}

}  // namespace pixmill::cli

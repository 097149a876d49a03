// pixmill-convert: argument parsing and planning, kept apart from main() so
// the tests can drive them directly.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "app/batch.h"
#include "app/output_formats.h"
#include "app/scheduler.h"
#include "engine/status.h"
#include "engine/target_file.h"

namespace pixmill::cli {

// The window's ten output formats.
using Format = TargetFormat;

// "jpg", "bmp", ... (also "jpeg" and "tiff"), in any letter case.
std::optional<Format> ParseFormat(const std::string& name);

// "replace", "skip" or "rename", as --if-exists takes them.
std::optional<ExistingOutput> ParseExistingOutput(const std::string& name);

struct Options {
  Format format = Format::Jpg;
  std::string outputDir = Declared(OptionId::Output).defaults.text;
  unsigned jobs = DeclaredDefault<unsigned>(OptionId::Jobs);  // 0: one per core
  // The options that are a conversion's (SetFormatOption): handed to the
  // format's row as they are.
  FormatOptions convert;
  bool recursive = false;      // -r: folder arguments with their sub-folders
  bool replaceSources = false;  // --replace-sources: an output may replace a source of the run
  bool quiet = false;          // no line for a converted file, no progress line
  bool nullSeparated = false;  // -0: the lists are NUL-separated
  bool nulFields = false;      // -Z: status fields end in NUL, names as they are
  bool showHelp = false;
  bool showVersion = false;
  std::vector<std::string> inputs;
  std::vector<std::string> fileLists;  // --files-from; "-" is standard input
};

struct ParseResult {
  std::optional<Options> options;
  std::string error;  // set when options is empty
};

ParseResult ParseArguments(const std::vector<std::string>& args);
std::string UsageText();

// Destination of one source: outputDir + name less its extension + the
// format's extension, named as the window names its outputs.
std::string DestinationFor(const std::string& source, const std::string& outputDir,
                           Format format);

// The most entries (empty ones too) and bytes a --files-from list may hold:
// a list is read into memory before the run starts, so an endless one
// (a device, a generator) must end in an error, not in the memory running out.
inline constexpr std::size_t kMostListEntries = std::size_t{1} << 22;
inline constexpr std::size_t kMostListBytes = std::size_t{1} << 28;

// Splits a list of paths as it is read, piece by piece: one a line (a CR
// before the line end is dropped, so lists written on Windows work; -0 keeps
// every byte), or NUL-separated. Empty entries are skipped. Stops at the
// first fault, before anything more is read: a NUL byte in a line list (the
// name would be cut there, and the list was surely meant for -0), an entry
// longer than any path can be, or a list past kMostListEntries or
// kMostListBytes.
class FileListSplitter {
 public:
  FileListSplitter(bool nullSeparated, std::vector<std::string>& paths);
  // False once the list is faulty; Problem() then says why, and where.
  bool Add(const char* data, std::size_t size);
  // Takes the last entry when the list does not end in a separator.
  bool Finish();
  const std::string& Problem() const { return problem_; }

 private:
  bool EndEntry();
  bool Fail(const std::string& what);
  std::string EntryWord() const;

  bool nullSeparated_;
  std::vector<std::string>& paths_;
  std::string entry_;
  std::size_t entryNumber_ = 1;  // of the entry being read, counting from 1
  std::size_t bytes_ = 0;
  std::string problem_;
};

// FileListSplitter over a whole list at once; false when it is faulty.
bool SplitFileList(const std::string& data, bool nullSeparated, std::vector<std::string>& paths);

// Appends the paths of every --files-from list to `paths`, in list order.
// Lists that cannot be read, or are faulty, are reported in `errors` and
// add no path.
void ReadFileLists(const Options& options, std::FILE* standardInput,
                   std::vector<std::string>& paths, std::vector<std::string>& errors);

// A name as a status line shows it: a control character is written as
// \n, \t, \r or \xHH and a backslash as \\, so that no name can break
// a line or forge one; every other byte, those of multi-byte characters
// included, as it is. Where the backslash separates folders (Windows, whose
// names hold no control characters either) it is left as it is.
std::string EscapedName(const std::string& name);

// One file's status record: "STATUS SOURCE DESTINATION\n" with the names
// escaped, and ": REASON" before the line end when there is a reason; or
// with `nulFields` the four fields (the reason empty when there is none)
// each followed by a NUL byte, the names byte for byte.
std::string StatusRecord(const char* status, const std::string& source,
                         const std::string& destination, const std::string& reason,
                         bool nulFields);

// The item converted through the format's writer with the options (and,
// for an item that keeps a source, a numbered name where the rule would
// replace); `sourceRead` is the scheduler's hook.
ConversionResult ConvertOne(const Options& options, const WorkItem& item, SourceReadHook sourceRead = {});

}  // namespace pixmill::cli

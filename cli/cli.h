// pixmill-convert: argument parsing and planning, kept apart from main() so
// the tests can drive them directly.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/batch_job.h"
#include "engine/status.h"

namespace pixmill::cli {

// The window's ten output formats.
using Format = TargetFormat;

// "jpg", "bmp", ... (also "jpeg" and "tiff"), in any letter case.
std::optional<Format> ParseFormat(const std::string& name);

struct Options {
  Format format = Format::Jpg;
  std::string outputDir = ".";
  unsigned jobs = 0;  // 0: one per core
  int quality = 75;
  int smoothing = 0;
  bool gray = false;
  bool optimize = true;
  bool plain = false;
  bool showHelp = false;
  bool showVersion = false;
  std::vector<std::string> inputs;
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

// Expands folders into their listed files (not sub-folders), in directory
// order; files are taken as given. Folders that cannot be read are
// reported in `errors`.
std::vector<std::string> ExpandInputs(const std::vector<std::string>& inputs,
                                      std::vector<std::string>& errors);

struct Task {
  std::string source;
  std::string destination;
};

// Tasks grouped by destination, groups in order of first appearance, each
// group's tasks in argument order: a group runs on one worker in order, so
// two sources for one destination never write at once and the later wins.
std::vector<std::vector<std::size_t>> GroupByDestination(const std::vector<Task>& tasks);

ConvertStatus ConvertOne(const Options& options, const Task& task);

}  // namespace pixmill::cli

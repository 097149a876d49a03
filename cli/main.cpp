// pixmill-convert: the engine's conversions for scripts and batch jobs.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <set>
#include <unordered_map>
#include <vector>

#include "app/version.h"
#include "cli/cli.h"
#include "cli/console_text.h"
#include "cli/own_console.h"
#include "cli/wildcards.h"
#include "engine/file_util.h"
#include "engine/image.h"
#include "engine/report.h"
#include "engine/temp_registry.h"
#include "platform/platform.h"

namespace {

using namespace pixmill;
using namespace pixmill::cli;

constexpr std::size_t kProgressThreshold = 4;

// The program's own standard error; the libraries' output is set aside.
std::FILE* ownErrors = stderr;

// Prints results in argument order as soon as every earlier one is known
// (quiet: only the failures), and keeps a progress line on a terminal's
// standard error. A converted file whose output a later file of the run
// replaced says so in its line, which therefore waits until every later
// file with its destination has ended. Only a run that replaces existing
// outputs (--if-exists replace) has such lines.
class Reporter {
 public:
  Reporter(const std::vector<WorkItem>& tasks, bool progress, bool quiet, bool nulFields,
           bool replacing)
      : tasks_(tasks), status_(tasks.size(), 0), reasons_(tasks.size()), writtenAs_(tasks.size()),
        laterWithDestination_(tasks.size()), progress_(progress), quiet_(quiet),
        nulFields_(nulFields), replacing_(replacing) {
    std::unordered_map<std::string, std::size_t> last;  // DestinationKey -> latest index so far
    for (std::size_t i = 0; i < tasks.size(); ++i) {
      const auto [found, first] = last.try_emplace(DestinationKey(tasks[i].destination), i);
      if (!first) laterWithDestination_[found->second] = i;
      found->second = i;
    }
  }

  // `reason`: the conversion's report line, said after the file's fields:
  // why it failed, or notes on what converted ("first of 3 frames").
  // `writtenAs`: where the output went when not to the destination asked for.
  void Done(std::size_t index, ConvertStatus status, std::string reason, std::string writtenAs) {
    std::lock_guard lock(mutex_);
    // Once an end request removed the live files, nothing more is said:
    // what fails from then on fails for that reason only.
    if (ProcessIsEnding()) return;
    status_[index] = status;
    reasons_[index] = status == Skipped ? "the output exists" : std::move(reason);
    writtenAs_[index] = std::move(writtenAs);
    if (status != Converted) ReportStoreFailure();
    ++finished_;
    if (progress_) std::fputs("\r\033[K", ownErrors);
    while (nextToPrint_ < tasks_.size() && status_[nextToPrint_] != 0) {
      if (!NoteReplacement(nextToPrint_)) break;  // a later file may still replace its output
      const WorkItem& t = tasks_[nextToPrint_];
      if (!quiet_ || Failed(status_[nextToPrint_])) {
        const std::string& written = writtenAs_[nextToPrint_];
        const std::string record =
            StatusRecord(StatusName(status_[nextToPrint_]), t.source,
                         written.empty() ? t.destination : written, reasons_[nextToPrint_], nulFields_);
        WriteText(stdout, record);
        reasons_[nextToPrint_].clear();
        writtenAs_[nextToPrint_].clear();
      }
      ++nextToPrint_;
    }
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) StatusLinesFailed();
    if (progress_ && finished_ < tasks_.size())
      std::fprintf(ownErrors, "[%zu/%zu] converting...", finished_, tasks_.size());
    std::fflush(ownErrors);
  }

  // For a converted file: false while a later file with its destination
  // has not ended; else its reason notes the last of them that converted,
  // whose output is the one that stays. An output under another name (a
  // source kept at the destination) replaced nothing and was replaced by
  // nothing.
  bool NoteReplacement(std::size_t index) {
    if (!replacing_ || status_[index] != Converted || !writtenAs_[index].empty()) return true;
    std::optional<std::size_t> replacer;
    for (std::size_t j = laterWithDestination_[index]; j != 0; j = laterWithDestination_[j]) {
      if (status_[j] == 0) return false;
      if (status_[j] == Converted && writtenAs_[j].empty()) replacer = j;
    }
    if (replacer) {
      std::string& reason = reasons_[index];
      reason = "replaced by " + tasks_[*replacer].source + (reason.empty() ? "" : "; " + reason);
    }
    return true;
  }

  // A reader that went away ends the run as it ends other programs in a
  // pipeline, without leaving files; any other failure (a full disk, a
  // closed output) makes the run fail.
  void StatusLinesFailed() {
    if (errno == EPIPE) EndAfterBrokenPipe();
    if (!linesLost_) linesLost_ = std::strerror(errno);
  }

  // At the end: false, said on standard error, when status lines were lost.
  bool LinesDelivered() {
    std::lock_guard lock(mutex_);
    if (!linesLost_ && (std::fflush(stdout) != 0 || std::ferror(stdout))) StatusLinesFailed();
    if (linesLost_)
      std::fprintf(ownErrors, "pixmill-convert: cannot write the status lines: %s\n", linesLost_->c_str());
    return !linesLost_;
  }

  // The loader says only SourceUnreadable when the scratch space is the
  // problem; the folder is named once.
  void ReportStoreFailure() {
    const auto failure = TakeStoreFailure();
    if (!failure || storeFailureReported_) return;
    storeFailureReported_ = true;
    WriteText(ownErrors, "pixmill-convert: cannot make pixel stores in the temporary folder '" + failure->folder +
                             "': " + failure->reason + "\n");
  }

  // Skipped is no failure: the run did what it was asked.
  static bool Failed(std::int32_t status) { return status != Converted && status != Skipped; }

  bool NoneFailed() const {
    for (auto s : status_)
      if (Failed(s)) return false;
    return true;
  }

 private:
  const std::vector<WorkItem>& tasks_;
  std::vector<std::int32_t> status_;
  std::vector<std::string> reasons_;  // of the files not printed yet
  std::vector<std::string> writtenAs_;
  // The next file with the same destination, 0 for none (no file comes
  // after itself, so 0 is free).
  std::vector<std::size_t> laterWithDestination_;
  bool progress_;
  bool quiet_;
  bool nulFields_;
  bool replacing_;
  std::mutex mutex_;
  std::size_t finished_ = 0;
  std::size_t nextToPrint_ = 0;
  std::optional<std::string> linesLost_;
  bool storeFailureReported_ = false;
};

int Run(const Options& options) {
  std::vector<std::string> errors;
#ifdef _WIN32
  // No shell there expands "*.jpg" for the program.
  std::vector<std::string> inputs = ExpandWildcards(options.inputs);
#else
  std::vector<std::string> inputs = options.inputs;
#endif
  ReadFileLists(options, stdin, inputs, errors);
  const auto files = ExpandInputs(inputs, options.recursive, errors);
  // A folder or list that cannot be read is a failure like a file that
  // cannot be read: reported, and the others are still converted.
  for (const auto& e : errors) WriteText(ownErrors, "pixmill-convert: " + e + "\n");
  const bool someUnread = !errors.empty();

  // Another run (a shard of the same job) may make it at the same moment.
  if (IsDirectory(options.outputDir) != 1 && !platform::MakeDirectory(options.outputDir) &&
      IsDirectory(options.outputDir) != 1) {
    WriteText(ownErrors, "pixmill-convert: cannot create output folder '" + options.outputDir + "'\n");
    return 1;
  }

  std::vector<WorkItem> tasks;
  std::set<std::string> subfolders;
  for (const auto& f : files) {
    const std::string folder = OutputFolderFor(options.outputDir, f.subfolder);
    tasks.push_back({static_cast<int>(tasks.size()), f.path,
                     DestinationFor(f.path, folder, options.format)});
    // A sub-folder that cannot be made shows as its files' WriteFailed lines.
    if (subfolders.insert(f.subfolder).second && !MakeOutputSubfolder(options.outputDir, f.subfolder))
      WriteText(ownErrors, "pixmill-convert: cannot create output folder '" + folder +
                               "': " + platform::LastErrorText() + "\n");
  }
  if (tasks.empty()) {
    if (!options.quiet) std::fprintf(ownErrors, "pixmill-convert: no image files found\n");
    return someUnread ? 1 : 0;
  }

  // A folder moved or replaced during the run fails its remaining files
  // instead of taking them somewhere else.
  std::vector<std::string> subfolderOf;
  for (const auto& f : files) subfolderOf.push_back(f.subfolder);
  FolderHolds holds(options.outputDir, std::move(subfolderOf));

  Reporter reporter(
      tasks, !options.quiet && platform::IsTerminal(ownErrors) && tasks.size() >= kProgressThreshold,
      options.quiet, options.nulFields, options.convert.ifExists == ExistingOutput::Replace);
  FixedWorkSource source(tasks);
  SchedulerHooks hooks;
  hooks.convert = [&](const WorkItem& item, SourceReadHook sourceRead) {
    holds.Starting(item.index);
    ConversionResult converted = ConvertOne(options, item, sourceRead);
    // Handed on to `finished` as the thread's own report (scheduler.h).
    ResumeReport(std::move(converted.report));
    return converted.status;
  };
  // The conversion's report is the thread's own here (scheduler.h).
  hooks.finished = [&](const WorkItem& item, ConvertStatus status) {
    holds.Ended(item.index);
    ConversionReport report = TakeReport();
    NoteKeptSource(item, report);
    reporter.Done(static_cast<std::size_t>(item.index), status, ReportLine(report),
                  std::move(report.writtenAs));
  };
  RunScheduled(source, hooks, options.jobs,
               options.replaceSources ? SourceOutputs::Replace : SourceOutputs::Keep);
  const bool delivered = reporter.LinesDelivered();
  return reporter.NoneFailed() && !someUnread && delivered ? 0 : 1;
}

std::string HelpText() { return UsageText() + WindowsHelpNote(); }

}  // namespace

int main(int argc, char** argv) {
  // A double click from the file browser: the usage, kept on screen.
  if (argc <= 1 && HasConsoleOfItsOwn()) {
    WriteText(stdout, HelpText());
    WaitForKeyToClose();
    return 0;
  }
  GuardTemporaryFiles();
  ownErrors = platform::SetLibraryOutputAside();
  const std::vector<std::string> args = ProgramArguments(argc, argv);
  const ParseResult parsed = ParseArguments(args);
  if (!parsed.options) {
    WriteText(ownErrors, "pixmill-convert: " + parsed.error + "\n\n" + UsageText());
    return 2;
  }
  if (parsed.options->showHelp) {
    WriteText(stdout, HelpText());
    return 0;
  }
  if (parsed.options->showVersion) {
    std::puts("pixmill-convert " PIXMILL_VERSION);
    return 0;
  }
  return Run(*parsed.options);
}

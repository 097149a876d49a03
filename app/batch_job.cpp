#include "app/batch_job.h"

#include <algorithm>
#include <list>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "app/folder_listing.h"
#include "app/scheduler.h"
#include "app/window_description.h"
#include "engine/file_util.h"
#include "engine/target_file.h"
#include "platform/platform.h"

namespace pixmill {

std::atomic<int> CurrentItemIndex{0};

namespace {

// The JPEG job reads the count once, so items added during the run wait
// for the next one.
// The folder an item's output goes into.
using FolderOfSource = std::function<std::string(const std::string& source)>;

class CountedItems : public WorkSource {
 public:
  CountedItems(JobHost& host, int count, std::string extension, FolderOfSource folder)
      : host_(host), count_(count), extension_(std::move(extension)), folder_(std::move(folder)) {}

  std::optional<WorkItem> Take() override {
    if (next_ >= count_) return std::nullopt;
    const int index = next_++;
    std::string source = host_.ItemText(index);
    std::string destination = MakeOutputPath(source, extension_, folder_(source));
    return WorkItem{index, std::move(source), std::move(destination)};
  }
  std::size_t Waiting() override {
    return next_ < count_ ? static_cast<std::size_t>(count_ - next_) : 0;
  }

 private:
  JobHost& host_;
  const int count_;
  const std::string extension_;
  const FolderOfSource folder_;
  int next_ = 0;
};

// The other jobs walk the shared cursor to the first empty item, so files
// appended while they run are converted in the same run.
class WalkedItems : public WorkSource {
 public:
  WalkedItems(JobHost& host, std::string extension, FolderOfSource folder)
      : host_(host), extension_(std::move(extension)), folder_(std::move(folder)) {}

  std::optional<WorkItem> Take() override {
    const int index = CurrentItemIndex;
    std::string source = host_.ItemText(index);
    if (source.empty()) return std::nullopt;
    ++CurrentItemIndex;
    std::string destination = MakeOutputPath(source, extension_, folder_(source));
    return WorkItem{index, std::move(source), std::move(destination)};
  }
  std::size_t Waiting() override {
    const int count = host_.ItemCount() - CurrentItemIndex;
    return count > 0 ? static_cast<std::size_t>(count) : 0;
  }

 private:
  JobHost& host_;
  const std::string extension_;
  const FolderOfSource folder_;
};

ConvertStatus AsStatus(int result) {
  switch (result) {
    case Converted:
    case Skipped:
    case SourceNotFound:
    case SourceUnreadable:
    case WriteFailed:
    case BadArgument: return static_cast<ConvertStatus>(result);
  }
  return BadArgument;
}

// Makes the levels of `folder` below `outputFolder` that are missing (a
// mirrored sub-folder); failures show up as failed conversions.
void EnsureSubfolders(const std::string& outputFolder, const std::string& folder) {
  for (std::size_t start : platform::CharacterStarts(folder)) {
    if (start < outputFolder.size() || !platform::IsSeparator(folder[start])) continue;
    EnsureOutputFolder(folder.substr(0, start + 1));
  }
}

// The mirrored sub-folders a run writes into, each held from its first file
// on, so a folder's new names reach the disk once as its hold goes, not once
// per file. At most kHeldSubfolders at once (the one least recently started
// in goes first), so a large tree keeps few handles open. Opened as each
// file would open its own, following links. Thread-safe.
class SubfolderHolds {
 public:
  void Starting(const std::string& folder) {
    std::unique_ptr<OutputFolderHold> released;
    {
      std::lock_guard lock(mutex_);
      const auto it = std::find_if(held_.begin(), held_.end(),
                                   [&](const Held& held) { return held.folder == folder; });
      if (it != held_.end()) {
        held_.splice(held_.begin(), held_, it);
        return;
      }
      held_.push_front({folder, std::make_unique<OutputFolderHold>(folder, /*followLink=*/true)});
      if (held_.size() > kHeldSubfolders) {
        released = std::move(held_.back().hold);
        held_.pop_back();
      }
    }
    // Outside the lock: letting go may wait for the disk.
    released.reset();
  }

 private:
  static constexpr std::size_t kHeldSubfolders = 32;
  struct Held {
    std::string folder;
    std::unique_ptr<OutputFolderHold> hold;
  };
  std::mutex mutex_;
  std::list<Held> held_;  // guarded by mutex_; the latest started in first
};

}  // namespace

Converter EngineConverter() {
  return [](const OutputFormat& row, const std::string& source, const std::string& destination,
            const FormatOptions& options) {
    return ConvertWithRow(row, source, destination, options);
  };
}

std::function<std::string(FolderUse)> FixedOutputFolder(std::string folder) {
  return [folder = std::move(folder)](FolderUse) { return folder; };
}

JobSetup DefaultJobSetup(std::vector<std::string> bases) {
  JobSetup setup;
  setup.outputFolder = [bases = std::move(bases)](FolderUse use) {
    return ChooseOutputFolder(bases, use);
  };
  setup.convert = EngineConverter();
  // Whether the browser starts is of no consequence to the run.
  setup.openFolder = [](const std::string& folder) { platform::OpenInFileBrowser(folder); };
  return setup;
}

void EnsureOutputFolder(const std::string& folder) {
  if (!FileExists(folder)) platform::MakeDirectory(folder);
}

void BatchJob(TargetFormat format, JobHost& host, const JobSetup& setup,
              const std::string& outputFolder, const RunPlan& plan) {
  const OutputFormat& row = FormatRow(format);
  const bool jpeg = format == TargetFormat::Jpg;
  auto progress = std::make_shared<RunProgress>();
  host.EnterBusy(progress);
  // The JPEG run reads its check boxes once; the other rows ignore them.
  FormatOptions options;
  ApplyRunOptions(plan.options, options);
  if (jpeg) {
    options.grayscale = !host.IsChecked(ControlId::ColourBox);
    options.optimize = host.IsChecked(ControlId::OptimizeBox);
  }
  EnsureOutputFolder(outputFolder);
  // Held for the whole run: a folder moved or replaced meanwhile fails the
  // files still to come instead of taking them somewhere else. Let go before
  // the window hears that the run ended, since a program may end as soon as
  // it does, and the holds are in the engine's static state.
  std::optional<OutputFolderHold> hold;
  hold.emplace(outputFolder, /*followLink=*/true);
  std::optional<SubfolderHolds> subfolderHolds;
  subfolderHolds.emplace();
  const FolderOfSource folderOf = [&](const std::string& source) {
    return MirroredOutputFolder(source, plan.mirroredRoot, outputFolder);
  };
  const std::string extension = OutputExtension(format, plan.options.lowerCaseExtension);
  std::unique_ptr<WorkSource> items;
  if (jpeg) {
    const int count = host.ItemCount();
    progress->FixTotal(count);
    items = std::make_unique<CountedItems>(host, count, extension, folderOf);
  } else {
    items = std::make_unique<WalkedItems>(host, extension, folderOf);
  }

  SchedulerHooks hooks;
  hooks.started = [&](const WorkItem& item) { progress->Started(item); };
  hooks.convert = [&](const WorkItem& item) {
    FormatOptions fileOptions = options;
    // A slider moved during the run applies to the files after it; the
    // quality is every lossy format's, the smoothing JPEG's alone.
    fileOptions.quality = host.Position(ControlId::QualitySlider);
    if (jpeg) fileOptions.smoothing = host.Position(ControlId::SmoothingSlider);
    fileOptions.ifExists = ItemRule(item, fileOptions.ifExists);
    if (!plan.mirroredRoot.empty()) {
      const std::string folder = FolderOfPath(item.destination);
      EnsureSubfolders(outputFolder, folder);
      if (folder != WithTrailingSeparator(outputFolder)) subfolderHolds->Starting(folder);
    }
    return AsStatus(setup.convert(row, item.source, item.destination, fileOptions));
  };
  // The conversion's report is the thread's own here (scheduler.h).
  hooks.finished = [&](const WorkItem& item, ConvertStatus status) {
    ConversionReport report = TakeReport();
    NoteKeptSource(item, report);
    const std::vector<int> replaced =
        progress->Finished(item, status, report.writtenAs, ReportsDamagedSource(report));
    host.MarkItem(item.index, status, report);
    for (int earlier : replaced) host.MarkItemReplaced(earlier, item.source);
  };
  hooks.stopped = [&] { return host.CancelRequested(); };
  RunScheduled(*items, hooks, setup.workers,
               MayReplaceSources(plan.options) ? SourceOutputs::Replace : SourceOutputs::Keep);
  subfolderHolds.reset();
  hold.reset();

  host.LeaveBusy();
  // Those a cancel left out: the JPEG run's fixed count, the others' list.
  const ProgressSnapshot ended = progress->Snapshot(host.ItemCount());
  const int notConverted = host.CancelRequested() ? std::max(0, ended.total - ended.done) : 0;
  host.ShowRunSummary({progress->Converted(), progress->Failed(), outputFolder, progress->Replaced(),
                       progress->Skipped(), progress->Damaged(), notConverted});
  if (setup.openFolder) setup.openFolder(outputFolder);
}

void StartConversion(JobHost& host, const JobSetup& setup) {
  RunPlan plan{host.ChosenRunOptions(), {}};
  if (MayReplaceSources(plan.options) && !host.Confirm(UiText(TextId::ReplaceSourcesQuestion), UiText(TextId::ReplaceSourcesCaption)))
    return;
  const std::string folder = RunOutputFolder(plan.options, setup.outputFolder, FolderUse::Create);
  if (plan.options.subfolders) {
    // 目录 names the scanned folder ("*" before any scan, which roots nothing).
    const std::string root = host.FolderText();
    if (!root.empty() && root != "*") plan.mirroredRoot = WithTrailingSeparator(root);
  }
  host.ShowOutputFolder(folder);
  CurrentItemIndex = 0;
  for (const OutputFormat& row : OutputFormats()) {
    if (!host.IsChecked(FormatRadio(row.id))) continue;
    // Closes the gap before the job's own EnterBusy, in which a second click
    // would start a second job on the same cursor.
    host.SetConvertEnabled(false);
    const TargetFormat format = row.id;
    std::thread([format, &host, setup, folder, plan] {
      BatchJob(format, host, setup, folder, plan);
    }).detach();
    return;
  }
}

}  // namespace pixmill

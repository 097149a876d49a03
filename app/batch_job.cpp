#include "app/batch_job.h"

#include <algorithm>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <utility>

#include "app/batch.h"
#include "app/folder_listing.h"
#include "app/scheduler.h"
#include "app/window_description.h"
#include "engine/file_util.h"
#include "engine/target_file.h"
#include "platform/platform.h"

namespace pixmill {

std::atomic<int> CurrentItemIndex{0};

namespace {

// Where an item's output goes: its sub-folder below the output folder (""
// for the output folder itself), said to the run's folder holds as the item
// is taken, and its destination.
class ItemPlaces {
 public:
  ItemPlaces(std::string outputFolder, std::string extension, std::string mirroredRoot,
             FolderHolds& holds)
      : outputFolder_(std::move(outputFolder)), extension_(std::move(extension)),
        mirroredRoot_(std::move(mirroredRoot)), holds_(holds) {}

  std::string Subfolder(const std::string& source) const {
    return MirroredSubfolder(source, mirroredRoot_);
  }
  WorkItem Item(int index, std::string source) const {
    const std::string subfolder = Subfolder(source);
    holds_.Expect(index, subfolder);
    const std::string folder = WithTrailingSeparator(OutputFolderFor(outputFolder_, subfolder));
    std::string destination = MakeOutputPath(source, extension_, folder);
    return WorkItem{index, std::move(source), std::move(destination)};
  }

 private:
  const std::string outputFolder_;
  const std::string extension_;
  const std::string mirroredRoot_;
  FolderHolds& holds_;
};

// The JPEG job reads the count once, so items added during the run wait
// for the next one.
class CountedItems : public WorkSource {
 public:
  CountedItems(JobHost& host, int count, const ItemPlaces& places)
      : host_(host), count_(count), places_(places) {}

  std::optional<WorkItem> Take() override {
    if (next_ >= count_) return std::nullopt;
    const int index = next_++;
    return places_.Item(index, host_.ItemText(index));
  }
  std::size_t Waiting() override {
    return next_ < count_ ? static_cast<std::size_t>(count_ - next_) : 0;
  }

 private:
  JobHost& host_;
  const int count_;
  const ItemPlaces& places_;
  int next_ = 0;
};

// The other jobs walk the shared cursor to the first empty item, so files
// appended while they run are converted in the same run.
class WalkedItems : public WorkSource {
 public:
  WalkedItems(JobHost& host, const ItemPlaces& places) : host_(host), places_(places) {}

  std::optional<WorkItem> Take() override {
    const int index = CurrentItemIndex;
    std::string source = host_.ItemText(index);
    if (source.empty()) return std::nullopt;
    ++CurrentItemIndex;
    return places_.Item(index, std::move(source));
  }
  std::size_t Waiting() override {
    const int count = host_.ItemCount() - CurrentItemIndex;
    return count > 0 ? static_cast<std::size_t>(count) : 0;
  }

 private:
  JobHost& host_;
  const ItemPlaces& places_;
};

}  // namespace

Converter EngineConverter() {
  return [](const ConversionRequest& request) { return Convert(request); };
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
  // The output folder is held for the whole run, and each sub-folder below
  // it from its first file to its last, as pixmill-convert holds them: a
  // folder moved or replaced meanwhile, or a link below the output folder,
  // fails its files instead of taking them somewhere else. Let go before
  // the window hears that the run ended, since a program may end as soon as
  // it does, and the holds are in the engine's static state.
  std::optional<FolderHolds> holds;
  holds.emplace(outputFolder);
  const ItemPlaces places(outputFolder, row.extension, plan.mirroredRoot, *holds);
  // The items listed now, so that each sub-folder is let go once, after its
  // last file; items appended during the run are said as they are taken.
  const int listed = host.ItemCount();
  for (int index = jpeg ? 0 : CurrentItemIndex.load(); index < listed; ++index)
    holds->Expect(index, places.Subfolder(host.ItemText(index)));
  std::unique_ptr<WorkSource> items;
  if (jpeg) {
    progress->FixTotal(listed);
    items = std::make_unique<CountedItems>(host, listed, places);
  } else {
    items = std::make_unique<WalkedItems>(host, places);
  }
  // A sub-folder that cannot be made, or is a link, fails its files.
  std::mutex madeMutex;
  std::set<std::string> made;  // guarded by madeMutex

  SchedulerHooks hooks;
  hooks.started = [&](const WorkItem& item) { progress->Started(item); };
  hooks.convert = [&](const WorkItem& item, SourceReadHook sourceRead) {
    FormatOptions fileOptions = options;
    // A slider moved during the run applies to the files after it; the
    // quality is every lossy format's, the smoothing JPEG's alone.
    fileOptions.quality = host.Position(ControlId::QualitySlider);
    if (jpeg) fileOptions.smoothing = host.Position(ControlId::SmoothingSlider);
    fileOptions.ifExists = ItemRule(item, fileOptions.ifExists);
    if (const std::string subfolder = places.Subfolder(item.source); !subfolder.empty()) {
      std::lock_guard lock(madeMutex);
      if (made.insert(subfolder).second) MakeOutputSubfolder(outputFolder, subfolder);
    }
    holds->Starting(item.index);
    ConversionResult result = setup.convert(
        MakeConversionRequest(row, item.source, item.destination, fileOptions, sourceRead));
    // Handed on to `finished` as the thread's own report (scheduler.h).
    ResumeReport(std::move(result.report));
    return result.status;
  };
  // The conversion's report is the thread's own here (scheduler.h).
  hooks.finished = [&](const WorkItem& item, ConvertStatus status) {
    holds->Ended(item.index);
    ConversionReport report = TakeReport();
    NoteKeptSource(item, report);
    const std::vector<int> replaced =
        progress->Finished(item, status, report.writtenAs, ReportsDamagedSource(report));
    host.MarkItem(item.index, status, report);
    for (int earlier : replaced) host.MarkItemReplaced(earlier, item.source);
  };
  RunScheduled(*items, hooks, setup.workers,
               MayReplaceSources(plan.options) ? SourceOutputs::Replace : SourceOutputs::Keep);
  holds.reset();

  host.LeaveBusy();
  host.ShowRunSummary({progress->Converted(), progress->Failed(), outputFolder,
                       progress->Replaced(), progress->Skipped(), progress->Damaged()});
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

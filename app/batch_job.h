// The batch conversion job behind the button 格式转换: it walks the file
// list and converts every item into the chosen format on all cores, through
// the scheduler that pixmill-convert uses too.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/control_id.h"
#include "app/output_folder.h"
#include "app/output_formats.h"
#include "app/output_naming.h"
#include "app/run_options.h"
#include "app/run_progress.h"
#include "engine/report.h"
#include "engine/status.h"

namespace pixmill {

// Everything the job and the file selection do to the window. The job calls
// it from its own threads, so a window's implementation runs each call on
// its UI thread; the file-selection part is only called on the UI thread.
// No call may make the UI thread wait for a job thread.
class JobHost {
 public:
  virtual ~JobHost() = default;

  // 文件列表: item paths are the file system's bytes.
  virtual int ItemCount() = 0;
  virtual std::string ItemText(int index) = 0;  // empty when out of range
  // The window's option controls: a radio button's or check box's mark, a
  // slider's position. Never waits for the UI thread.
  virtual bool IsChecked(ControlId id) = 0;
  virtual int Position(ControlId id) = 0;
  virtual void SetConvertEnabled(bool enabled) = 0;  // 格式转换
  // Disables 查找文件 and 格式转换, takes the marks of an earlier run off
  // the items, then shows 外形框1 with the run's progress, which the window
  // reads from its UI thread on a timer (about ten times a second) until
  // LeaveBusy. The window may keep `progress` as long as it likes.
  virtual void EnterBusy(std::shared_ptr<const RunProgress> progress) = 0;
  // Enables 查找文件, 格式转换 and the window, then hides 外形框1.
  virtual void LeaveBusy() = 0;
  // The result of item `index`, called on a worker as each file ends: a
  // mark (icon, colour, tooltip from FailureTooltipText with the cause the
  // conversion reported) that never changes the item's text. Must return
  // without waiting for the UI thread.
  virtual void MarkItem(int index, ConvertStatus status, const ConversionReport& report) = 0;
  // Item `index` had converted, but a later item of the run wrote the same
  // output file: its own mark, the tooltip ReplacedBy and the later
  // source's file name. Called like MarkItem, after the later item's.
  virtual void MarkItemReplaced(int index, const std::string& laterSource) = 0;
  // After LeaveBusy: the line that says what the run did and where.
  virtual void ShowRunSummary(const RunSummary& summary) = 0;
  // The folder runs write into (the convert button's tooltip).
  virtual void ShowOutputFolder(const std::string& folder) = 0;

  // File selection. Appends the paths not listed yet, in order, in one
  // update of the list.
  virtual void AppendItems(const std::vector<std::string>& paths) = 0;
  void AppendItem(const std::string& path) { AppendItems({path}); }
  virtual void ClearItems() = 0;
  virtual std::string FolderText() = 0;  // 目录
  virtual void SetFolderText(const std::string& text) = 0;
  // The open-file dialog 通用对话框1; nothing when cancelled.
  virtual std::optional<std::string> ChooseSourceFile() = 0;
  // The folder browser; the empty text when cancelled.
  virtual std::string ChooseFolder(const std::string& title, const std::string& initial) = 0;
  virtual void ShowMessage(const std::string& text, const std::string& caption) = 0;
  // A message box with OK and Cancel; true for OK. A host that cannot ask
  // answers Cancel.
  virtual bool Confirm(const std::string& /*text*/, const std::string& /*caption*/) { return false; }

  // The options of the dialog 选项 as they are now; UI thread. A host
  // without the dialog runs with the defaults.
  virtual RunOptions ChosenRunOptions() { return {}; }
};

// Converts one file: the engine (Convert), or a recorder in tests. Called
// from several workers at once.
using Converter = std::function<ConversionResult(const ConversionRequest& request)>;

Converter EngineConverter();

// How jobs find their folder, convert and finish.
struct JobSetup {
  // The folder a run writes into, ending in a separator.
  std::function<std::string(FolderUse use)> outputFolder;
  Converter convert;
  std::function<void(const std::string& folder)> openFolder;
  unsigned workers = 0;  // at most this many files at once; 0: one per core
};

// A JobSetup folder that is always `folder`.
std::function<std::string(FolderUse)> FixedOutputFolder(std::string folder);

// 保存文件 chosen from `bases` (see OutputFolderBases), the engine, and the
// system's file browser.
JobSetup DefaultJobSetup(std::vector<std::string> bases);

// The list-walking jobs' cursor; also reset by the folder scan.
extern std::atomic<int> CurrentItemIndex;

// Creates the folder (one level) when nothing is there; failures are left to
// show up as failed conversions.
void EnsureOutputFolder(const std::string& folder);

// What a run takes from the options dialog, read once as it starts.
struct RunPlan {
  RunOptions options;
  // The folder the scan listed with its sub-folders (ending in a separator):
  // a source below it is written into the same sub-folder below the output
  // folder. Empty: every output goes straight into the output folder.
  std::string mirroredRoot;
};

// The job body of one format, run on the calling thread (and the workers it
// starts), writing into `outputFolder`.
void BatchJob(TargetFormat format, JobHost& host, const JobSetup& setup,
              const std::string& outputFolder, const RunPlan& plan = {});

// Handler of 格式转换 (UI thread): reads the run options, asks before a run
// that may replace its sources (nothing starts on Cancel), chooses the
// output folder (the picked one, or 保存文件), starts the job of the checked
// format on a detached thread and returns at once. `host` must outlive the
// job.
void StartConversion(JobHost& host, const JobSetup& setup);

}  // namespace pixmill

// The window without a toolkit: what both front ends (Qt and Win32) show
// and what their input does. It is the job's host, once for both: the
// list's items and their marks, the summary line, the option controls'
// state, which controls are enabled, the dialogs' folders, the settings
// and the busy state. A front end draws what the model tells it changed
// and forwards the user's input to it.
#pragma once

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "app/batch_job.h"
#include "app/item_list.h"
#include "app/report_text.h"
#include "app/window_description.h"
#include "app/window_settings.h"

namespace pixmill {

// The mark beside a list item.
// NotConverted: a cancelled run ended before the item's file started.
enum class ItemMark { None, Converted, Damaged, Failed, Replaced, Skipped, NotConverted };

struct ListedItem {
  std::string path;  // the file system's bytes
  std::optional<ConvertStatus> status;  // nothing before its file ended in a run
  ItemMark mark = ItemMark::None;
  TooltipParts tooltip;  // empty with the mark None
};

// The summary line: the listed count, the run's counts or the greeting,
// and after a run the folder it wrote into.
struct SummaryLine {
  std::string counts;  // UTF-8
  std::string folder;  // path bytes; empty but after a run
};

// The list's context menu as it opens over `row` (-1: no item).
enum class ListMenuEntry { None, RemoveSelected, ClearList, OpenItemFolder, Options };
struct ListMenu {
  bool removeSelected = false;
  bool clearList = false;
  bool openItemFolder = false;
};

// What the model needs of its front end: the way to its UI thread and the
// news of what changed, which the model sends on the UI thread.
class WindowView {
 public:
  virtual ~WindowView() = default;
  // Runs `work` on the UI thread and returns when it has run (at once when
  // called there).
  virtual void RunOnUiThread(const std::function<void()>& work) = 0;
  // Runs `work` on the UI thread later; never waits.
  virtual void PostToUiThread(std::function<void()> work) = 0;

  // The list: `added` at its end; the rows removed, highest first; all.
  virtual void ItemsAppended(std::span<const std::string> added) = 0;
  virtual void ItemsRemoved(const std::vector<int>& rowsHighestFirst) = 0;
  virtual void ItemsCleared() = 0;
  // The marks of `rows` (in any order) changed.
  virtual void MarksChanged(const std::vector<int>& rows) = 0;
  // A control's enabling, mark, position or text (SummaryLine: the line,
  // ConvertButton: its tooltip too; Window: the window's enabling).
  virtual void ControlChanged(ControlId id) = 0;
  // The busy panel shows or hides; while shown, the view reads Progress()
  // every kProgressIntervalMs.
  virtual void BusyChanged() = 0;
};

class WindowModel : public JobHost {
 public:
  // `services` with every dialog filled in (the front end's defaults where
  // the caller left one empty). The view is told nothing before Start.
  WindowModel(WindowServices services, WindowView& view);
  // Once the view has its controls: reads the settings file and tells the
  // view of every control.
  void Start();

  // JobHost; callable from any thread.
  int ItemCount() override;
  std::string ItemText(int index) override;
  bool IsChecked(ControlId id) override;
  int Position(ControlId id) override;
  void SetConvertEnabled(bool enabled) override;
  void EnterBusy(std::shared_ptr<const RunProgress> progress) override;
  void LeaveBusy() override;
  void MarkItem(int index, ConvertStatus status, const ConversionReport& report) override;
  void MarkItemReplaced(int index, const std::string& laterSource) override;
  void ShowRunSummary(const RunSummary& summary) override;
  void ShowOutputFolder(const std::string& folder) override;
  void AppendItems(const std::vector<std::string>& paths) override;
  void ClearItems() override;
  std::string FolderText() override;
  void SetFolderText(const std::string& text) override;
  std::optional<std::string> ChooseSourceFile() override;
  std::string ChooseFolder(const std::string& title, const std::string& initial) override;
  void ShowMessage(const std::string& text, const std::string& caption) override;
  bool Confirm(const std::string& text, const std::string& caption) override;
  RunOptions ChosenRunOptions() override;
  bool CancelRequested() override { return cancelRequested_; }
  void ShowScanNote(const std::string& text) override;

  bool IsFormatChecked(TargetFormat format) { return IsChecked(FormatRadio(format)); }

  // What the view draws; UI thread.
  const std::vector<ListedItem>& Items() const { return items_; }
  bool IsEnabled(ControlId id) const;
  bool IsBusy() const { return busy_; }
  // A label's text (UTF-8) that follows the state: the slider labels.
  std::optional<std::string> LabelText(ControlId id) const;
  const SummaryLine& Summary() const { return summary_; }
  const std::string& OutputFolder() const { return outputFolder_; }
  // The run's progress against the list; nothing before the first run.
  std::optional<ProgressSnapshot> Progress() const;
  ListMenu ListMenuAt(int row, bool anySelected) const;

  // The user's input; UI thread.
  void Click(ControlId id);  // a push button or a radio button
  void SetChecked(ControlId id, bool checked);
  void SetPosition(ControlId id, int position);  // a slider moved
  void FolderTyped(const std::string& text);     // 目录 edited
  void Drop(const std::vector<std::string>& paths);
  void AddStartPaths(const std::vector<std::string>& arguments);
  void RemoveItems(const std::vector<int>& rows);  // the selected rows: menu, Delete
  void ClearList();
  // 取消 and Esc: the running job stops taking files; nothing without a run.
  void CancelRun();
  void OpenItemFolder(int row);
  void ChooseListMenuEntry(ListMenuEntry entry, int row, const std::vector<int>& selected);
  void SetRunOptions(const RunOptions& options);  // the options dialog's 确定
  // The close button and the system's close: the settings are kept, then
  // the process ends.
  void EndRequested();

  // The settings as they are now, and the same put back. UI thread.
  WindowSettings CurrentSettings() const;
  void ApplySettings(const WindowSettings& settings);
  // Writes CurrentSettings to the settings file, if there is one.
  void SaveSettingsFile();

  const WindowServices& Services() const { return services_; }

 private:
  void ApplyResults();
  void MarkLeftOut();
  void ListChanged();
  void SetEnabled(ControlId id, bool enabled);
  void ChooseFormat(TargetFormat format);
  void StartConversion();
  static std::size_t Slot(ControlId id) { return static_cast<std::size_t>(id); }

  WindowServices services_;
  WindowView& view_;
  // What the job reads from its workers: the list and the option controls
  // (a check's mark as 0 or 1, a slider's position), by ControlId.
  ItemList jobItems_;
  std::array<std::atomic<int>, kControlIdCount> values_{};
  // The rest is the UI thread's.
  std::vector<ListedItem> items_;
  std::array<bool, kControlIdCount> disabled_{};
  bool busy_ = false;  // between EnterBusy and LeaveBusy
  std::atomic<bool> cancelRequested_{false};  // of the running job; reset as the next one starts
  std::string fileFolder_;  // where the open-file dialog was last
  std::string scanFolder_;  // the folder last chosen in the folder browser
  std::string folderText_ = "*";  // 目录, as path bytes
  RunOptions runOptions_;  // what the next run and folder scan use
  SummaryLine summary_;
  std::string outputFolder_;
  std::shared_ptr<const RunProgress> progress_;  // of the running job, or the last one
};

// The tooltip of an item whose output a later item replaced.
TooltipParts ReplacedTooltip(const std::string& laterSource);

}  // namespace pixmill

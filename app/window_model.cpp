/*
 * Holds the state behind the window and turns user input and job callbacks into changes of it,
 * telling the view by control id or row what to draw again. Callbacks that change what is drawn go
 * through the view to the UI thread, while the option values are atomics that workers read
 * directly. The list is kept twice, in jobItems_ for the job and in items_ for the view, and both
 * must agree row for row. Results wait in jobItems_ until ApplyResults turns them into marks.
 * Start comes after construction, once the view has its controls; EnterBusy and LeaveBusy bracket
 * a run, and the user's removals are refused between them.
 */
#include "app/window_model.h"

#include <algorithm>

#include "app/file_selection.h"
#include "app/folder_listing.h"

namespace pixmill {

namespace {

// The label that shows a slider's position, its slider, and the option
// whose declared default the slider starts at.
struct SliderLabel {
  ControlId slider, label;
  OptionId option;
};
constexpr SliderLabel kSliderLabels[] = {
    {ControlId::QualitySlider, ControlId::QualityLabel, OptionId::Quality},
    {ControlId::SmoothingSlider, ControlId::SmoothingLabel, OptionId::Smoothing}};

std::optional<ControlId> LabelOfSlider(ControlId slider) {
  for (const SliderLabel& pair : kSliderLabels)
    if (pair.slider == slider) return pair.label;
  return std::nullopt;
}

// The quality group's controls that only JPEG takes.
constexpr ControlId kJpegOnlyControls[] = {
    ControlId::ColourBox,       ControlId::OptimizeBox,      ControlId::JpegHint,
    ControlId::SmoothingSlider, ControlId::SmoothingCaption, ControlId::SmoothingLabel};

// True for the kinds of control whose state lives in values_; the constructor gives other rows no
// starting value.
bool IsOption(const ControlRow& row) {
  return row.kind == ControlKind::Check || row.kind == ControlKind::Radio || row.kind == ControlKind::Slider;
}

// A check or radio starts as 1 or 0. A slider listed in kSliderLabels starts at its option's
// declared default, so window and settings share one number; another slider falls back to the
// value in its own row.
int InitialValue(const ControlRow& row) {
  if (row.kind != ControlKind::Slider) return row.initial.checked ? 1 : 0;
  for (const SliderLabel& pair : kSliderLabels)
    if (pair.slider == row.id) return DeclaredDefault<int>(pair.option);
  return row.initial.value;
}

// The order of the tests matters: a replaced item is reported with status Converted, so replacedBy
// has to be looked at before the status. The report is consulted only for an item that did
// convert.
ItemMark MarkOf(const ItemResult& result) {
  if (!result.replacedBy.empty()) return ItemMark::Replaced;
  if (result.status == ConvertStatus::Skipped) return ItemMark::Skipped;
  if (result.status != ConvertStatus::Converted) return ItemMark::Failed;
  return ReportsDamagedSource(result.report) ? ItemMark::Damaged : ItemMark::Converted;
}

// Returns the first format in table order whose radio is set, and Jpg when none is, so the caller
// gets a usable format in either case.
TargetFormat CheckedFormat(const std::function<bool(ControlId)>& isChecked) {
  for (const OutputFormat& row : OutputFormats())
    if (isChecked(FormatRadio(row.id))) return row.id;
  return TargetFormat::Jpg;
}

}  // namespace

TooltipParts ReplacedTooltip(const std::string& laterSource) {
  return {UiText(TextId::ReplacedBy), FileNamePart(laterSource), ""};
}

// Fills the option values without telling the view, which may not have its controls yet; Start
// announces them later.
WindowModel::WindowModel(WindowServices services, WindowView& view)
    : services_(std::move(services)), view_(view) {
  for (const ControlRow& row : WindowControls())
    if (IsOption(row)) values_[Slot(row.id)] = InitialValue(row);
  summary_.counts = ConvertLineText();
}

void WindowModel::Start() {
  if (!services_.settingsFile.empty()) ApplySettings(LoadSettings(services_.settingsFile));
  // Worked out after the settings are applied, because the folder depends on runOptions_, which
  // ApplySettings replaces.
  outputFolder_ = RunOutputFolder(runOptions_, services_.job.outputFolder, FolderUse::Probe);
  // Announces each control whether or not it changed: values equal to the defaults caused no
  // notice in ApplySettings.
  for (const ControlRow& row : WindowControls()) view_.ControlChanged(row.id);
}

// --- settings

WindowSettings WindowModel::CurrentSettings() const {
  WindowSettings now;
  now.format = CheckedFormat([this](ControlId id) { return values_[Slot(id)] != 0; });
  now.quality = values_[Slot(ControlId::QualitySlider)];
  now.smoothing = values_[Slot(ControlId::SmoothingSlider)];
  now.colour = values_[Slot(ControlId::ColourBox)] != 0;
  now.optimize = values_[Slot(ControlId::OptimizeBox)] != 0;
  now.fileFolder = fileFolder_;
  now.scanFolder = scanFolder_;
  now.run = runOptions_;
  return now;
}

// Goes through the same setters as user input, so enabling and slider labels follow the values.
// The output folder is not recomputed here; Start does that afterwards.
void WindowModel::ApplySettings(const WindowSettings& settings) {
  ChooseFormat(settings.format);
  SetPosition(ControlId::QualitySlider, settings.quality);
  SetPosition(ControlId::SmoothingSlider, settings.smoothing);
  SetChecked(ControlId::ColourBox, settings.colour);
  SetChecked(ControlId::OptimizeBox, settings.optimize);
  fileFolder_ = settings.fileFolder;
  scanFolder_ = settings.scanFolder;
  runOptions_ = settings.run;
}

void WindowModel::SaveSettingsFile() {
  if (!services_.settingsFile.empty()) SaveSettings(services_.settingsFile, CurrentSettings());
}

void WindowModel::EndRequested() {
  // Saved first, since nothing after endProcess can be relied on to run.
  SaveSettingsFile();
  if (services_.endProcess) services_.endProcess();
}

// --- the option controls and their enabling

bool WindowModel::IsChecked(ControlId id) { return values_[Slot(id)] != 0; }

int WindowModel::Position(ControlId id) { return values_[Slot(id)]; }

bool WindowModel::IsEnabled(ControlId id) const { return !disabled_[Slot(id)]; }

// disabled_ stores the opposite of enabled, so its zero-filled start means every control is
// enabled. A call that changes nothing sends no notice. UI thread only, as disabled_ is not
// atomic.
void WindowModel::SetEnabled(ControlId id, bool enabled) {
  if (disabled_[Slot(id)] == !enabled) return;
  disabled_[Slot(id)] = !enabled;
  view_.ControlChanged(id);
}

// Builds the text from the slider's current value, so a position of 75 gives "75 度"; nullopt means
// the label's text does not follow the state.
std::optional<std::string> WindowModel::LabelText(ControlId id) const {
  for (const SliderLabel& pair : kSliderLabels)
    if (pair.label == id) return DegreeLabelText(values_[Slot(pair.slider)]);
  return std::nullopt;
}

void WindowModel::SetChecked(ControlId id, bool checked) {
  if (const std::optional<TargetFormat> format = RadioFormat(id)) {
    // Unchecking a radio is ignored: it is cleared when another format is chosen, so input here
    // cannot leave the group without a mark.
    if (checked) ChooseFormat(*format);
    return;
  }
  // exchange hands back the old value, so the view hears only of a real change and a toolkit that
  // echoes the new state back causes no loop.
  if (values_[Slot(id)].exchange(checked ? 1 : 0) != (checked ? 1 : 0)) view_.ControlChanged(id);
}

// One format at a time. The quality group is for the lossy formats: all of
// it for JPEG, the quality slider alone for WebP, AVIF and JPEG XL.
void WindowModel::ChooseFormat(TargetFormat format) {
  for (const OutputFormat& row : OutputFormats()) {
    const ControlId radio = FormatRadio(row.id);
    if (radio == ControlId::Window) continue;  // not offered in the window
    const int checked = row.id == format ? 1 : 0;
    // Going from Jpg to Png notifies two radios, the one cleared and the one set; the others keep
    // their 0 and stay silent.
    if (values_[Slot(radio)].exchange(checked) != checked) view_.ControlChanged(radio);
  }
  const bool jpeg = format == TargetFormat::Jpg;
  SetEnabled(ControlId::QualityGroup, jpeg || TakesQuality(format));
  for (const ControlId jpegOnly : kJpegOnlyControls) SetEnabled(jpegOnly, jpeg);
}

// The position is stored as given, without a range check. A slider's label is announced along with
// it, because its text is derived from the slider's value.
void WindowModel::SetPosition(ControlId id, int position) {
  if (values_[Slot(id)].exchange(position) == position) return;
  view_.ControlChanged(id);
  if (const std::optional<ControlId> label = LabelOfSlider(id)) view_.ControlChanged(*label);
}

void WindowModel::Click(ControlId id) {
  if (const std::optional<TargetFormat> format = RadioFormat(id)) return ChooseFormat(*format);
  switch (id) {
    case ControlId::ConvertButton: return StartConversion();
    case ControlId::AddFileButton: return AddSingleFile(*this);
    case ControlId::ScanFolderButton: return ScanFolder(*this);
    case ControlId::CloseButton: return EndRequested();
    // Check boxes and sliders do not act through Click; their changes come in by SetChecked and
    // SetPosition.
    default: return;
  }
}

void WindowModel::StartConversion() {
  SaveSettingsFile();
  // The qualifier is needed: inside the class the plain name finds this member, which takes no
  // arguments, instead of the free function.
  pixmill::StartConversion(*this, services_.job);
}

void WindowModel::SetConvertEnabled(bool enabled) {
  view_.RunOnUiThread([this, enabled] { SetEnabled(ControlId::ConvertButton, enabled); });
}

// --- busy state and results

void WindowModel::EnterBusy(std::shared_ptr<const RunProgress> progress) {
  // Capturing the parameter by reference is sound only because RunOnUiThread returns after the
  // work has run; a posted call would need its own copy.
  view_.RunOnUiThread([this, &progress] {
    busy_ = true;
    SetEnabled(ControlId::ScanFolderButton, false);
    SetEnabled(ControlId::ConvertButton, false);
    std::vector<int> rows;
    for (ListedItem& item : items_) {
      // The size before the push is the row's own number, so three items give 0, 1, 2.
      rows.push_back(static_cast<int>(rows.size()));
      // Only the path survives; status, mark and tooltip of an earlier run are wiped.
      item = ListedItem{std::move(item.path), {}, ItemMark::None, {}};
    }
    view_.MarksChanged(rows);
    // Set before BusyChanged, since the view starts reading Progress() when the panel shows.
    progress_ = std::move(progress);
    view_.BusyChanged();
  });
}

void WindowModel::LeaveBusy() {
  view_.RunOnUiThread([this] {
    // Takes in results whose posted call has not run yet, so the marks are complete before the
    // window leaves the busy state. That late call then finds nothing and returns.
    ApplyResults();
    busy_ = false;
    SetEnabled(ControlId::ScanFolderButton, true);
    SetEnabled(ControlId::ConvertButton, true);
    view_.ControlChanged(ControlId::Window);
    view_.BusyChanged();
  });
}

// Counts against the list's present length. progress_ is kept after a run, so the last one's
// figures stay readable until the next EnterBusy.
std::optional<ProgressSnapshot> WindowModel::Progress() const {
  if (!progress_) return std::nullopt;
  return progress_->Snapshot(static_cast<int>(items_.size()));
}

void WindowModel::MarkItem(int index, ConvertStatus status, const ConversionReport& report) {
  // Posted once for all results waiting, never waited for: the worker goes
  // on with its next file, and the list is redrawn in batches.
  if (jobItems_.AddResult({index, status, report, {}})) view_.PostToUiThread([this] { ApplyResults(); });
}

// Queued like an ordinary result, with an empty report; the non-empty laterSource is what makes
// MarkOf and the tooltip treat it as replaced.
void WindowModel::MarkItemReplaced(int index, const std::string& laterSource) {
  if (jobItems_.AddResult({index, Converted, ConversionReport(), laterSource}))
    view_.PostToUiThread([this] { ApplyResults(); });
}

void WindowModel::ApplyResults() {
  const std::vector<ItemResult> results = jobItems_.TakeResults();
  if (results.empty()) return;
  std::vector<int> rows;
  for (const ItemResult& result : results) {
    // A result for a row outside the list is dropped rather than written past the end of items_.
    if (result.index < 0 || static_cast<std::size_t>(result.index) >= items_.size()) continue;
    rows.push_back(result.index);
    ListedItem& item = items_[static_cast<std::size_t>(result.index)];
    item.status = result.status;
    item.mark = MarkOf(result);
    item.tooltip = result.replacedBy.empty() ? ItemTooltipParts(result.status, result.report)
                                             : ReplacedTooltip(result.replacedBy);
  }
  view_.MarksChanged(rows);
}

void WindowModel::ShowRunSummary(const RunSummary& summary) {
  view_.RunOnUiThread([this, &summary] {
    // Replaces the whole line, folder included; it stays until ListChanged next rewrites it.
    summary_ = {RunSummaryCountText(summary), summary.outputFolder};
    view_.ControlChanged(ControlId::SummaryLine);
  });
}

void WindowModel::ShowOutputFolder(const std::string& folder) {
  view_.RunOnUiThread([this, &folder] {
    outputFolder_ = folder;
    // The convert button's tooltip shows this folder, so that control is the one to refresh.
    view_.ControlChanged(ControlId::ConvertButton);
  });
}

// --- the list

int WindowModel::ItemCount() { return jobItems_.Count(); }

std::string WindowModel::ItemText(int index) { return jobItems_.Text(index); }

void WindowModel::AppendItems(const std::vector<std::string>& paths) {
  view_.RunOnUiThread([this, &paths] {
    // Only the paths that Append reports as added go into items_, which keeps the rows of both
    // lists aligned. If it adds none, neither the view nor the summary line is touched.
    const std::vector<std::string> added = jobItems_.Append(paths);
    if (added.empty()) return;
    for (const std::string& path : added) items_.push_back({path, {}, ItemMark::None, {}});
    view_.ItemsAppended(added);
    ListChanged();
  });
}

void WindowModel::ClearItems() {
  view_.RunOnUiThread([this] {
    jobItems_.Clear();
    items_.clear();
    view_.ItemsCleared();
    ListChanged();
  });
}

void WindowModel::ListChanged() {
  // A run's counts stay up until the list changes; a running job's line is
  // written when it ends.
  if (busy_) return;
  // The empty second part drops the last run's folder, which no longer belongs to the line.
  summary_ = {items_.empty() ? ConvertLineText() : ListedCountText(static_cast<int>(items_.size())), {}};
  view_.ControlChanged(ControlId::SummaryLine);
}

// The list changes only between runs: a running job reads it by place.
ListMenu WindowModel::ListMenuAt(int row, bool anySelected) const {
  const bool onItem = row >= 0 && static_cast<std::size_t>(row) < items_.size();
  // Opening an item's folder stays possible during a run, as it only reads a path; removing and
  // clearing do not. A row of -1 gives onItem false.
  return {!busy_ && anySelected, !busy_ && !items_.empty(), onItem};
}

void WindowModel::RemoveItems(const std::vector<int>& rows) {
  if (busy_ || rows.empty()) return;
  jobItems_.Remove(rows);
  std::vector<int> highestFirst;
  for (int row : rows)
    if (row >= 0 && static_cast<std::size_t>(row) < items_.size()) highestFirst.push_back(row);
  // Sorting through reverse iterators puts the highest row first, so each erase leaves the lower
  // rows still to be erased in place. With four items, rows 1, 3, 3 and 9 become 3, 3, 1 once 9 is
  // left out, and then 3, 1 after unique, which needs equal rows side by side.
  std::sort(highestFirst.rbegin(), highestFirst.rend());
  highestFirst.erase(std::unique(highestFirst.begin(), highestFirst.end()), highestFirst.end());
  for (int row : highestFirst) items_.erase(items_.begin() + row);
  view_.ItemsRemoved(highestFirst);
  ListChanged();
}

void WindowModel::ClearList() {
  // The busy test belongs to the user's command; ClearItems itself has none.
  if (busy_) return;
  ClearItems();
  CurrentItemIndex = 0;
}

void WindowModel::OpenItemFolder(int row) {
  if (row < 0 || static_cast<std::size_t>(row) >= items_.size()) return;
  const std::string folder = FolderOfPath(items_[static_cast<std::size_t>(row)].path);
  // A path without a folder part, or a front end that supplied no openFolder, makes this do
  // nothing.
  if (!folder.empty() && services_.job.openFolder) services_.job.openFolder(folder);
}

// Removal works on the selection, while opening the folder works on the row under the menu.
// Options changes nothing here; its outcome arrives through SetRunOptions.
void WindowModel::ChooseListMenuEntry(ListMenuEntry entry, int row, const std::vector<int>& selected) {
  switch (entry) {
    case ListMenuEntry::RemoveSelected: return RemoveItems(selected);
    case ListMenuEntry::ClearList: return ClearList();
    case ListMenuEntry::OpenItemFolder: return OpenItemFolder(row);
    case ListMenuEntry::Options:
    case ListMenuEntry::None: return;
  }
}

void WindowModel::Drop(const std::vector<std::string>& paths) { AddPaths(*this, paths); }

void WindowModel::AddStartPaths(const std::vector<std::string>& arguments) {
  AddPaths(*this, CommandLinePaths(arguments));
}

// --- 目录 and the dialogs

std::string WindowModel::FolderText() {
  std::string text;
  // Copied on the UI thread because folderText_ is a plain string that typing may change at any
  // moment.
  view_.RunOnUiThread([this, &text] { text = folderText_; });
  return text;
}

void WindowModel::SetFolderText(const std::string& text) {
  view_.RunOnUiThread([this, &text] {
    folderText_ = text;
    view_.ControlChanged(ControlId::FolderEdit);
  });
}

// Sends no notice, since the edit control already shows what was typed.
void WindowModel::FolderTyped(const std::string& text) { folderText_ = text; }

std::optional<std::string> WindowModel::ChooseSourceFile() {
  std::optional<std::string> chosen = services_.chooseFile(fileFolder_);
  // A cancelled dialog leaves the remembered folder as it was.
  if (chosen && !chosen->empty()) fileFolder_ = FolderOfPath(*chosen);
  return chosen;
}

std::string WindowModel::ChooseFolder(const std::string& title, const std::string& initial) {
  // The file selection asks without a folder of its own: the browser then
  // starts where the user last was.
  const std::string start = initial.empty() ? scanFolder_ : initial;
  std::string chosen = services_.browseForFolder ? services_.browseForFolder(title, start) : std::string();
  // An empty answer, also given when there is no browser, keeps the earlier folder as the next
  // starting place.
  if (!chosen.empty()) scanFolder_ = chosen;
  return chosen;
}

void WindowModel::ShowMessage(const std::string& text, const std::string& caption) {
  services_.showMessage(text, caption);
}

bool WindowModel::Confirm(const std::string& text, const std::string& caption) {
  // Called without a test, so the front end must have supplied it: calling an empty std::function
  // throws.
  return services_.confirm(text, caption);
}

// Asked by the convert handler and the folder scan, both on the UI thread,
// which alone changes the options.
RunOptions WindowModel::ChosenRunOptions() {
  RunOptions options;
  view_.RunOnUiThread([this, &options] { options = runOptions_; });
  return options;
}

void WindowModel::SetRunOptions(const RunOptions& options) {
  // Every control took its caption at start: a new language waits for the next.
  const bool newLanguage = options.language != runOptions_.language;
  runOptions_ = options;
  if (newLanguage && services_.showMessage)
    services_.showMessage(UiText(TextId::LanguageAtNextStart), UiText(TextId::OptionsCaption));
  // During a run the tooltip keeps the folder it showed; the new options are stored all the same.
  if (!busy_) ShowOutputFolder(RunOutputFolder(runOptions_, services_.job.outputFolder, FolderUse::Probe));
}

}  // namespace pixmill

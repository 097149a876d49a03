// A JobHost without a window, and entry points that record their calls, so
// the job and the file selection run in tests on any thread.
#pragma once

#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/batch_job.h"
#include "app/item_list.h"
#include "app/window_description.h"

namespace pixmill::test {

class FakeHost : public JobHost {
 public:
  explicit FakeHost(std::vector<std::string> items = {}) { AppendItems(items); }

  int ItemCount() override {
    std::lock_guard lock(mutex_);
    return static_cast<int>(items_.size());
  }
  std::string ItemText(int index) override {
    std::lock_guard lock(mutex_);
    if (index < 0 || index >= static_cast<int>(items_.size())) return {};
    return items_[static_cast<std::size_t>(index)];
  }
  bool IsChecked(ControlId id) override {
    std::lock_guard lock(mutex_);
    if (const std::optional<TargetFormat> format = RadioFormat(id)) return checked_ == *format;
    return id == ControlId::ColourBox ? colour_ : id == ControlId::OptimizeBox && optimize_;
  }
  int Position(ControlId id) override {
    std::lock_guard lock(mutex_);
    return id == ControlId::QualitySlider ? quality_ : id == ControlId::SmoothingSlider ? smoothing_ : 0;
  }
  void SetConvertEnabled(bool enabled) override {
    Log(enabled ? "EnableConvert" : "DisableConvert");
  }
  void EnterBusy(std::shared_ptr<const RunProgress> progress) override {
    Set(progress_, std::move(progress));
    Log("EnterBusy");
  }
  void LeaveBusy() override { Log("LeaveBusy"); }
  void MarkItem(int index, ConvertStatus status, const ConversionReport& report) override {
    std::lock_guard lock(mutex_);
    marks_[index] = status;
    causes_[index] = report.cause;
    reports_[index] = report;
  }
  void MarkItemReplaced(int index, const std::string& laterSource) override {
    std::lock_guard lock(mutex_);
    replacedBy_[index] = laterSource;
  }
  void ShowRunSummary(const RunSummary& summary) override { Set(summary_, summary); }
  void ShowOutputFolder(const std::string& folder) override { Set(shownFolder_, folder); }

  void AppendItems(const std::vector<std::string>& paths) override {
    std::lock_guard lock(mutex_);
    // Like a window, through the core's list, which keeps one of each path.
    for (const std::string& path : listed_.Append(paths)) items_.push_back(path);
  }
  void ClearItems() override {
    std::lock_guard lock(mutex_);
    items_.clear();
    listed_.Clear();
  }
  std::string FolderText() override { return Locked(folderText_); }
  void SetFolderText(const std::string& text) override {
    std::lock_guard lock(mutex_);
    folderText_ = text;
  }
  std::optional<std::string> ChooseSourceFile() override { return Locked(chosenFile_); }
  std::string ChooseFolder(const std::string& title, const std::string& initial) override {
    std::lock_guard lock(mutex_);
    browseTitle_ = title;
    browseInitial_ = initial;
    return chosenFolder_;
  }
  void ShowMessage(const std::string& text, const std::string& caption) override {
    Log("Message " + text + " / " + caption);
  }
  bool Confirm(const std::string& text, const std::string& caption) override {
    Log("Confirm " + text + " / " + caption);
    return Locked(confirms_);
  }
  RunOptions ChosenRunOptions() override { return Locked(runOptions_); }

  // What the "user" does.
  void Check(std::optional<TargetFormat> format) { Set(checked_, format); }
  void SetColour(bool on) { Set(colour_, on); }
  void SetOptimize(bool on) { Set(optimize_, on); }
  void SetQuality(int q) { Set(quality_, q); }
  void SetSmoothing(int s) { Set(smoothing_, s); }
  void WillChooseFile(std::optional<std::string> path) { Set(chosenFile_, std::move(path)); }
  void WillChooseFolder(std::string path) { Set(chosenFolder_, std::move(path)); }
  void SetRunOptions(RunOptions options) { Set(runOptions_, std::move(options)); }
  void WillConfirm(bool ok) { Set(confirms_, ok); }

  std::vector<std::string> Items() { return Locked(items_); }
  std::map<int, ConvertStatus> Marks() { return Locked(marks_); }
  std::map<int, std::string> ReplacedBy() { return Locked(replacedBy_); }
  std::map<int, FailureCause> Causes() { return Locked(causes_); }
  std::map<int, ConversionReport> Reports() { return Locked(reports_); }
  std::optional<RunSummary> Summary() { return Locked(summary_); }
  std::string ShownFolder() { return Locked(shownFolder_); }
  std::shared_ptr<const RunProgress> Progress() { return Locked(progress_); }
  std::vector<std::string> Events() { return Locked(events_); }
  std::string BrowseTitle() { return Locked(browseTitle_); }
  std::string BrowseInitial() { return Locked(browseInitial_); }

 private:
  template <class T>
  T Locked(const T& value) {
    // The argument arrives as a reference, so the field is first read here, under the lock, and
    // the returned copy is finished before the guard lets go. Returning a reference instead would
    // let the caller read the field unlocked.
    std::lock_guard lock(mutex_);
    return value;
  }
  template <class T, class V>
  void Set(T& field, V&& value) {
    std::lock_guard lock(mutex_);
    field = std::forward<V>(value);
  }
  void Log(std::string event) {
    std::lock_guard lock(mutex_);
    events_.push_back(std::move(event));
  }

  std::mutex mutex_;
  std::vector<std::string> items_;
  ItemList listed_;
  std::optional<TargetFormat> checked_ = TargetFormat::Jpg;
  bool colour_ = true;
  bool optimize_ = true;
  int quality_ = 75;
  int smoothing_ = 0;
  std::string folderText_ = "*";
  std::optional<std::string> chosenFile_;
  std::string chosenFolder_;
  std::string browseTitle_, browseInitial_;
  std::vector<std::string> events_;
  std::map<int, ConvertStatus> marks_;
  std::map<int, std::string> replacedBy_;
  std::map<int, FailureCause> causes_;
  std::map<int, ConversionReport> reports_;
  std::optional<RunSummary> summary_;
  std::string shownFolder_;
  std::shared_ptr<const RunProgress> progress_;
  RunOptions runOptions_;
  bool confirms_ = false;
};

// A fake conversion's answer: `status` with what the fake reported on this
// thread, taken into the result as the engine takes its report.
inline ConversionResult FakeResult(int status) {
  return {static_cast<ConvertStatus>(status), TakeReport(), {}};
}

struct EntryCall {
  std::string entry;  // "ConvertToJpeg", "ConvertToBmp", ...
  std::string source;
  std::string target;
  FormatOptions options;  // what the job handed the format's row
  bool operator==(const EntryCall&) const = default;
};

// The JPEG choices as the JPEG entry point takes them: grayscale, quality,
// optimize, smoothing (flags as 1 or 0).
inline std::vector<int> JpegFields(const FormatOptions& o) {
  return {o.grayscale ? 1 : 0, o.quality, o.optimize ? 1 : 0, o.smoothing};
}

// GoogleTest finds this through the argument's namespace and uses it in failure messages. A call
// with colour, quality 75, optimizing and no smoothing prints its paths followed by 0, 75, 1, 0.
inline void PrintTo(const EntryCall& c, std::ostream* os) {
  *os << c.entry << "(" << c.source << ", " << c.target;
  for (int a : JpegFields(c.options)) *os << ", " << a;
  *os << ", plain " << c.options.plainText << ")";
}

// Records every call; `during` runs inside the call with its 0-based number,
// so a test can act while the job is in the middle of its list.
class EntryRecorder {
 public:
  // Set this before the job starts, because Record reads it without the lock.
  std::function<void(int call)> during;

  // The options read back out of each request: every field of a request
  // a job makes comes from one of them.
  static FormatOptions OptionsOf(const ConversionRequest& r) {
    FormatOptions o;
    o.grayscale = r.writer.grayscale == 1;
    o.quality = r.writer.quality;
    o.optimize = r.writer.optimize == 1;
    o.smoothing = r.writer.smoothing;
    o.plainText = r.writer.raw != 1;
    o.metadata = r.metadata;
    o.resize = r.resize;
    o.ifExists = r.ifExists;
    return o;
  }

  Converter Make() {
    return [this](const ConversionRequest& request) {
      const FormatOptions options = OptionsOf(request);
      Record({request.format->entryName, request.source, request.destination, options}, options);
      ConversionResult result = FakeResult(Converted);  // with what `during` reported
      result.written = request.destination;
      return result;
    };
  }

  std::vector<EntryCall> Calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  // The options of each call, in the order of Calls().
  std::vector<FormatOptions> Options() {
    std::lock_guard lock(mutex_);
    return options_;
  }

 private:
  void Record(EntryCall call, const FormatOptions& options) {
    int number = 0;
    {
      std::lock_guard lock(mutex_);
      number = static_cast<int>(calls_.size());
      calls_.push_back(std::move(call));
      options_.push_back(options);
    }
    if (during) during(number);
  }

  std::mutex mutex_;
  std::vector<EntryCall> calls_;
  std::vector<FormatOptions> options_;
};

// The browser launcher of a job, as a promise the test can wait on. The
// launcher owns the shared state, so the job thread may finish after the
// test has moved on.
class LaunchProbe {
 public:
  // A promise hands out its future only once, so it is taken here and shared, which lets Wait
  // return the folder more than once.
  LaunchProbe() : state_(std::make_shared<State>()) { future_ = state_->folder.get_future().share(); }

  std::function<void(const std::string&)> Launcher() {
    return [state = state_](const std::string& folder) {
      std::lock_guard lock(state->mutex);
      ++state->launches;
      // A promise accepts one value and throws on a second, so later launches only raise the count
      // and their folders are dropped.
      if (state->launches == 1) state->folder.set_value(folder);
    };
  }

  // The folder of the first launch, or nothing after `timeout`.
  std::optional<std::string> Wait(std::chrono::seconds timeout = std::chrono::seconds(20)) {
    if (future_.wait_for(timeout) != std::future_status::ready) return std::nullopt;
    return future_.get();
  }

  bool Launched() {
    // A zero timeout only polls, so false means not launched yet, not that no launch will come.
    return future_.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
  }

  int Launches() {
    std::lock_guard lock(state_->mutex);
    return state_->launches;
  }

 private:
  struct State {
    std::mutex mutex;
    int launches = 0;
    std::promise<std::string> folder;
  };
  std::shared_ptr<State> state_;
  std::shared_future<std::string> future_;
};

}  // namespace pixmill::test

// The main window as a native Win32 window, built from the window's table
// (app/window_description.h): its shape and translucency, the option
// handlers, drops, and the JobHost through which jobs reach it. Controls
// are touched on the UI thread only: a job's calls arrive there as posted
// messages.
#pragma once

#include <windows.h>
#include <commctrl.h>

#include <atomic>
#include <functional>
#include <array>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/batch_job.h"
#include "app/item_list.h"
#include "app/window_description.h"
#include "app/window_settings.h"

namespace pixmill::win32 {

inline constexpr char kMainWindowClass[] = "PixmillMainWindow";

// The folders tried for 保存文件: beside the program, the user's Pictures
// known folder, the user's profile.
std::vector<std::string> WindowOutputBases();

WindowServices DefaultWindowServices();

// The settings file, %APPDATA%\Pixmill\pixmill.ini.
std::string DefaultSettingsFile();

// "<position> 度" in the ANSI code page, the slider labels' text.
std::string DegreeText(int position);

class MainWindow : public JobHost {
 public:
  // Creates the window and its controls, hidden; Show() shows it.
  explicit MainWindow(WindowServices services = DefaultWindowServices());
  ~MainWindow() override;
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;

  HWND Handle() const { return window_; }
  // A control of the window's table; the window itself for Window.
  HWND Control(ControlId id) const { return controls_[static_cast<std::size_t>(id)]; }
  HWND Tooltips() const { return tooltips_; }
  // The filter text of the open-file dialog component 通用对话框1 (ANSI).
  const std::string& OpenFileFilter() const { return openFileFilter_; }
  // What the list shows beside item `index`: its result, and the tooltip
  // (ANSI) naming it; nothing before the item's file has ended in a run.
  std::optional<ConvertStatus> ItemMark(int index) const;
  std::string ItemTooltip(int index) const;
  // The tooltip text (ANSI) of the convert button or the summary line.
  std::string TooltipOf(HWND tool) const;
  void Show();
  // The dialog manager's keys (Tab, Enter, the arrows) for this window:
  // true when `message` was one and has been handled. The message loop asks
  // before it translates and dispatches.
  bool HandleDialogKeys(MSG& message);

  // The controls' state and the dialogs' folders as they are now, and the
  // same put back (what a start reads from the settings file). UI thread.
  WindowSettings CurrentSettings() const;
  void ApplySettings(const WindowSettings& settings);
  // Writes CurrentSettings to the settings file, if there is one.
  void SaveSettingsFile();

  // Paths named on the command line, added as a drop adds them.
  void AddStartPaths(const std::vector<std::string>& arguments);

  // JobHost; callable from any thread.
  int ItemCount() override;
  std::string ItemText(int index) override;
  bool IsFormatChecked(TargetFormat format) override;
  bool IsColourChecked() override;
  bool IsOptimizeChecked() override;
  int Quality() override;
  int Smoothing() override;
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

  // The options dialog 选项 (title-line button, list menu); the options
  // change when it is closed with 确定. UI thread.
  void EditOptions();

  static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

 private:
  struct ListItem {
    std::string path;  // raw bytes, what the job reads
    std::optional<ConvertStatus> mark;
    std::string replacedBy;  // the later source that replaced its output
    ConversionReport report;  // the failed conversion's reason, or notes
  };

  LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam);
  void BuildControls();
  void BuildTooltips();
  void ApplyShape();
  void Paint(HDC dc);
  void OnCommand(int id, int code);
  void TitleButtonClicked(ControlId id);
  void OnSliderScroll(HWND slider, int code);
  void OnDrawItem(const DRAWITEMSTRUCT& item);
  void OnDropFiles(HDROP drop);
  void OnTooltipText(NMTTDISPINFOA& info);
  void DrawListItem(const DRAWITEMSTRUCT& item);
  LRESULT OnCtlColorStatic(HDC dc, HWND control);
  bool IsTitleLine(POINT screenPoint) const;
  void UpdateProgress();
  // Shows the results the workers left since the last call.
  void ApplyResults();
  // The list's own commands: the context menu and the Delete key.
  void ShowListMenu(POINT screenPoint);
  void RemoveSelectedItems();
  void ClearList();
  void OpenItemFolder(int index);
  // After the list changed: the summary line counts the listed files.
  void ListChanged();
  // The close button and the system's close: the settings are kept, then
  // the process ends.
  void EndRequested();
  std::optional<std::string> ShowOpenFileDialog(const std::string& initialFolder);
  void SetTooltip(HWND tool, const std::string& text);
  static LRESULT CALLBACK ListProc(HWND list, UINT message, WPARAM wParam, LPARAM lParam,
                                   UINT_PTR id, DWORD_PTR self);
  // Runs `work` on the UI thread and waits for it.
  template <class Work>
  auto OnUiThread(Work work);
  // Runs `work` on the UI thread later; never waits.
  void PostToUiThread(std::function<void()> work);

  WindowServices services_;
  HWND window_ = nullptr;
  HWND tooltips_ = nullptr;
  DWORD uiThread_ = 0;
  std::array<HWND, kControlIdCount> controls_{};  // by ControlId
  std::vector<ListItem> items_;  // 文件列表, in list order, as the UI thread draws it
  // The same list as the job reads it from its workers, and the two
  // sliders it reads for every file.
  ItemList jobItems_;
  std::atomic<int> quality_{DeclaredDefault<int>(OptionId::Quality)};
  std::atomic<int> smoothing_{DeclaredDefault<int>(OptionId::Smoothing)};
  bool busy_ = false;  // between EnterBusy and LeaveBusy
  // The folders the two dialogs were last in (ANSI path bytes).
  std::string fileFolder_;
  std::string scanFolder_;
  RunOptions runOptions_;  // what the next run and folder scan use
  int listWidth_ = 0;            // widest item so far, for the horizontal scroll range
  int hoveredItem_ = -1;         // the list item under the mouse, for its tooltip
  std::map<HWND, std::string> tooltipTexts_;  // of the convert button and the summary line
  std::string tooltipText_;                   // the text a tooltip asked for last
  std::string openFileFilter_;
  std::shared_ptr<const RunProgress> progress_;  // of the running job, or the last one
};

// Registers the window classes; false when the system refused one.
bool RegisterWindowClasses(HINSTANCE instance);

}  // namespace pixmill::win32

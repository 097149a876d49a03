// The main window as a native Win32 window: every control of the layout,
// its shape and translucency, the option handlers, and the JobHost through
// which jobs reach it. Controls are touched on the UI thread only: a job's
// calls arrive there as posted messages.
#pragma once

#include <windows.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/batch_job.h"

namespace pixmill::win32 {

inline constexpr char kMainWindowClass[] = "PixmillMainWindow";

// What the window hands to dialogs, jobs and the end of the process;
// tests replace parts of it.
struct WindowServices {
  JobSetup job = DefaultJobSetup();
  std::function<std::string(const std::string& title, const std::string& initial)> browseForFolder;
  // Empty: the open-file dialog of 通用对话框1.
  std::function<std::optional<std::string>()> chooseFile;
  // Empty: a message box with an OK button.
  std::function<void(const std::string& text, const std::string& caption)> showMessage;
  std::function<void()> endProcess;
};

WindowServices DefaultWindowServices();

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
  // A control by its layout name (UTF-8); nullptr for an unknown name.
  HWND Control(std::string_view name) const;
  // The filter text of the open-file dialog component 通用对话框1 (ANSI).
  const std::string& OpenFileFilter() const { return openFileFilter_; }
  void Show();

  // JobHost; callable from any thread.
  int ItemCount() override;
  std::string ItemText(int index) override;
  bool IsFormatChecked(TargetFormat format) override;
  bool IsColourChecked() override;
  bool IsOptimizeChecked() override;
  int Quality() override;
  int Smoothing() override;
  void SetConvertEnabled(bool enabled) override;
  void EnterBusy() override;
  void LeaveBusy() override;
  void AppendItem(const std::string& path) override;
  void ClearItems() override;
  std::string FolderText() override;
  void SetFolderText(const std::string& text) override;
  std::optional<std::string> ChooseSourceFile() override;
  std::string ChooseFolder(const std::string& title, const std::string& initial) override;
  void ShowMessage(const std::string& text, const std::string& caption) override;

 static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

 private:
  LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam);
  void BuildControls();
  void ApplyShape();
  void Paint(HDC dc);
  void OnCommand(int id, int code);
  void OnSliderScroll(HWND slider, int code);
  void OnDrawItem(const DRAWITEMSTRUCT& item);
  void DrawListItem(const DRAWITEMSTRUCT& item);
  LRESULT OnCtlColorStatic(HDC dc, HWND control);
  bool IsTitleLine(POINT screenPoint) const;
  // Runs `work` on the UI thread and waits for it.
  template <class Work>
  auto OnUiThread(Work work);

  WindowServices services_;
  HWND window_ = nullptr;
  DWORD uiThread_ = 0;
  std::map<std::string, HWND, std::less<>> controls_;  // by layout name
  std::map<int, std::string> namesById_;
  std::vector<std::string> items_;  // 文件列表's paths, raw bytes, in list order
  std::string openFileFilter_;
  int listWidth_ = 0;  // widest item so far, for the horizontal scroll range
};

// Registers the window classes; false when the system refused one.
bool RegisterWindowClasses(HINSTANCE instance);

}  // namespace pixmill::win32

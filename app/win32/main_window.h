// The main window as a native Win32 window, built from the window's table
// (app/window_description.h): its shape and translucency, and the drawing
// of the window model (app/window_model.h) that the job reaches. Controls
// are touched on the UI thread only: a job's calls arrive there as posted
// messages.
#pragma once

#include <windows.h>
#include <commctrl.h>

#include <functional>
#include <array>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "app/win32/skin.h"
#include "app/window_description.h"
#include "app/window_model.h"

namespace pixmill::win32 {

inline constexpr wchar_t kMainWindowClass[] = L"PixmillMainWindow";

// The folders tried for 保存文件: beside the program, the user's Pictures
// known folder, the user's profile.
std::vector<std::string> WindowOutputBases();

WindowServices DefaultWindowServices();

// The settings file, %APPDATA%\Pixmill\pixmill.ini.
std::string DefaultSettingsFile();

// Draws the window model and forwards the user's input to it; the model
// is the job's host.
class MainWindow : public WindowModel, private WindowView {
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

  // The options dialog 选项 (title-line button, list menu); the options
  // change when it is closed with 确定. UI thread.
  void EditOptions();

  static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

 private:
  // WindowView
  void RunOnUiThread(const std::function<void()>& work) override;
  void PostToUiThread(std::function<void()> work) override;
  void ItemsAppended(std::span<const std::string> added) override;
  void ItemsRemoved(const std::vector<int>& rowsHighestFirst) override;
  void ItemsCleared() override;
  void MarksChanged(const std::vector<int>& rows) override;
  void ControlChanged(ControlId id) override;
  void BusyChanged() override;

  // The services with the window's own dialogs where `services` has none.
  WindowServices WithDialogs(WindowServices services);
  LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam);
  void BuildControls();
  void BuildTooltips();
  void ApplyShape();
  void Paint(HDC dc);
  void OnCommand(int id, int code);
  // Minimizing and the options dialog are the window's own; the model
  // takes every other click.
  void ButtonClicked(ControlId id);
  void OnSliderScroll(HWND slider, int code);
  void OnDrawItem(const DRAWITEMSTRUCT& item);
  void OnDropFiles(HDROP drop);
  void OnTooltipText(NMTTDISPINFOW& info);
  void DrawListItem(const DRAWITEMSTRUCT& item);
  void DrawOption(const ControlRow& row);
  void DrawSummaryLine();
  LRESULT OnCtlColorStatic(HDC dc, HWND control);
  bool IsTitleLine(POINT screenPoint) const;
  void UpdateProgress();
  // The list's own commands: the context menu and the Delete key.
  void ShowListMenu(POINT screenPoint);
  // The item the menu opens for (-1: none); the menu key's menu opens
  // below the caret item, so it moves `screenPoint` there.
  int ListMenuRow(POINT& screenPoint) const;
  std::vector<int> SelectedRows() const;
  // Delete: the selected items go, and the item now in the first one's
  // place (or the last) is selected, so Delete can go on.
  void DeleteSelectedItems();
  // The focus across a dialog and across a control that greys: kept when
  // the window deactivates and given back (and shown) when it is active
  // again; moved off a control about to grey and back once it is enabled.
  void OnActivate(bool active);
  void BeforeDisabling(HWND control);
  void AfterEnabling(HWND control);
  void ShowFocus();
  // Every control's place and font, and the window's size and shape, at
  // dpi_: at creation and when the window moves to a screen of another DPI.
  void LayOut();
  void OnDpiChanged(UINT dpi, const RECT& suggested);
  int Px(int value) const { return Scaled(value, dpi_); }
  std::optional<std::string> ShowOpenFileDialog(const std::string& initialFolder);
  void SetTooltip(HWND tool, const std::string& text);
  static LRESULT CALLBACK ListProc(HWND list, UINT message, WPARAM wParam, LPARAM lParam,
                                   UINT_PTR id, DWORD_PTR self);

  HWND window_ = nullptr;
  HWND tooltips_ = nullptr;
  DWORD uiThread_ = 0;
  std::array<HWND, kControlIdCount> controls_{};  // by ControlId
  int listWidth_ = 0;            // widest item so far, for the horizontal scroll range
  int hoveredItem_ = -1;         // the list item under the mouse, for its tooltip
  std::map<HWND, std::string> tooltipTexts_;  // of the convert button and the summary line
  std::wstring tooltipText_;                  // the text a tooltip asked for last
  std::string openFileFilter_;
  UINT dpi_ = 96;                     // of the screen the window is on
  HWND focusWhenInactive_ = nullptr;  // the control that had the focus when a dialog opened
  HWND greyedFocus_ = nullptr;        // a control that had the focus when it greyed
  HWND focusStandIn_ = nullptr;       // where the focus went meanwhile
};

// Registers the window classes; false when the system refused one.
bool RegisterWindowClasses(HINSTANCE instance);

}  // namespace pixmill::win32

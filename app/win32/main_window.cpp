/*
 * Turns Win32 messages into calls on the inherited WindowModel, and redraws the controls when the
 * model calls back. The constructor creates the frame, builds the controls from the WindowControls
 * table, adds the tooltips and then starts the model, an order the later steps rely on. Input runs
 * from WindowProc through HandleMessage to the On... handlers, while answers come back through
 * ControlChanged, BusyChanged and the Items... methods. Other threads hand over work as a posted
 * message carrying a heap-held function. Table sizes are unscaled and go through Px, so dpi_ must
 * be right before anything is placed.
 */
#include "app/win32/main_window.h"

#include <commctrl.h>
#include <commdlg.h>
#include <knownfolders.h>
#include <shellapi.h>
#include <shlobj.h>
#include <windowsx.h>

#include <algorithm>
#include <future>

#include "app/file_selection.h"
#include "app/folder_listing.h"
#include "app/report_text.h"
#include "app/win32/controls.h"
#include "app/win32/folder_dialog.h"
#include "app/win32/options_dialog.h"
#include "app/win32/skin.h"
#include "app/win32/startup.h"
#include "platform/platform.h"
#include "platform/win32_text.h"

namespace pixmill::win32 {

namespace {

constexpr int kFirstControlId = 100;
// Unscaled sizes of a list row, passed through Px where used. Text starts at 16 + 4 = 20 units;
// the scroll width adds a second indent on the right, 16 + 2 * 4 = 24 units beyond the text.
constexpr int kListItemHeight = 18;
constexpr int kListTextIndent = 4;
constexpr int kListMarkWidth = 16;
// Lies in the range Windows leaves to applications, so no control message collides with it. Its
// lParam is a heap-allocated std::function that the receiver runs and deletes.
constexpr UINT kRunOnUiThread = WM_APP + 1;
constexpr UINT_PTR kProgressTimer = 1;

// What CreateWindowExW needs to know about one kind of control. BuildControls adds the styles
// common to the children, such as WS_CHILD and WS_VISIBLE.
struct WindowKind {
  const wchar_t* windowClass;
  DWORD style;
  DWORD exStyle;
};

// SS_NOPREFIX keeps an ampersand in a label, for instance in a folder name, from turning into an
// underline. Title buttons get no tab stop here; BuildControls adds one for the options button.
WindowKind KindOf(ControlKind kind) {
  constexpr DWORD label = SS_LEFT | SS_NOPREFIX;
  switch (kind) {
    case ControlKind::TitleLabel:
    case ControlKind::Label:
    case ControlKind::LinesLabel:
    case ControlKind::NoticeLabel:
    case ControlKind::NoticeLinesLabel: return {L"Static", label, 0};
    case ControlKind::TitleButton: return {L"Button", BS_OWNERDRAW, 0};
    case ControlKind::PushButton: return {L"Button", BS_OWNERDRAW | WS_TABSTOP, 0};
    case ControlKind::ListBox:
      // No LBS_SORT: rows must stay in the order of Items(), since a row number is used as an
      // index there. LBS_EXTENDEDSEL is why the selection is read with LB_GETSELITEMS and set with
      // LB_SETSEL. LBS_HASSTRINGS makes the owner-drawn list keep its strings.
      return {L"ListBox",
              LBS_NOTIFY | LBS_OWNERDRAWFIXED | LBS_HASSTRINGS | LBS_NOINTEGRALHEIGHT | LBS_EXTENDEDSEL |
                  LBS_DISABLENOSCROLL | WS_VSCROLL | WS_HSCROLL | WS_TABSTOP,
              WS_EX_CLIENTEDGE};
    case ControlKind::Edit: return {L"Edit", ES_AUTOHSCROLL | WS_TABSTOP, WS_EX_CLIENTEDGE};
    case ControlKind::Radio: return {L"Button", BS_AUTORADIOBUTTON | WS_TABSTOP, 0};
    case ControlKind::Check: return {L"Button", BS_AUTOCHECKBOX | WS_TABSTOP, 0};
    case ControlKind::Slider: return {TRACKBAR_CLASSW, TBS_HORZ | TBS_AUTOTICKS | TBS_BOTTOM | WS_TABSTOP, 0};
    case ControlKind::Progress: return {PROGRESS_CLASSW, PBS_SMOOTH, 0};
    case ControlKind::Panel:
    case ControlKind::NoticePanel:
    case ControlKind::Group: break;  // containers, made by CreateContainer
  }
  // Reached by the container kinds, which BuildControls sends to CreateContainer before it would
  // ask here.
  return {L"Static", 0, 0};
}

// An empty result tells BuildControls to make an ordinary control through KindOf. A new container
// kind has to be added both here and among the cases KindOf leaves out.
std::optional<ContainerLook> ContainerLookOf(ControlKind kind) {
  switch (kind) {
    case ControlKind::Panel: return ContainerLook::Plain;
    case ControlKind::NoticePanel: return ContainerLook::Notice;
    case ControlKind::Group: return ContainerLook::Group;
    default: return std::nullopt;
  }
}

// Used when a control is built and again by LayOut after a DPI change, so a kind keeps its
// typeface and changes just its size.
HFONT FontOf(ControlKind kind, UINT dpi) {
  switch (kind) {
    case ControlKind::TitleLabel: return Skin::Get().TitleFont(dpi);
    case ControlKind::NoticeLabel:
    case ControlKind::NoticeLinesLabel: return Skin::Get().NoticeFont(dpi);
    default: return Skin::Get().UiFont(dpi);
  }
}

bool TracksHover(ControlKind kind) { return kind == ControlKind::TitleButton || kind == ControlKind::PushButton; }

const StateImages& ImagesOf(ControlId id, UINT dpi) {
  return IsTitleButton(id) ? Skin::Get().TitleImages(id, dpi) : Skin::Get().PushImages(dpi);
}

// Control ids follow ControlId, past the numbers the system keeps (IDOK...).
int DialogId(ControlId id) { return kFirstControlId + static_cast<int>(id); }

// The inverse of DialogId, with a range check. IDOK (1) gives -99 and 100 gives 0, and both are
// refused, as is anything from kControlIdCount up, so the cast yields a listed control other than
// index 0.
std::optional<ControlId> ControlOfDialogId(int id) {
  const int index = id - kFirstControlId;
  if (index <= 0 || index >= static_cast<int>(kControlIdCount)) return std::nullopt;
  return static_cast<ControlId>(index);
}

// `lead` followed by as much of `path` as fits the control, shortened in the
// middle; `lead` alone, less a trailing ", ", when not even the path's last
// part fits beside it (a label would wrap it onto a line it has no room for).
std::string FitPath(HWND control, const std::string& lead, const std::string& path) {
  RECT room;
  GetClientRect(control, &room);
  const LONG width = room.right - room.left;
  const HDC dc = GetDC(control);
  // A fresh DC carries the system font, so the control's own font is selected to make the
  // measurements match what it will show. The old font goes back before ReleaseDC.
  const HGDIOBJ oldFont = SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(control, WM_GETFONT, 0, 0)));
  SIZE leadSize{};
  const std::wstring wideLead = platform::Wide(lead);
  GetTextExtentPoint32W(dc, wideLead.c_str(), static_cast<int>(wideLead.size()), &leadSize);
  // The path gets what the lead leaves: with 200 pixels and a lead of 60, it has 140. A lead wider
  // than the control leaves zero width instead of a reversed rectangle.
  room.right = std::max(room.left, room.right - leadSize.cx);
  // DT_MODIFYSTRING writes the shortened text and may add four characters.
  const std::wstring widePath = platform::Wide(path);
  // Four of the extra places are for what DrawTextW may add, the fifth for a terminator. A path of
  // 20 characters gets 25 places, of which 24 at most are filled, so the search for the null below
  // finds one.
  std::wstring fitted = widePath + std::wstring(5, L'\0');
  // DT_CALCRECT makes this a measuring call: the buffer is shortened but nothing is painted on the
  // control.
  DrawTextW(dc, fitted.data(), static_cast<int>(widePath.size()), &room,
            DT_SINGLELINE | DT_NOPREFIX | DT_PATH_ELLIPSIS | DT_MODIFYSTRING | DT_CALCRECT);
  fitted.resize(fitted.find(L'\0'));
  // DT_PATH_ELLIPSIS keeps the last part of a path even when that is too wide, so the joined text
  // is measured again to learn whether it really fits.
  SIZE whole{};
  const std::wstring wideText = wideLead + fitted;
  GetTextExtentPoint32W(dc, wideText.c_str(), static_cast<int>(wideText.size()), &whole);
  const std::string text = lead + platform::Utf8(fitted);
  SelectObject(dc, oldFont);
  ReleaseDC(control, dc);
  // Without a lead there is nothing shorter to fall back on, so the path is returned even if it is
  // too wide. UpdateProgress calls it that way.
  if (whole.cx <= width || lead.empty()) return text;
  // A lead of "3 files, " becomes "3 files"; a lead without that ending is returned unchanged.
  return lead.size() >= 2 && lead.compare(lead.size() - 2, 2, ", ") == 0 ? lead.substr(0, lead.size() - 2) : lead;
}

// A known folder; empty when it has none.
std::string KnownFolder(REFKNOWNFOLDERID id) {
  PWSTR wide = nullptr;
  std::string folder;
  if (SUCCEEDED(SHGetKnownFolderPath(id, 0, nullptr, &wide))) folder = platform::Utf8(wide);
  // The caller must free the buffer whether or not the call succeeded; CoTaskMemFree accepts the
  // null left by a failure.
  CoTaskMemFree(wide);
  return folder;
}

enum class MarkKind { Converted, Failed, Replaced, Skipped, Damaged };

// A tick for a converted file, a cross for a failed one, "=" for one whose
// output a later item replaced, an arrow to a bar for one skipped because
// its output existed, a "!" for one converted from a damaged source, in the
// item's first cells.
void DrawMark(HDC dc, const RECT& cell, MarkKind kind) {
  const COLORREF colour = kind == MarkKind::Failed     ? skin::kFailed
                          : kind == MarkKind::Replaced ? skin::kReplaced
                          : kind == MarkKind::Skipped  ? skin::kSkipped
                          : kind == MarkKind::Damaged  ? skin::kDamaged
                                                       : skin::kConverted;
  GdiObject<HPEN> pen(CreatePen(PS_SOLID, 2, colour));
  const HGDIOBJ oldPen = SelectObject(dc, pen.get());
  // Marks are drawn around the row's middle: a row from 36 to 54 gives y = 45. The offsets are
  // plain pixels, not scaled by Px; the furthest stroke ends at x + 9, 12 pixels from the cell's
  // left edge.
  const int x = cell.left + 3;
  const int y = (cell.top + cell.bottom) / 2;
  if (kind == MarkKind::Skipped) {
    MoveToEx(dc, x, y, nullptr);
    LineTo(dc, x + 6, y);
    MoveToEx(dc, x + 3, y - 3, nullptr);
    LineTo(dc, x + 6, y);
    LineTo(dc, x + 3, y + 3);
    MoveToEx(dc, x + 9, y - 4, nullptr);
    LineTo(dc, x + 9, y + 5);
  } else if (kind == MarkKind::Damaged) {
    // The pen's round ends reach a pixel past each end: the dot is filled
    // apart, two pixels below the stroke.
    MoveToEx(dc, x + 4, y - 5, nullptr);
    LineTo(dc, x + 4, y - 1);
    GdiObject<HBRUSH> dot(CreateSolidBrush(colour));
    // FillRect leaves out the right and bottom edges, so this is a dot of two by two pixels, in
    // rows y + 3 and y + 4.
    const RECT dotArea{x + 3, y + 3, x + 5, y + 5};
    FillRect(dc, &dotArea, dot.get());
  } else if (kind == MarkKind::Replaced) {
    MoveToEx(dc, x, y - 2, nullptr);
    LineTo(dc, x + 9, y - 2);
    MoveToEx(dc, x, y + 2, nullptr);
    LineTo(dc, x + 9, y + 2);
  } else if (kind == MarkKind::Failed) {
    MoveToEx(dc, x, y - 4, nullptr);
    LineTo(dc, x + 8, y + 4);
    MoveToEx(dc, x, y + 4, nullptr);
    LineTo(dc, x + 8, y - 4);
  } else {
    MoveToEx(dc, x, y, nullptr);
    LineTo(dc, x + 3, y + 3);
    LineTo(dc, x + 9, y - 4);
  }
  // The old pen must be back before `pen` goes out of scope, because GDI does not delete a pen
  // that is still selected into a DC.
  SelectObject(dc, oldPen);
}

void SetupSlider(HWND slider, const InitialState& initial) {
  // The range comes before the position, since the trackbar clamps a position to the range it has
  // at that moment. Redrawing is left to the last message. MAKELPARAM packs both limits into 16
  // bits each.
  SendMessageW(slider, TBM_SETRANGE, FALSE, MAKELPARAM(initial.minimum, initial.maximum));
  SendMessageW(slider, TBM_SETTICFREQ, kSliderStep, 0);
  SendMessageW(slider, TBM_SETPAGESIZE, 0, kSliderStep);
  SendMessageW(slider, TBM_SETPOS, TRUE, initial.value);
}

// Reads the style back and adds to it, so the bits set at creation stay.
void AddStyle(HWND control, LONG_PTR style) {
  SetWindowLongPtrW(control, GWL_STYLE, GetWindowLongPtrW(control, GWL_STYLE) | style);
}

}  // namespace

std::vector<std::string> WindowOutputBases() { return OutputFolderBases(KnownFolder(FOLDERID_Pictures)); }

std::string DefaultSettingsFile() {
  const std::string appData = KnownFolder(FOLDERID_RoamingAppData);
  // Without an application data folder the result is empty; joining anyway would give a path at
  // the root of the current drive.
  return appData.empty() ? std::string() : appData + "\\Pixmill\\pixmill.ini";
}

WindowServices DefaultWindowServices() {
  return SystemWindowServices(WindowOutputBases(), BrowseForFolder, EndProcess, DefaultSettingsFile());
}

// The container classes come first because BuildControls needs them. A class that is already
// registered counts as success, so a second window in the same process works. The constructor does
// not look at the result: a failure shows there as a null window_.
bool RegisterWindowClasses(HINSTANCE instance) {
  if (!RegisterContainerClasses(instance)) return false;
  WNDCLASSEXW windowClass{};
  windowClass.cbSize = sizeof windowClass;
  windowClass.lpfnWndProc = MainWindow::WindowProc;
  windowClass.hInstance = instance;
  windowClass.hIcon = Skin::Get().LargeIcon();
  windowClass.hIconSm = Skin::Get().SmallIcon();
  windowClass.hCursor = LoadCursor(nullptr, IDC_ARROW);
  windowClass.lpszClassName = kMainWindowClass;
  return RegisterClassExW(&windowClass) || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
}

// WithDialogs runs before the members of this class exist, so it may capture `this` but must not
// read window_ or any other member. The constructing thread is recorded as the UI thread and has
// to be the one that runs the message loop.
MainWindow::MainWindow(WindowServices services)
    : WindowModel(WithDialogs(std::move(services)), static_cast<WindowView&>(*this)),
      uiThread_(GetCurrentThreadId()) {
  openFileFilter_ = std::string(UiText(TextId::OpenFileFilter));
  RegisterWindowClasses(GetModuleHandleW(nullptr));
  // Made at the system's DPI; a window that opens on a screen of another
  // one is laid out again below.
  dpi_ = DpiOf(nullptr);
  // A popup without the system's frame: the window draws its own caption
  // line with close and minimize buttons. The minimize box lets the task
  // bar minimize and restore it.
  CreateWindowExW(0, kMainWindowClass, platform::Wide(kWindowCaption).c_str(),
                  WS_POPUP | WS_SYSMENU | WS_MINIMIZEBOX, Px(kWindowPlace.x), Px(kWindowPlace.y),
                  Px(kWindowPlace.width), Px(kWindowPlace.height), nullptr, nullptr,
                  GetModuleHandleW(nullptr), this);
  // window_ is set by WindowProc during WM_NCCREATE, through the `this` passed as the last
  // argument, so the return value is not needed. When creation fails it is null and main leaves
  // after checking Handle().
  if (!window_) return;
  BuildControls();
  if (const UINT dpi = DpiOf(window_); dpi != dpi_) {
    dpi_ = dpi;
    LayOut();
  }
  BuildTooltips();
  // After the shape step, which leaves the layered style alone: accepting
  // drops adds its own bit to the extended style.
  DragAcceptFiles(window_, TRUE);
  // Last, because callbacks from the model use the control table and the tooltip window, as
  // ControlChanged and SetTooltip do.
  Start();
}

// Fills in just the services the caller left empty, so a caller can put its own in place of the
// dialogs. The lambdas read window_ when they are called, by which time the window can own the
// message box.
WindowServices MainWindow::WithDialogs(WindowServices services) {
  if (!services.chooseFile)
    services.chooseFile = [this](const std::string& initial) { return ShowOpenFileDialog(initial); };
  if (!services.showMessage)
    services.showMessage = [this](const std::string& text, const std::string& caption) {
      ShowMessageBox(window_, text, caption, MB_OK);
    };
  if (!services.confirm)
    services.confirm = [this](const std::string& text, const std::string& caption) {
      // What cannot be undone is not what Enter does.
      return ShowMessageBox(window_, text, caption, MB_OKCANCEL | MB_ICONWARNING | MB_DEFBUTTON2) == IDOK;
    };
  return services;
}

MainWindow::~MainWindow() {
  // DestroyWindow sends its messages while the members are still alive, and WM_NCDESTROY then
  // clears window_. If the window has already gone, window_ is null and nothing is destroyed
  // twice.
  if (window_) DestroyWindow(window_);
}

// Empty for a row outside the list, including the -1 that stands for no hovered row. ItemTooltip
// relies on this as its range check before it indexes Items().
std::optional<ConvertStatus> MainWindow::ItemMark(int index) const {
  if (index < 0 || static_cast<std::size_t>(index) >= Items().size()) return std::nullopt;
  return Items()[static_cast<std::size_t>(index)].status;
}

std::string MainWindow::ItemTooltip(int index) const {
  if (!ItemMark(index)) return {};
  const TooltipParts& tooltip = Items()[static_cast<std::size_t>(index)].tooltip;
  return tooltip.lead + tooltip.fileName + tooltip.tail;
}

std::string MainWindow::TooltipOf(HWND tool) const {
  const auto found = tooltipTexts_.find(tool);
  return found == tooltipTexts_.end() ? std::string() : found->second;
}

void MainWindow::Show() {
  ShowWindow(window_, SW_SHOWNORMAL);
  UpdateWindow(window_);
  SetFocus(Control(ControlId::FileList));
}

bool MainWindow::HandleDialogKeys(MSG& message) {
  // IsDialogMessageW handles Tab, arrows and Enter, and has already dispatched the message when it
  // returns true, so the loop must not dispatch it again.
  return window_ && IsDialogMessageW(window_, &message);
}

void MainWindow::BuildControls() {
  // Entered first, so that rows placed directly on the window find it as their parent.
  controls_[static_cast<std::size_t>(ControlId::Window)] = window_;
  bool afterRadio = false;
  for (const ControlRow& row : WindowControls()) {
    // The parent is looked up among the controls made so far, so the table has to list a container
    // before the controls inside it.
    const HWND parent = Control(row.parent);
    const std::string shown = ControlCaption(row);
    // The right and bottom edges are scaled as positions, not as sizes. A control at 10 with width
    // 11 ends at Px(21), exactly where a neighbour placed at 21 begins, so rounding opens no gap.
    const RECT place{Px(row.place.x), Px(row.place.y), Px(row.place.x + row.place.width),
                     Px(row.place.y + row.place.height)};
    HWND control;
    if (const std::optional<ContainerLook> look = ContainerLookOf(row.kind)) {
      control = CreateContainer(parent, *look, shown, DialogId(row.id), place);
    } else {
      const WindowKind k = KindOf(row.kind);
      control = CreateWindowExW(k.exStyle, k.windowClass, platform::Wide(shown).c_str(),
                                k.style | WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS, place.left, place.top,
                                place.right - place.left, place.bottom - place.top, parent,
                                reinterpret_cast<HMENU>(static_cast<INT_PTR>(DialogId(row.id))),
                                GetModuleHandleW(nullptr), nullptr);
    }
    controls_[static_cast<std::size_t>(row.id)] = control;
    SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(FontOf(row.kind, dpi_)), FALSE);
    if (TracksHover(row.kind)) TrackHover(control);
    // The options button is reached by Tab like the push buttons; close and
    // minimize have their keys (Alt+F4, the system menu).
    if (row.id == ControlId::OptionsButton) AddStyle(control, WS_TABSTOP);
    // One group of radio buttons: it starts at the first and ends where
    // the control after the last begins.
    const bool radio = row.kind == ControlKind::Radio;
    // True at both ends of the run: in Label, Radio, Radio, Check, the first Radio and the Check
    // get WS_GROUP. The arrow keys and the automatic unchecking then stay within the two radio
    // buttons. A second separate run would form a group of its own.
    if (radio != afterRadio) AddStyle(control, WS_GROUP);
    afterRadio = radio;
    if ((radio || row.kind == ControlKind::Check) && row.initial.checked)
      SendMessageW(control, BM_SETCHECK, BST_CHECKED, 0);
    if (row.kind == ControlKind::Slider) SetupSlider(control, row.initial);
    if (row.hidden) {
      // It waits hidden for its moment, over the controls it overlaps.
      ShowWindow(control, SW_HIDE);
      SetWindowPos(control, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    }
  }
  // The summary line shows its whole text as a tooltip, which needs mouse
  // messages of its own.
  AddStyle(Control(ControlId::SummaryLine), SS_NOTIFY);
  // The list handles keys and mouse itself, so the window sees Delete, the context menu and mouse
  // moves over rows only by subclassing it.
  SetWindowSubclass(Control(ControlId::FileList), ListProc, 0, reinterpret_cast<DWORD_PTR>(this));
}

void MainWindow::BuildTooltips() {
  // Owned by window_, so the system destroys it together with the window.
  tooltips_ = CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_NOPREFIX | TTS_ALWAYSTIP,
                              CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, window_, nullptr,
                              GetModuleHandleW(nullptr), nullptr);
  // Setting a maximum width also lets a tooltip wrap over several lines, which long paths need.
  SendMessageW(tooltips_, TTM_SETMAXTIPWIDTH, 0, 480);
  for (const ControlId id : {ControlId::ConvertButton, ControlId::SummaryLine, ControlId::FileList}) {
    TOOLINFOW tool{};
    tool.cbSize = TTTOOLINFOW_V2_SIZE;  // understood by every common-controls version
    // TTF_IDISHWND makes uId a window handle, which OnTooltipText gets back in idFrom.
    // TTF_SUBCLASS lets the tooltip watch the mouse over the control without messages being
    // relayed to it.
    tool.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
    tool.hwnd = window_;
    tool.uId = reinterpret_cast<UINT_PTR>(Control(id));
    // The text is requested by TTN_GETDISPINFOW when a tip is about to show, so a changed text
    // needs no update of the registered tool.
    tool.lpszText = LPSTR_TEXTCALLBACKW;
    SendMessageW(tooltips_, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
  }
}

void MainWindow::SetTooltip(HWND tool, const std::string& text) {
  tooltipTexts_[tool] = text;
  // Hides a tip that may be showing the old text; the next one asks for the new text.
  SendMessageW(tooltips_, TTM_POP, 0, 0);
}

// The list has one tool for all its rows, so its text follows hoveredItem_, which ListProc keeps
// up to date. The other tools have a fixed text each in tooltipTexts_.
void MainWindow::OnTooltipText(NMTTDISPINFOW& info) {
  const HWND tool = reinterpret_cast<HWND>(info.hdr.idFrom);
  if (tool == Control(ControlId::FileList)) {
    tooltipText_ = platform::Wide(ItemTooltip(hoveredItem_));
  } else {
    tooltipText_ = platform::Wide(TooltipOf(tool));
  }
  info.lpszText = tooltipText_.data();  // lives until the next request
}

LRESULT CALLBACK MainWindow::ListProc(HWND list, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR,
                                      DWORD_PTR selfData) {
  auto* self = reinterpret_cast<MainWindow*>(selfData);
  if (message == WM_KEYDOWN && wParam == VK_DELETE) {
    self->DeleteSelectedItems();
    return 0;
  }
  if (message == WM_CONTEXTMENU) {
    // The signed macros matter: the menu key sends -1, -1, which ListMenuRow looks for, and
    // screens left of or above the main one have negative coordinates.
    self->ShowListMenu({GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)});
    return 0;
  }
  if (message == WM_MOUSEMOVE) {
    const LRESULT hit = SendMessageW(list, LB_ITEMFROMPOINT, 0, lParam);
    const int item = HIWORD(hit) ? -1 : LOWORD(hit);  // outside every item
    if (item != self->hoveredItem_) {
      // A new item: hide the old tip so the next one asks for its text.
      self->hoveredItem_ = item;
      SendMessageW(self->tooltips_, TTM_POP, 0, 0);
    }
  } else if (message == WM_NCDESTROY) {
    // A subclass must be taken off before its window is gone. The message still goes on to the
    // list's own procedure below.
    RemoveWindowSubclass(list, ListProc, 0);
  }
  return DefSubclassProc(list, message, wParam, lParam);
}

// Rounded corners and uniform translucency, applied once when the window
// is created.
void MainWindow::ApplyShape() {
  RECT outer;
  GetWindowRect(window_, &outer);
  const HRGN region = CreateRoundRectRgn(0, 0, outer.right - outer.left, outer.bottom - outer.top,
                                         Px(kWindowCornerEllipse), Px(kWindowCornerEllipse));
  SetWindowRgn(window_, region, TRUE);  // the window owns the region now
  SetWindowLongW(window_, GWL_EXSTYLE, WS_EX_LAYERED | WS_EX_CONTROLPARENT);
  // Works only on a window that already has WS_EX_LAYERED, hence after the style is set.
  SetLayeredWindowAttributes(window_, 0, kWindowAlpha, LWA_ALPHA);
}

// Paints from back to front and covers the whole client area, which is what allows WM_ERASEBKGND
// to be skipped. It uses nothing but the given DC, so it serves both WM_PAINT and WM_PRINTCLIENT.
void MainWindow::Paint(HDC dc) {
  RECT client;
  GetClientRect(window_, &client);
  FillRect(dc, &client, Skin::Get().BodyBrush());
  const int titleHeight = Px(kTitleHeight);
  const RECT band{0, 0, client.right, titleHeight};
  FillVerticalGradient(dc, band, skin::kTitleTop, skin::kTitleBottom);
  const HGDIOBJ oldPen = SelectObject(dc, GetStockObject(DC_PEN));
  SetDCPenColor(dc, skin::kPanelBorder);
  MoveToEx(dc, 0, titleHeight, nullptr);
  LineTo(dc, client.right, titleHeight);
  SelectObject(dc, oldPen);
}

bool MainWindow::IsTitleLine(POINT screenPoint) const {
  const HWND title = Control(ControlId::TitleLine);
  // The window can be hit-tested before BuildControls has made the title.
  if (!title) return false;
  RECT place;
  GetWindowRect(title, &place);
  return PtInRect(&place, screenPoint);
}

LRESULT CALLBACK MainWindow::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  // Ties the object to its window. Messages that arrive earlier find no object and get the default
  // handling. window_ must be set here already, because WM_CREATE runs ApplyShape before
  // CreateWindowExW returns.
  if (message == WM_NCCREATE) {
    auto* self = static_cast<MainWindow*>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams);
    self->window_ = window;
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
  }
  auto* self = reinterpret_cast<MainWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (!self) return DefWindowProcW(window, message, wParam, lParam);
  // The last message a window gets. Both links are cut, so nothing reaches the object through the
  // old handle and the destructor does not destroy the window again.
  if (message == WM_NCDESTROY) {
    SetWindowLongPtrW(window, GWLP_USERDATA, 0);
    self->window_ = nullptr;
    return DefWindowProcW(window, message, wParam, lParam);
  }
  return self->HandleMessage(message, wParam, lParam);
}

LRESULT MainWindow::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_CREATE:
      ApplyShape();
      return 0;
    case WM_PAINT: {
      PAINTSTRUCT paint;
      const HDC dc = BeginPaint(window_, &paint);
      Paint(dc);
      EndPaint(window_, &paint);
      return 0;
    }
    case WM_PRINTCLIENT:
      Paint(reinterpret_cast<HDC>(wParam));
      return 0;
    case WM_ERASEBKGND:
      // Reports the background as erased: Paint fills it anyway, and erasing first would make the
      // window flicker.
      return 1;
    case WM_NCHITTEST:
      // The title line moves the window.
      if (IsTitleLine({GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)})) return HTCAPTION;
      return HTCLIENT;
    case WM_CTLCOLORSTATIC:
      return OnCtlColorStatic(reinterpret_cast<HDC>(wParam), reinterpret_cast<HWND>(lParam));
    case WM_COMMAND:
      OnCommand(LOWORD(wParam), HIWORD(wParam));
      return 0;
    case WM_HSCROLL:
      // A null lParam means a scroll bar of the window itself, not a slider.
      if (lParam) OnSliderScroll(reinterpret_cast<HWND>(lParam), LOWORD(wParam));
      return 0;
    case WM_MEASUREITEM: {
      auto* measure = reinterpret_cast<MEASUREITEMSTRUCT*>(lParam);
      // Sent while the list box is being created, before the control table holds its handle, so
      // the control type decides. A list with fixed row height asks just this once; LayOut sends
      // later heights itself.
      if (measure->CtlType == ODT_LISTBOX) measure->itemHeight = static_cast<UINT>(Px(kListItemHeight));
      return TRUE;
    }
    case WM_DRAWITEM:
      OnDrawItem(*reinterpret_cast<const DRAWITEMSTRUCT*>(lParam));
      return TRUE;
    case WM_NOTIFY: {
      auto* header = reinterpret_cast<NMHDR*>(lParam);
      if (header->hwndFrom == tooltips_ && header->code == TTN_GETDISPINFOW) {
        OnTooltipText(*reinterpret_cast<NMTTDISPINFOW*>(lParam));
      }
      return 0;
    }
    case WM_DROPFILES:
      OnDropFiles(reinterpret_cast<HDROP>(wParam));
      return 0;
    case WM_TIMER:
      if (wParam == kProgressTimer) UpdateProgress();
      return 0;
    case WM_DPICHANGED:
      OnDpiChanged(HIWORD(wParam), *reinterpret_cast<const RECT*>(lParam));
      return 0;
    case WM_ACTIVATE:
      OnActivate(LOWORD(wParam) != WA_INACTIVE);
      // The default handling would put the focus on the window itself and undo what OnActivate
      // did. When OnActivate found no usable control it cleared focusWhenInactive_, and the
      // default handling goes ahead.
      if (LOWORD(wParam) != WA_INACTIVE && focusWhenInactive_) return 0;  // the focus is placed
      return DefWindowProcW(window_, message, wParam, lParam);
    // Asked by IsDialogMessageW when Enter is pressed. This window is not a dialog, so it has to
    // name its default button itself.
    case DM_GETDEFID:
      // Enter anywhere but on another push button starts the conversion.
      return MAKELRESULT(GetDlgCtrlID(Control(ControlId::ConvertButton)), DC_HASDEFID);
    case WM_CLOSE:
      // The system's close (Alt+F4, the task bar) ends the program like the
      // close button.
      EndRequested();
      // Not passed on: DefWindowProcW would destroy the window at once.
      return 0;
    case kRunOnUiThread: {
      // Takes over the function that RunOnUiThread or PostToUiThread released, and frees it after
      // the call.
      const std::unique_ptr<std::function<void()>> work(reinterpret_cast<std::function<void()>*>(lParam));
      (*work)();
      return 0;
    }
    default:
      return DefWindowProcW(window_, message, wParam, lParam);
  }
}

LRESULT MainWindow::OnCtlColorStatic(HDC dc, HWND control) {
  // The title line sits on the caption band: white text, nothing behind it.
  SetBkMode(dc, TRANSPARENT);
  if (control == Control(ControlId::TitleLine)) {
    SetTextColor(dc, RGB(255, 255, 255));
    return reinterpret_cast<LRESULT>(GetStockObject(NULL_BRUSH));
  }
  SetTextColor(dc, skin::kText);
  return reinterpret_cast<LRESULT>(Skin::Get().BodyBrush());
}

void MainWindow::OnCommand(int dialogId, int code) {
  const std::optional<ControlId> id = ControlOfDialogId(dialogId);
  // An edit control also sends EN_CHANGE when its text is set by the program, not just while the
  // user types.
  if (id == ControlId::FolderEdit && code == EN_CHANGE) return FolderTyped(WindowTextOf(Control(*id)));
  if (!id || code != BN_CLICKED) return;
  const ControlKind kind = ControlOf(*id).kind;
  // The buttons mark themselves; the model takes the mark they show.
  if (kind == ControlKind::Radio || kind == ControlKind::Check)
    return SetChecked(*id, SendMessageW(Control(*id), BM_GETCHECK, 0, 0) == BST_CHECKED);
  ButtonClicked(*id);
}

void MainWindow::ButtonClicked(ControlId id) {
  switch (id) {
    case ControlId::MinimizeButton:
      // Minimizing a window that is hidden would bring it up on the task bar.
      if (IsWindowVisible(window_)) ShowWindow(window_, SW_MINIMIZE);
      return;
    case ControlId::OptionsButton: return EditOptions();
    default: return Click(id);
  }
}

void MainWindow::EditOptions() {
  const std::optional<RunOptions> edited = EditRunOptions(window_, ChosenRunOptions(), Services());
  if (edited) SetRunOptions(*edited);
}

void MainWindow::OnSliderScroll(HWND slider, int code) {
  // Every step of a drag, a key or a page moves the slider; the
  // notification that ends the drag repeats the last one.
  if (code == TB_ENDTRACK) return;
  const std::optional<ControlId> id = ControlOfDialogId(GetDlgCtrlID(slider));
  if (!id || ControlOf(*id).kind != ControlKind::Slider) return;
  // Read from the slider because the notification carries a position only for some codes, not for
  // keys or page steps.
  SetPosition(*id, static_cast<int>(SendMessageW(slider, TBM_GETPOS, 0, 0)));
}

void MainWindow::OnDropFiles(HDROP drop) {
  std::vector<std::string> paths;
  const UINT count = DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0);
  for (UINT i = 0; i < count; ++i) {
    // The first call returns the length without the terminator, the second the number of
    // characters copied. A path of 12 characters gets 13 places and is then cut back to 12.
    std::wstring path(DragQueryFileW(drop, i, nullptr, 0) + 1, L'\0');
    path.resize(DragQueryFileW(drop, i, path.data(), static_cast<UINT>(path.size())));
    if (!path.empty()) paths.push_back(platform::Utf8(path));
  }
  // Frees the drop data, so the paths must have been copied out before. The model gets its own
  // strings afterwards.
  DragFinish(drop);
  Drop(paths);
}

void MainWindow::OnDrawItem(const DRAWITEMSTRUCT& item) {
  if (item.CtlType == ODT_LISTBOX) return DrawListItem(item);
  if (item.CtlType != ODT_BUTTON) return;
  const std::optional<ControlId> id = ControlOfDialogId(static_cast<int>(item.CtlID));
  if (!id) return;
  DrawImageButton(item, ImagesOf(*id, dpi_), !IsTitleButton(*id));
}

// The default also covers ItemMark::None, which DrawListItem filters out before it calls this.
MarkKind KindOfMark(pixmill::ItemMark mark) {
  switch (mark) {
    case pixmill::ItemMark::Failed: return MarkKind::Failed;
    case pixmill::ItemMark::Replaced: return MarkKind::Replaced;
    case pixmill::ItemMark::Skipped: return MarkKind::Skipped;
    case pixmill::ItemMark::Damaged: return MarkKind::Damaged;
    default: return MarkKind::Converted;
  }
}

void MainWindow::DrawListItem(const DRAWITEMSTRUCT& item) {
  const HDC dc = item.hDC;
  const bool selected = item.itemState & ODS_SELECTED;
  FillRect(dc, &item.rcItem, GetSysColorBrush(selected ? COLOR_HIGHLIGHT : COLOR_WINDOW));
  // An empty list asks for its focus to be drawn with item -1, which is the largest value once
  // unsigned. The size check covers a row the model does not hold.
  if (item.itemID == static_cast<UINT>(-1) || item.itemID >= Items().size()) return;
  const ListedItem& listed = Items()[item.itemID];
  // The pixmill:: is needed: inside the class, plain ItemMark names the method.
  if (listed.mark != pixmill::ItemMark::None) DrawMark(dc, item.rcItem, KindOfMark(listed.mark));
  RECT text = item.rcItem;
  text.left += Px(kListMarkWidth + kListTextIndent);
  SetBkMode(dc, TRANSPARENT);
  // The selection's text colour wins over the failed colour, which is meant for the normal
  // background.
  SetTextColor(dc, selected                                   ? GetSysColor(COLOR_HIGHLIGHTTEXT)
                   : listed.mark == pixmill::ItemMark::Failed ? skin::kFailed
                                                              : GetSysColor(COLOR_WINDOWTEXT));
  const std::wstring path = platform::Wide(listed.path);
  DrawTextW(dc, path.c_str(), static_cast<int>(path.size()), &text,
            DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
  // DrawFocusRect inverts what is beneath it, so it comes last, over a row that has just been
  // filled.
  if (item.itemState & ODS_FOCUS) DrawFocusRect(dc, &item.rcItem);
}

void MainWindow::UpdateProgress() {
  const std::optional<ProgressSnapshot> now = Progress();
  if (!now) return;
  const HWND bar = Control(ControlId::ProgressBar);
  // A total of 0 would give the bar an empty range, so it is at least 1. The range goes first
  // because the bar clamps the position to it.
  SendMessageW(bar, PBM_SETRANGE32, 0, std::max(1, now->total));
  SendMessageW(bar, PBM_SETPOS, static_cast<WPARAM>(now->done), 0);
  SetTextOf(Control(ControlId::ProgressCount), ProgressCountText(*now));
  SetTextOf(Control(ControlId::ProgressFile), FitPath(Control(ControlId::ProgressFile), "", now->current));
}

void MainWindow::RunOnUiThread(const std::function<void()>& work) {
  // Waiting for its own message would block the UI thread for good, so there the work runs
  // directly.
  if (GetCurrentThreadId() == uiThread_) return work();
  std::promise<void> ran;
  std::future<void> done = ran.get_future();
  // Capturing by reference is sound because this call stays in done.wait() until the work has run
  // and set the promise. For the same reason a caller must not hold a lock the work needs.
  auto call = std::make_unique<std::function<void()>>([&work, &ran] {
    work();
    ran.set_value();
  });
  // If posting fails, `call` still owns the function and frees it, and the work is not run. After
  // a successful post the UI thread may already have deleted the function; release() merely gives
  // up the pointer and does not touch it.
  if (!PostMessageW(window_, kRunOnUiThread, 0, reinterpret_cast<LPARAM>(call.get()))) return;
  call.release();  // the UI thread owns it now
  done.wait();
}

// Does not wait, so the function is moved to the heap and whatever it refers to must outlive the
// caller. Even on the UI thread it runs later, from the message loop. If posting fails, the work
// is dropped.
void MainWindow::PostToUiThread(std::function<void()> work) {
  auto call = std::make_unique<std::function<void()>>(std::move(work));
  if (PostMessageW(window_, kRunOnUiThread, 0, reinterpret_cast<LPARAM>(call.get()))) call.release();
}

void MainWindow::LayOut() {
  for (const ControlRow& row : WindowControls()) {
    const HWND control = Control(row.id);
    if (!control) continue;
    // Leaves the stacking order alone, so panels raised over the controls they overlap stay on
    // top.
    SetWindowPos(control, nullptr, Px(row.place.x), Px(row.place.y), Px(row.place.width), Px(row.place.height),
                 SWP_NOZORDER | SWP_NOACTIVATE);
    SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(FontOf(row.kind, dpi_)), TRUE);
  }
  const HWND list = Control(ControlId::FileList);
  SendMessageW(list, LB_SETITEMHEIGHT, 0, Px(kListItemHeight));
  // The widest item is measured again as items come; the range so far
  // grows with the font.
  listWidth_ = 0;
  SendMessageW(list, LB_SETHORIZONTALEXTENT, 0, 0);
  std::vector<std::string> listed;
  for (const ListedItem& item : Items()) listed.push_back(item.path);
  if (!listed.empty()) {
    const HDC dc = GetDC(list);
    const HGDIOBJ oldFont = SelectObject(dc, Skin::Get().UiFont(dpi_));
    for (const std::string& path : listed) {
      const std::wstring wide = platform::Wide(path);
      SIZE extent{};
      GetTextExtentPoint32W(dc, wide.c_str(), static_cast<int>(wide.size()), &extent);
      // The same sum as in ItemsAppended, and the two must stay alike. At a scale of 1, a text 300
      // pixels wide needs 24 + 300 = 324.
      listWidth_ = std::max(listWidth_, static_cast<int>(Px(kListMarkWidth + 2 * kListTextIndent) + extent.cx));
    }
    SelectObject(dc, oldFont);
    ReleaseDC(list, dc);
    SendMessageW(list, LB_SETHORIZONTALEXTENT, static_cast<WPARAM>(listWidth_), 0);
  }
  RECT outer;
  GetWindowRect(window_, &outer);
  SetWindowPos(window_, nullptr, outer.left, outer.top, Px(kWindowPlace.width), Px(kWindowPlace.height),
               SWP_NOZORDER | SWP_NOACTIVATE);
  // The rounded corners at the new size; the styles stay.
  SetWindowRgn(window_, CreateRoundRectRgn(0, 0, Px(kWindowPlace.width), Px(kWindowPlace.height),
                                           Px(kWindowCornerEllipse), Px(kWindowCornerEllipse)), TRUE);
  InvalidateRect(window_, nullptr, TRUE);
}

void MainWindow::OnDpiChanged(UINT dpi, const RECT& suggested) {
  // Set first, since the placement here and the fonts in LayOut depend on it.
  dpi_ = dpi;
  // Where the system suggests, at the size of the new scale.
  SetWindowPos(window_, nullptr, suggested.left, suggested.top, Px(kWindowPlace.width), Px(kWindowPlace.height),
               SWP_NOZORDER | SWP_NOACTIVATE);
  LayOut();
}

void MainWindow::OnActivate(bool active) {
  const HWND focus = GetFocus();
  if (!active) {
    // Kept only when the focus is on a child of this window, so an unrelated focus does not
    // replace the remembered control.
    if (focus && IsChild(window_, focus)) focusWhenInactive_ = focus;
    return;
  }
  const HWND back = focusWhenInactive_;
  // While the window was inactive the control may have been destroyed, greyed or hidden.
  // Forgetting it lets WM_ACTIVATE fall back to the default handling.
  if (!back || !IsWindow(back) || !IsWindowEnabled(back) || !IsWindowVisible(back)) {
    focusWhenInactive_ = nullptr;
    return;
  }
  SetFocus(back);
  ShowFocus();
}

void MainWindow::ShowFocus() {
  // A button draws its focus ring only once the keyboard has been used;
  // the focus given back after a dialog must be seen where it is.
  SendMessageW(window_, WM_CHANGEUISTATE, MAKEWPARAM(UIS_CLEAR, UISF_HIDEFOCUS), 0);
}

// Must run before EnableWindow: a disabled control that kept the focus would leave the keyboard
// without effect. The pair remembered here lets AfterEnabling return the focus.
void MainWindow::BeforeDisabling(HWND control) {
  if (GetFocus() != control) return;
  // Not the next control in the Tab order (the folder box): the button
  // beside it that a run leaves enabled, or the list.
  HWND standIn = Control(ControlId::AddFileButton);
  if (!IsWindowEnabled(standIn) || !IsWindowVisible(standIn)) standIn = Control(ControlId::FileList);
  greyedFocus_ = control;
  focusStandIn_ = standIn;
  SetFocus(standIn);
}

void MainWindow::AfterEnabling(HWND control) {
  if (control != greyedFocus_) return;
  // Back only when the user left the focus where we put it.
  if (GetFocus() == focusStandIn_) SetFocus(control);
  // Forgotten even when the focus was not moved back, so a later enabling cannot pull it away from
  // where the user went.
  greyedFocus_ = focusStandIn_ = nullptr;
}

void MainWindow::DeleteSelectedItems() {
  const std::vector<int> rows = SelectedRows();
  if (rows.empty()) return;
  // The selection moves to the row that takes the place of the first removed one. Removing rows 1
  // and 2 of five leaves three and selects row 1; removing row 4 of five leaves four, and min(4,
  // 3) selects row 3.
  const int first = *std::min_element(rows.begin(), rows.end());
  RemoveItems(rows);
  const HWND list = Control(ControlId::FileList);
  // Counted after RemoveItems, because the list has shrunk by then through ItemsRemoved.
  const int count = static_cast<int>(SendMessageW(list, LB_GETCOUNT, 0, 0));
  if (count <= 0) return;
  const int next = std::min(first, count - 1);
  // Row -1 stands for the whole list, so this clears the selection before one row is chosen.
  SendMessageW(list, LB_SETSEL, FALSE, -1);
  SendMessageW(list, LB_SETSEL, TRUE, next);
  SendMessageW(list, LB_SETCARETINDEX, static_cast<WPARAM>(next), FALSE);
}

void MainWindow::ControlChanged(ControlId id) {
  const HWND control = Control(id);
  const bool enabled = IsEnabled(id);
  // The focus moves away before the control is disabled and returns after it is enabled, because a
  // disabled window cannot take the focus. That is why the old state is read before EnableWindow.
  if (!enabled && IsWindowEnabled(control)) BeforeDisabling(control);
  const bool wasDisabled = !IsWindowEnabled(control);
  EnableWindow(control, enabled);
  if (enabled && wasDisabled) AfterEnabling(control);
  switch (id) {
    case ControlId::Window: return;
    case ControlId::SummaryLine: return DrawSummaryLine();
    case ControlId::FolderEdit:
      SetTextOf(control, FolderText());
      return;
    case ControlId::ConvertButton: return SetTooltip(control, std::string(UiText(TextId::SaveTo)) + OutputFolder());
    default: return DrawOption(ControlOf(id));
  }
}

void MainWindow::DrawOption(const ControlRow& row) {
  const HWND control = Control(row.id);
  // Neither BM_SETCHECK nor TBM_SETPOS makes the control notify its parent, so showing the model's
  // state does not come back as user input.
  if (row.kind == ControlKind::Radio || row.kind == ControlKind::Check)
    SendMessageW(control, BM_SETCHECK, IsChecked(row.id) ? BST_CHECKED : BST_UNCHECKED, 0);
  if (row.kind == ControlKind::Slider) SendMessageW(control, TBM_SETPOS, TRUE, Position(row.id));
  if (const std::optional<std::string> text = LabelText(row.id))
    SetTextOf(control, *text);
}

void MainWindow::DrawSummaryLine() {
  const HWND line = Control(ControlId::SummaryLine);
  const std::string counts = std::string(Summary().counts);
  if (Summary().folder.empty()) {
    SetTextOf(line, counts);
    SetTooltip(line, "");
    return;
  }
  // Without its last separator the folder shortens to "C:\...\保存文件".
  std::string folder = Summary().folder;
  if (platform::EndsWithSeparator(folder)) folder.pop_back();
  // When not even the last part of the folder fits, FitPath drops the separator and the line shows
  // the counts alone. The tooltip still holds the whole folder.
  SetTextOf(line, FitPath(line, counts + ", ", folder));
  SetTooltip(line, counts + std::string(UiText(TextId::SavedIn)) + Summary().folder);
}

void MainWindow::BusyChanged() {
  // Before the panel appears, so that it does not come up with the numbers of the previous run.
  UpdateProgress();
  if (IsBusy()) {
    SetWindowPos(Control(ControlId::BusyPanel), HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_SHOWWINDOW);
    SetTimer(window_, kProgressTimer, static_cast<UINT>(kProgressIntervalMs), nullptr);
  } else {
    KillTimer(window_, kProgressTimer);
    ShowWindow(Control(ControlId::BusyPanel), SW_HIDE);
  }
}

// The marks are not stored in the list box: DrawListItem reads them from Items(), so a repaint is
// enough.
void MainWindow::MarksChanged(const std::vector<int>&) { InvalidateRect(Control(ControlId::FileList), nullptr, TRUE); }

void MainWindow::ItemsAppended(std::span<const std::string> added) {
  const HWND list = Control(ControlId::FileList);
  // One pass with drawing off: a redraw per added string made a list of
  // thousands take most of a minute.
  SendMessageW(list, WM_SETREDRAW, FALSE, 0);
  // Reserves room for the new rows at once instead of letting the list grow with each string.
  SendMessageW(list, LB_INITSTORAGE, added.size(), 0);
  const HDC dc = GetDC(list);
  const HGDIOBJ oldFont = SelectObject(dc, Skin::Get().UiFont(dpi_));
  int widest = listWidth_;
  for (const std::string& path : added) {
    const std::wstring wide = platform::Wide(path);
    SendMessageW(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(wide.c_str()));
    SIZE extent{};
    GetTextExtentPoint32W(dc, wide.c_str(), static_cast<int>(wide.size()), &extent);
    widest = std::max(widest, static_cast<int>(Px(kListMarkWidth + 2 * kListTextIndent) + extent.cx));
  }
  SelectObject(dc, oldFont);
  ReleaseDC(list, dc);
  // The scroll range only widens here; ItemsCleared and LayOut are where it starts again from
  // zero.
  if (widest > listWidth_) {
    listWidth_ = widest;
    SendMessageW(list, LB_SETHORIZONTALEXTENT, static_cast<WPARAM>(listWidth_), 0);
  }
  SendMessageW(list, WM_SETREDRAW, TRUE, 0);
  InvalidateRect(list, nullptr, TRUE);
}

void MainWindow::ItemsRemoved(const std::vector<int>& rowsHighestFirst) {
  const HWND list = Control(ControlId::FileList);
  SendMessageW(list, WM_SETREDRAW, FALSE, 0);
  // The order matters: deleting row 5 and then row 2 hits the right rows, while deleting 2 first
  // would turn the old row 5 into row 4.
  for (int row : rowsHighestFirst) SendMessageW(list, LB_DELETESTRING, static_cast<WPARAM>(row), 0);
  SendMessageW(list, WM_SETREDRAW, TRUE, 0);
  InvalidateRect(list, nullptr, TRUE);
}

void MainWindow::ItemsCleared() {
  listWidth_ = 0;
  SendMessageW(Control(ControlId::FileList), LB_RESETCONTENT, 0, 0);
  SendMessageW(Control(ControlId::FileList), LB_SETHORIZONTALEXTENT, 0, 0);
}

std::vector<int> MainWindow::SelectedRows() const {
  const HWND list = Control(ControlId::FileList);
  const LRESULT count = SendMessageW(list, LB_GETSELCOUNT, 0, 0);
  if (count <= 0) return {};
  std::vector<int> rows(static_cast<std::size_t>(count));
  // Cut to the number of rows really written. The lower bound of 0 keeps an error result of -1
  // from becoming an enormous size.
  rows.resize(static_cast<std::size_t>(std::max<LRESULT>(
      0, SendMessageW(list, LB_GETSELITEMS, static_cast<WPARAM>(count), reinterpret_cast<LPARAM>(rows.data())))));
  return rows;
}

// Returns the row under the point, or -1. For the menu key it also replaces the point by a place
// below the caret row, where the caller then opens the menu.
int MainWindow::ListMenuRow(POINT& screenPoint) const {
  const HWND list = Control(ControlId::FileList);
  if (screenPoint.x == -1 && screenPoint.y == -1) {  // the menu key: at the caret item
    const int index = static_cast<int>(SendMessageW(list, LB_GETCARETINDEX, 0, 0));
    RECT cell{};
    SendMessageW(list, LB_GETITEMRECT, static_cast<WPARAM>(std::max(index, 0)), reinterpret_cast<LPARAM>(&cell));
    screenPoint = {cell.left + 8, cell.bottom};
    ClientToScreen(list, &screenPoint);
    return index;
  }
  // The mouse position is in screen coordinates, while LB_ITEMFROMPOINT expects them relative to
  // the list.
  POINT inList = screenPoint;
  ScreenToClient(list, &inList);
  const LRESULT hit = SendMessageW(list, LB_ITEMFROMPOINT, 0, MAKELPARAM(inList.x, inList.y));
  return HIWORD(hit) ? -1 : LOWORD(hit);  // outside every item
}

void MainWindow::ShowListMenu(POINT screenPoint) {
  int index = ListMenuRow(screenPoint);
  // An empty list may still report caret row 0; with no items 0 >= 0 holds and the row becomes -1.
  if (index >= static_cast<int>(Items().size())) index = -1;
  // Taken before the menu opens and passed on with the choice, so the command applies to the rows
  // the menu was built for.
  const std::vector<int> selected = SelectedRows();
  const ListMenu state = ListMenuAt(index, !selected.empty());
  const auto grayed = [](bool enabled) { return MF_STRING | (enabled ? 0 : MF_GRAYED); };
  const HMENU menu = CreatePopupMenu();
  // The part after the tab is just shown at the right edge; the key itself is handled by ListProc.
  AppendMenuW(menu, grayed(state.removeSelected), static_cast<UINT>(ListMenuEntry::RemoveSelected),
              platform::Wide(std::string(UiText(TextId::RemoveSelected)) + "\tDel").c_str());
  AppendMenuW(menu, grayed(state.clearList), static_cast<UINT>(ListMenuEntry::ClearList),
              platform::Wide(UiText(TextId::ClearList)).c_str());
  AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
  AppendMenuW(menu, grayed(state.openItemFolder), static_cast<UINT>(ListMenuEntry::OpenItemFolder),
              platform::Wide(UiText(TextId::OpenItemFolder)).c_str());
  AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
  AppendMenuW(menu, MF_STRING, static_cast<UINT>(ListMenuEntry::Options), platform::Wide(UiText(TextId::OptionsMenu)).c_str());
  // TPM_RETURNCMD returns the chosen entry directly instead of sending WM_COMMAND, so the entry
  // numbers cannot be mistaken for control ids in OnCommand. A dismissed menu returns 0.
  const auto chosen = static_cast<ListMenuEntry>(TrackPopupMenu(menu, TPM_RETURNCMD | TPM_RIGHTBUTTON, screenPoint.x,
                                                                screenPoint.y, 0, window_, nullptr));
  DestroyMenu(menu);
  if (chosen == ListMenuEntry::Options) return EditOptions();
  ChooseListMenuEntry(chosen, index, selected);
}

std::optional<std::string> MainWindow::ShowOpenFileDialog(const std::string& initialFolder) {
  // One entry, every file: "*.*" matches names without a point too.
  std::wstring filter = platform::Wide(openFileFilter_);
  // The filter is a list of name and pattern pairs, each text ended by a null and the list by one
  // more, which c_str() supplies. The nulls are appended by count because a literal would stop at
  // its first null.
  filter.append(1, L'\0').append(L"*.*").append(1, L'\0');
  // The zeroed buffer means no file name is suggested, and its size leaves room for paths longer
  // than MAX_PATH.
  std::wstring chosen(32768, L'\0');
  const std::wstring initial = platform::Wide(initialFolder);
  OPENFILENAMEW dialog{};
  dialog.lStructSize = sizeof dialog;
  dialog.hwndOwner = window_;
  dialog.lpstrFilter = filter.c_str();
  dialog.lpstrFile = chosen.data();
  dialog.nMaxFile = static_cast<DWORD>(chosen.size());
  if (!initial.empty()) dialog.lpstrInitialDir = initial.c_str();
  // OFN_NOCHANGEDIR keeps browsing from changing the process's current folder, on which relative
  // paths depend.
  dialog.Flags = OFN_EXPLORER | OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_HIDEREADONLY | OFN_NOCHANGEDIR;
  // Cancelling and a failed dialog look the same to the caller: no file.
  if (!GetOpenFileNameW(&dialog)) return std::nullopt;
  chosen.resize(chosen.find(L'\0'));
  return platform::Utf8(chosen);
}

}  // namespace pixmill::win32

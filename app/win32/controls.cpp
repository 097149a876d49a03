#include "app/win32/controls.h"

#include <commctrl.h>

#include <string>

#include "platform/win32_text.h"

namespace pixmill::win32 {

namespace {

constexpr int kLookSlot = 0;
// A byte offset, not an index: 8 in a 64-bit build, 4 in a 32-bit one. RegisterContainerClasses
// reserves the room for both slots.
constexpr int kFontSlot = sizeof(LONG_PTR);
constexpr int kCaptionIndent = 8;
constexpr int kPanelCorner = 10;  // ellipse of the panels' rounded corners
constexpr int kGroupCorner = 6;

ContainerLook LookOf(HWND window) {
  return static_cast<ContainerLook>(GetWindowLongPtrW(window, kLookSlot));
}

HBRUSH BackgroundBrush(ContainerLook look) {
  return look == ContainerLook::Notice ? Skin::Get().NoticeBrush() : Skin::Get().PanelBrush();
}

void PaintPanel(HWND window, HDC dc, const RECT& client) {
  const bool notice = LookOf(window) == ContainerLook::Notice;
  // RoundRect leaves the pixels outside its rounded corners alone, so the parent's background has
  // to be there first.
  PaintParentBackground(window, dc);
  GdiObject<HPEN> pen(CreatePen(PS_SOLID, notice ? 2 : 1,
                                notice ? skin::kNoticeBorder : skin::kPanelBorder));
  const HGDIOBJ oldPen = SelectObject(dc, pen.get());
  const HGDIOBJ oldBrush = SelectObject(dc, BackgroundBrush(LookOf(window)));
  const int inset = notice ? 1 : 0;
  // A two-pixel pen straddles the outline, so a notice panel starts one pixel in. On the right and
  // bottom the terms cancel (-1 + 1), so both looks end at client.right and client.bottom.
  RoundRect(dc, client.left + inset, client.top + inset, client.right - inset + (notice ? 1 : 0),
            client.bottom - inset + (notice ? 1 : 0), kPanelCorner, kPanelCorner);
  // The old objects go back before the pen leaves scope: GDI does not delete a pen that is still
  // selected into a DC.
  SelectObject(dc, oldBrush);
  SelectObject(dc, oldPen);
}

// The caption sits inside the top frame line, so the frame starts half a
// text line down and no control placed below the caption crosses it.
void PaintGroup(HWND window, HDC dc, const RECT& client) {
  FillRect(dc, &client, Skin::Get().PanelBrush());
  const HGDIOBJ oldFont = SelectObject(dc, reinterpret_cast<HFONT>(GetWindowLongPtrW(window, kFontSlot)));
  const std::string caption = WindowTextOf(window);
  SIZE extent{};
  const std::wstring wide = platform::Wide(caption);
  GetTextExtentPoint32W(dc, wide.c_str(), static_cast<int>(wide.size()), &extent);
  const int lineY = extent.cy / 2;
  GdiObject<HPEN> pen(CreatePen(PS_SOLID, 1, skin::kPanelBorder));
  const HGDIOBJ oldPen = SelectObject(dc, pen.get());
  const HGDIOBJ oldBrush = SelectObject(dc, GetStockObject(NULL_BRUSH));
  RoundRect(dc, client.left, client.top + lineY, client.right, client.bottom, kGroupCorner, kGroupCorner);
  SelectObject(dc, oldBrush);
  SelectObject(dc, oldPen);
  if (!caption.empty()) {
    RECT gap{kCaptionIndent - 2, 0, kCaptionIndent + extent.cx + 2, extent.cy};
    FillRect(dc, &gap, Skin::Get().PanelBrush());
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, IsEnabledWithAncestors(window) ? skin::kText : skin::kDisabledText);
    TextOutW(dc, kCaptionIndent, 0, wide.c_str(), static_cast<int>(wide.size()));
  }
  SelectObject(dc, oldFont);
}

void Paint(HWND window, HDC dc) {
  RECT client;
  GetClientRect(window, &client);
  if (LookOf(window) == ContainerLook::Group) {
    PaintGroup(window, dc, client);
  } else {
    PaintPanel(window, dc, client);
  }
}

// The colour requests are left out on purpose of this list: the container answers those itself,
// with its own background.
bool IsChildNotification(UINT message) {
  switch (message) {
    case WM_COMMAND:
    case WM_NOTIFY:
    case WM_HSCROLL:
    case WM_VSCROLL:
    case WM_DRAWITEM:
    case WM_MEASUREITEM:
      return true;
    default:
      return false;
  }
}

LRESULT CALLBACK ContainerProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (IsChildNotification(message)) {
    return SendMessageW(GetAncestor(window, GA_ROOT), message, wParam, lParam);
  }
  switch (message) {
    case WM_PAINT: {
      PAINTSTRUCT paint;
      const HDC dc = BeginPaint(window, &paint);
      Paint(window, dc);
      EndPaint(window, &paint);
      return 0;
    }
    case WM_PRINTCLIENT:
      Paint(window, reinterpret_cast<HDC>(wParam));
      return 0;
    case WM_ERASEBKGND:
      return 1;  // WM_PAINT covers every pixel
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLORBTN: {
      const HDC dc = reinterpret_cast<HDC>(wParam);
      SetBkMode(dc, TRANSPARENT);
      SetTextColor(dc, IsEnabledWithAncestors(window) ? skin::kText : skin::kDisabledText);
      return reinterpret_cast<LRESULT>(BackgroundBrush(LookOf(window)));
    }
    case WM_SETFONT:
      SetWindowLongPtrW(window, kFontSlot, static_cast<LONG_PTR>(wParam));
      if (LOWORD(lParam)) InvalidateRect(window, nullptr, TRUE);
      return 0;
    case WM_GETFONT:
      return GetWindowLongPtrW(window, kFontSlot);
    case WM_ENABLE:
      // Labels and captions inside take the disabled colour.
      RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN);
      return 0;
    case WM_SETTEXT: {
      const LRESULT result = DefWindowProcW(window, message, wParam, lParam);
      InvalidateRect(window, nullptr, TRUE);
      return result;
    }
    default:
      return DefWindowProcW(window, message, wParam, lParam);
  }
}

LRESULT CALLBACK HoverProc(HWND button, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR,
                           DWORD_PTR) {
  switch (message) {
    case WM_MOUSEMOVE:
      if (!IsHovered(button)) {
        SetWindowLongPtrW(button, GWLP_USERDATA, 1);
        TRACKMOUSEEVENT track{sizeof track, TME_LEAVE, button, 0};
        TrackMouseEvent(&track);
        InvalidateRect(button, nullptr, FALSE);
      }
      break;
    case WM_MOUSELEAVE:
      SetWindowLongPtrW(button, GWLP_USERDATA, 0);
      InvalidateRect(button, nullptr, FALSE);
      break;
    case WM_ERASEBKGND:
      return 1;  // the owner draws every pixel
    case WM_GETDLGCODE:
      // An owner-drawn button is no push button to the dialog manager, so
      // Enter would pass it by: a focused push button takes Enter, as a
      // dialog's own buttons do.
      if (GetWindowLongPtrW(button, GWL_STYLE) & WS_TABSTOP)
        return DLGC_BUTTON | (GetFocus() == button ? DLGC_DEFPUSHBUTTON : DLGC_UNDEFPUSHBUTTON);
      break;
    case WM_NCDESTROY:
      RemoveWindowSubclass(button, HoverProc, 0);
      break;
    default:
      break;
  }
  return DefSubclassProc(button, message, wParam, lParam);
}

}  // namespace

bool RegisterContainerClasses(HINSTANCE instance) {
  for (const wchar_t* name : {kPanelClass, kGroupClass}) {
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = ContainerProc;
    windowClass.cbWndExtra = 2 * sizeof(LONG_PTR);
    windowClass.hInstance = instance;
    windowClass.hCursor = LoadCursor(nullptr, IDC_ARROW);
    windowClass.lpszClassName = name;
    if (!RegisterClassExW(&windowClass) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) return false;
  }
  return true;
}

HWND CreateContainer(HWND parent, ContainerLook look, const std::string& text, int id, const RECT& place) {
  const wchar_t* windowClass = look == ContainerLook::Group ? kGroupClass : kPanelClass;
  // A control parent: the dialog manager's Tab and arrow keys go through
  // it to the controls inside.
  const HWND window = CreateWindowExW(
      WS_EX_CONTROLPARENT, windowClass, platform::Wide(text).c_str(), WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS, place.left, place.top,
      place.right - place.left, place.bottom - place.top, parent,
      reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), GetModuleHandleW(nullptr), nullptr);
  if (window) SetWindowLongPtrW(window, kLookSlot, static_cast<LONG_PTR>(look));
  return window;
}

void TrackHover(HWND button) { SetWindowSubclass(button, HoverProc, 0, 0); }

bool IsHovered(HWND button) { return GetWindowLongPtrW(button, GWLP_USERDATA) != 0; }

void DrawImageButton(const DRAWITEMSTRUCT& item, const StateImages& images, bool withCaption) {
  const HDC dc = item.hDC;
  const bool enabled = !(item.itemState & ODS_DISABLED);
  const bool pressed = item.itemState & ODS_SELECTED;
  const ButtonState state = pressed                                  ? ButtonState::Pressed
                            : enabled && IsHovered(item.hwndItem) ? ButtonState::Hover
                                                                     : ButtonState::Normal;
  PaintParentBackground(item.hwndItem, dc);
  DrawStateImage(dc, images, state, enabled,
                 {item.rcItem.right - item.rcItem.left, item.rcItem.bottom - item.rcItem.top});
  if (withCaption) {
    const std::string caption = WindowTextOf(item.hwndItem);
    RECT area = item.rcItem;
    if (pressed) OffsetRect(&area, 1, 1);
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, enabled ? skin::kButtonText : skin::kDisabledText);
    const HGDIOBJ oldFont = SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(item.hwndItem, WM_GETFONT, 0, 0)));
    const std::wstring wide = platform::Wide(caption);
    DrawTextW(dc, wide.c_str(), static_cast<int>(wide.size()), &area,
              DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
    SelectObject(dc, oldFont);
  }
  // A caption-band button (选项) is in the Tab order too: its ring sits
  // closer to its edge, the band being low.
  if ((item.itemState & ODS_FOCUS) && !(item.itemState & ODS_NOFOCUSRECT)) {
    RECT ring = item.rcItem;
    InflateRect(&ring, withCaption ? -3 : -2, withCaption ? -3 : -2);
    DrawFocusRect(dc, &ring);
  }
}

std::string WindowTextOf(HWND window) {
  std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(window)) + 1, L'\0');
  text.resize(static_cast<std::size_t>(GetWindowTextW(window, text.data(), static_cast<int>(text.size()))));
  return platform::Utf8(text);
}

void SetTextOf(HWND window, const std::string& text) { SetWindowTextW(window, platform::Wide(text).c_str()); }

int ShowMessageBox(HWND owner, const std::string& text, const std::string& caption, UINT type) {
  return MessageBoxW(owner, platform::Wide(text).c_str(), platform::Wide(caption).c_str(), type);
}

bool IsEnabledWithAncestors(HWND window) {
  // Up to the window's own controls: a modal dialog disables the main
  // window itself, which should not grey its labels.
  const HWND root = GetAncestor(window, GA_ROOT);
  // Stops before the root, so the root's own state is not looked at; asked about the root itself,
  // the answer is true.
  for (HWND w = window; w && w != root; w = GetParent(w)) {
    if (!IsWindowEnabled(w)) return false;
  }
  return true;
}

}  // namespace pixmill::win32

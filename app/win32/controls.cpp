/*
 * Paints the panels, group boxes and image buttons in the window's own style and routes their
 * messages. A container keeps its look and its font in two extra slots of its window, and the
 * painting and colour code reads them back from there. What the controls inside a container report
 * goes on to the top-level window, which in turn calls DrawImageButton for its owner-drawn
 * buttons. A subclass on each tracked button keeps a hover flag in the button's user data, and the
 * drawing reads that flag. The classes have to be registered before the first container is
 * created.
 */
#include "app/win32/controls.h"

#include <commctrl.h>

#include <string>

namespace pixmill::win32 {

namespace {

constexpr int kLookSlot = 0;
// A byte offset, not an index: 8 in a 64-bit build, 4 in a 32-bit one. RegisterContainerClasses
// reserves the room for both slots.
constexpr int kFontSlot = sizeof(LONG_PTR);
constexpr int kCaptionIndent = 8;
constexpr int kPanelCorner = 10;  // ellipse of the panels' rounded corners
constexpr int kGroupCorner = 6;

// Extra window bytes start as zero, so a container reads as Plain until CreateContainer has stored
// its look.
ContainerLook LookOf(HWND window) {
  return static_cast<ContainerLook>(GetWindowLongPtrA(window, kLookSlot));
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
  const HGDIOBJ oldFont = SelectObject(dc, reinterpret_cast<HFONT>(GetWindowLongPtrA(window, kFontSlot)));
  const std::string caption = WindowTextOf(window);
  SIZE extent{};
  GetTextExtentPoint32A(dc, caption.c_str(), static_cast<int>(caption.size()), &extent);
  const int lineY = extent.cy / 2;
  GdiObject<HPEN> pen(CreatePen(PS_SOLID, 1, skin::kPanelBorder));
  const HGDIOBJ oldPen = SelectObject(dc, pen.get());
  // The background is already filled; the null brush keeps RoundRect to the outline.
  const HGDIOBJ oldBrush = SelectObject(dc, GetStockObject(NULL_BRUSH));
  RoundRect(dc, client.left, client.top + lineY, client.right, client.bottom, kGroupCorner, kGroupCorner);
  SelectObject(dc, oldBrush);
  SelectObject(dc, oldPen);
  if (!caption.empty()) {
    // Breaks the frame line behind the caption, two pixels wider on each side: a caption 50 pixels
    // wide clears 6 to 60.
    RECT gap{kCaptionIndent - 2, 0, kCaptionIndent + extent.cx + 2, extent.cy};
    FillRect(dc, &gap, Skin::Get().PanelBrush());
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, IsEnabledWithAncestors(window) ? skin::kText : skin::kDisabledText);
    TextOutA(dc, kCaptionIndent, 0, caption.c_str(), static_cast<int>(caption.size()));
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
    // Goes straight to the top-level window, past any containers between. The answer returns to
    // the control, which needs it for messages such as WM_MEASUREITEM.
    return SendMessageA(GetAncestor(window, GA_ROOT), message, wParam, lParam);
  }
  switch (message) {
    case WM_PAINT: {
      PAINTSTRUCT paint;
      const HDC dc = BeginPaint(window, &paint);
      Paint(window, dc);
      EndPaint(window, &paint);
      return 0;
    }
    // Draws the same picture into a DC the sender supplies, without BeginPaint.
    case WM_PRINTCLIENT:
      Paint(window, reinterpret_cast<HDC>(wParam));
      return 0;
    case WM_ERASEBKGND:
      return 1;  // WM_PAINT covers every pixel
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLORBTN: {
      const HDC dc = reinterpret_cast<HDC>(wParam);
      SetBkMode(dc, TRANSPARENT);
      // Asks about the container, not the label: a label that is itself enabled still turns grey
      // inside a disabled group.
      SetTextColor(dc, IsEnabledWithAncestors(window) ? skin::kText : skin::kDisabledText);
      return reinterpret_cast<LRESULT>(BackgroundBrush(LookOf(window)));
    }
    case WM_SETFONT:
      // DefWindowProc keeps no font for a window class of one's own, so the handle is stored here
      // for PaintGroup and WM_GETFONT.
      SetWindowLongPtrA(window, kFontSlot, static_cast<LONG_PTR>(wParam));
      if (LOWORD(lParam)) InvalidateRect(window, nullptr, TRUE);
      return 0;
    case WM_GETFONT:
      return GetWindowLongPtrA(window, kFontSlot);
    case WM_ENABLE:
      // Labels and captions inside take the disabled colour.
      RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN);
      return 0;
    case WM_SETTEXT: {
      // The new text must be stored before the repaint, which reads it back through WindowTextOf.
      const LRESULT result = DefWindowProcA(window, message, wParam, lParam);
      InvalidateRect(window, nullptr, TRUE);
      return result;
    }
    default:
      return DefWindowProcA(window, message, wParam, lParam);
  }
}

LRESULT CALLBACK HoverProc(HWND button, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR,
                           DWORD_PTR) {
  switch (message) {
    case WM_MOUSEMOVE:
      // TrackMouseEvent reports one leave and then stops, so it is asked again at each entry; the
      // flag keeps further moves from asking and redrawing.
      if (!IsHovered(button)) {
        SetWindowLongPtrA(button, GWLP_USERDATA, 1);
        TRACKMOUSEEVENT track{sizeof track, TME_LEAVE, button, 0};
        TrackMouseEvent(&track);
        InvalidateRect(button, nullptr, FALSE);
      }
      break;
    case WM_MOUSELEAVE:
      SetWindowLongPtrA(button, GWLP_USERDATA, 0);
      InvalidateRect(button, nullptr, FALSE);
      break;
    case WM_ERASEBKGND:
      return 1;  // the owner draws every pixel
    case WM_GETDLGCODE:
      // An owner-drawn button is no push button to the dialog manager, so
      // Enter would pass it by: a focused push button takes Enter, as a
      // dialog's own buttons do.
      if (GetWindowLongPtrA(button, GWL_STYLE) & WS_TABSTOP)
        return DLGC_BUTTON | (GetFocus() == button ? DLGC_DEFPUSHBUTTON : DLGC_UNDEFPUSHBUTTON);
      // Without a tab stop the button keeps its default answer and does not claim Enter.
      break;
    case WM_NCDESTROY:
      // A subclass has to come off before its window is gone; the message then still travels on
      // below.
      RemoveWindowSubclass(button, HoverProc, 0);
      break;
    default:
      break;
  }
  return DefSubclassProc(button, message, wParam, lParam);
}

}  // namespace

bool RegisterContainerClasses(HINSTANCE instance) {
  for (const char* name : {kPanelClass, kGroupClass}) {
    WNDCLASSEXA windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = ContainerProc;
    windowClass.cbWndExtra = 2 * sizeof(LONG_PTR);
    windowClass.hInstance = instance;
    windowClass.hCursor = LoadCursor(nullptr, IDC_ARROW);
    windowClass.lpszClassName = name;
    // A class left from an earlier call counts as success, so registering twice does no harm.
    if (!RegisterClassExA(&windowClass) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) return false;
  }
  return true;
}

HWND CreateContainer(HWND parent, ContainerLook look, const char* text, int id, const RECT& place) {
  const char* windowClass = look == ContainerLook::Group ? kGroupClass : kPanelClass;
  // A control parent: the dialog manager's Tab and arrow keys go through
  // it to the controls inside.
  const HWND window = CreateWindowExA(
      WS_EX_CONTROLPARENT, windowClass, text, WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS, place.left, place.top,
      place.right - place.left, place.bottom - place.top, parent,
      reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), GetModuleHandleA(nullptr), nullptr);
  // Stored only after creation, so messages sent during creation still see Plain. Painting comes
  // later and finds the right look.
  if (window) SetWindowLongPtrA(window, kLookSlot, static_cast<LONG_PTR>(look));
  return window;
}

void TrackHover(HWND button) { SetWindowSubclass(button, HoverProc, 0, 0); }

bool IsHovered(HWND button) { return GetWindowLongPtrA(button, GWLP_USERDATA) != 0; }

void DrawImageButton(const DRAWITEMSTRUCT& item, const StateImages& images, bool withCaption) {
  const HDC dc = item.hDC;
  const bool enabled = !(item.itemState & ODS_DISABLED);
  const bool pressed = item.itemState & ODS_SELECTED;
  // Pressed wins over hover, and a disabled button ignores the mouse; its disabled look comes from
  // the separate `enabled` argument.
  const ButtonState state = pressed                                  ? ButtonState::Pressed
                            : enabled && IsHovered(item.hwndItem) ? ButtonState::Hover
                                                                     : ButtonState::Normal;
  PaintParentBackground(item.hwndItem, dc);
  DrawStateImage(dc, images, state, enabled);
  if (!withCaption) return;
  const std::string caption = WindowTextOf(item.hwndItem);
  RECT area = item.rcItem;
  // The caption moves one pixel down and right with the pressed image.
  if (pressed) OffsetRect(&area, 1, 1);
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, enabled ? skin::kButtonText : skin::kDisabledText);
  const HGDIOBJ oldFont = SelectObject(dc, reinterpret_cast<HFONT>(SendMessageA(item.hwndItem, WM_GETFONT, 0, 0)));
  DrawTextA(dc, caption.c_str(), static_cast<int>(caption.size()), &area,
            DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
  SelectObject(dc, oldFont);
  // Windows sets ODS_NOFOCUSRECT while keyboard cues are hidden. The ring lies three pixels
  // inside: 74 by 18 on a button of 80 by 24.
  if ((item.itemState & ODS_FOCUS) && !(item.itemState & ODS_NOFOCUSRECT)) {
    RECT ring = item.rcItem;
    InflateRect(&ring, -3, -3);
    DrawFocusRect(dc, &ring);
  }
}

std::string WindowTextOf(HWND window) {
  // One byte more for the closing null. The reported length may exceed the real one, so the second
  // resize cuts to what was copied: "abc" takes 4 bytes, then shrinks to 3.
  std::string text(static_cast<std::size_t>(GetWindowTextLengthA(window)) + 1, '\0');
  text.resize(static_cast<std::size_t>(GetWindowTextA(window, text.data(), static_cast<int>(text.size()))));
  return text;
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

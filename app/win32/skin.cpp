#include "app/win32/skin.h"

#include "app/win32/resource_ids.h"

#include <cstdlib>

namespace pixmill::win32 {

namespace {

// The Chinese interface font of current Windows; older systems map the
// request to SimSun through the GB2312 character set.
constexpr wchar_t kFontFace[] = L"Microsoft YaHei";
constexpr BYTE kDisabledImageAlpha = 140;

GdiObject<HFONT> MakeFont(int pixelHeight, int weight) {
  return GdiObject<HFONT>(CreateFontW(-pixelHeight, 0, 0, 0, weight, FALSE, FALSE, FALSE,
                                      GB2312_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS,
                                      CLEARTYPE_QUALITY, DEFAULT_PITCH | FF_DONTCARE, kFontFace));
}

StateImages LoadStateImages(HINSTANCE instance, int firstId) {
  StateImages result;
  for (int i = 0; i < 3; ++i) {
    result.images[static_cast<std::size_t>(i)] = GdiObject<HBITMAP>(static_cast<HBITMAP>(
        LoadImageW(instance, MAKEINTRESOURCEW(firstId + i), IMAGE_BITMAP, 0, 0, LR_CREATEDIBSECTION)));
  }
  BITMAP info{};
  if (result.images[0].get() && GetObjectW(result.images[0].get(), sizeof info, &info)) {
    result.size = {info.bmWidth, info.bmHeight};
  }
  return result;
}

HICON LoadAppIcon(HINSTANCE instance, int size) {
  return static_cast<HICON>(
      LoadImageW(instance, MAKEINTRESOURCEW(PIXMILL_IDI_APP), IMAGE_ICON, size, size, 0));
}

}  // namespace

bool StateImages::Loaded() const {
  for (const auto& image : images) {
    if (!image.get()) return false;
  }
  return true;
}

// Being a local static, it is built by one thread even if several call at once.
const Skin& Skin::Get() {
  static const Skin skin;
  return skin;
}

UINT DpiOf(HWND window) {
  // Windows 10 and later; the system's dots per inch before them.
  using DpiForWindow = UINT(WINAPI*)(HWND);
  static const auto forWindow = reinterpret_cast<DpiForWindow>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), "GetDpiForWindow")));
  if (window && forWindow) {
    if (const UINT dpi = forWindow(window)) return dpi;
  }
  const HDC screen = GetDC(nullptr);
  const int dpi = GetDeviceCaps(screen, LOGPIXELSY);
  ReleaseDC(nullptr, screen);
  return dpi > 0 ? static_cast<UINT>(dpi) : 96;
}

std::size_t Skin::ScaleIndex(UINT dpi) {
  const int percent = MulDiv(static_cast<int>(dpi), 100, 96);
  std::size_t nearest = 0;
  for (std::size_t i = 1; i < kImageScalePercents.size(); ++i)
    if (std::abs(kImageScalePercents[i] - percent) < std::abs(kImageScalePercents[nearest] - percent)) nearest = i;
  return nearest;
}

const Skin::Fonts& Skin::FontsAt(UINT dpi) const {
  auto found = fonts_.find(dpi);
  if (found == fonts_.end()) {
    Fonts made{MakeFont(Scaled(12, dpi), FW_NORMAL), MakeFont(Scaled(12, dpi), FW_BOLD),
               MakeFont(Scaled(11, dpi), FW_NORMAL)};
    found = fonts_.emplace(dpi, std::move(made)).first;
  }
  return found->second;
}

Skin::Skin()
    : body_(CreateSolidBrush(skin::kBody)),
      panel_(CreateSolidBrush(skin::kPanel)),
      notice_(CreateSolidBrush(skin::kNotice)) {
  const HINSTANCE instance = GetModuleHandleW(nullptr);
  for (std::size_t k = 0; k < kImageScalePercents.size(); ++k) {
    const int step = PIXMILL_IDB_SCALE_STEP * static_cast<int>(k);
    for (const ControlRow& row : WindowControls()) {
      if (row.kind == ControlKind::TitleButton)
        titles_[k][static_cast<std::size_t>(row.id)] =
            LoadStateImages(instance, PIXMILL_IDB_TITLE + step + 3 * static_cast<int>(row.id));
    }
    push_[k] = LoadStateImages(instance, PIXMILL_IDB_PUSH + step);
  }
  largeIcon_ = LoadAppIcon(instance, GetSystemMetrics(SM_CXICON));
  smallIcon_ = LoadAppIcon(instance, GetSystemMetrics(SM_CXSMICON));
}

// Icons need DestroyIcon, not the DeleteObject of GdiObject, so they are released by hand.
Skin::~Skin() {
  if (largeIcon_) DestroyIcon(largeIcon_);
  if (smallIcon_) DestroyIcon(smallIcon_);
}

void DrawStateImage(HDC dc, const StateImages& images, ButtonState state, bool enabled, SIZE size) {
  const HBITMAP image = images.images[static_cast<std::size_t>(state)].get();
  if (!image) return;
  const HDC source = CreateCompatibleDC(dc);
  const HGDIOBJ previous = SelectObject(source, image);
  // The images carry premultiplied alpha, drawn at build time.
  const BLENDFUNCTION blend{AC_SRC_OVER, 0, enabled ? BYTE{255} : kDisabledImageAlpha, AC_SRC_ALPHA};
  // At the scales drawn, the image is the control's size; between them it
  // is stretched from the nearest.
  const SIZE target = size.cx > 0 && size.cy > 0 ? size : images.size;
  AlphaBlend(dc, 0, 0, target.cx, target.cy, source, 0, 0, images.size.cx, images.size.cy, blend);
  SelectObject(source, previous);
  DeleteDC(source);
}

void FillVerticalGradient(HDC dc, const RECT& rect, COLORREF top, COLORREF bottom) {
  // Vertex colours have 16 bits per channel, so a red of 0x1d becomes 0x1d00.
  TRIVERTEX corners[2] = {
      {rect.left, rect.top, static_cast<COLOR16>(GetRValue(top) << 8),
       static_cast<COLOR16>(GetGValue(top) << 8), static_cast<COLOR16>(GetBValue(top) << 8), 0},
      {rect.right, rect.bottom, static_cast<COLOR16>(GetRValue(bottom) << 8),
       static_cast<COLOR16>(GetGValue(bottom) << 8), static_cast<COLOR16>(GetBValue(bottom) << 8), 0}};
  GRADIENT_RECT span{0, 1};
  GradientFill(dc, corners, 2, &span, 1, GRADIENT_FILL_RECT_V);
}

void PaintParentBackground(HWND child, HDC dc) {
  const HWND parent = GetParent(child);
  if (!parent) return;
  POINT offset{0, 0};
  MapWindowPoints(child, parent, &offset, 1);
  POINT previous;
  OffsetViewportOrgEx(dc, -offset.x, -offset.y, &previous);
  SendMessageW(parent, WM_PRINTCLIENT, reinterpret_cast<WPARAM>(dc), PRF_CLIENT);
  SetViewportOrgEx(dc, previous.x, previous.y, nullptr);
}

}  // namespace pixmill::win32

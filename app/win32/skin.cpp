#include "app/win32/skin.h"

#include "app/win32/resource_ids.h"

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

const Skin& Skin::Get() {
  static const Skin skin;
  return skin;
}

Skin::Skin()
    : uiFont_(MakeFont(12, FW_NORMAL)),
      titleFont_(MakeFont(12, FW_BOLD)),
      noticeFont_(MakeFont(11, FW_NORMAL)),
      body_(CreateSolidBrush(skin::kBody)),
      panel_(CreateSolidBrush(skin::kPanel)),
      notice_(CreateSolidBrush(skin::kNotice)) {
  const HINSTANCE instance = GetModuleHandleW(nullptr);
  for (const ControlRow& row : WindowControls()) {
    if (row.kind == ControlKind::TitleButton)
      titles_[static_cast<std::size_t>(row.id)] =
          LoadStateImages(instance, PIXMILL_IDB_TITLE + 3 * static_cast<int>(row.id));
  }
  push_ = LoadStateImages(instance, PIXMILL_IDB_PUSH);
  largeIcon_ = LoadAppIcon(instance, GetSystemMetrics(SM_CXICON));
  smallIcon_ = LoadAppIcon(instance, GetSystemMetrics(SM_CXSMICON));
}

Skin::~Skin() {
  if (largeIcon_) DestroyIcon(largeIcon_);
  if (smallIcon_) DestroyIcon(smallIcon_);
}

void DrawStateImage(HDC dc, const StateImages& images, ButtonState state, bool enabled) {
  const HBITMAP image = images.images[static_cast<std::size_t>(state)].get();
  if (!image) return;
  const HDC source = CreateCompatibleDC(dc);
  const HGDIOBJ previous = SelectObject(source, image);
  // The images carry premultiplied alpha, drawn at build time.
  const BLENDFUNCTION blend{AC_SRC_OVER, 0, enabled ? BYTE{255} : kDisabledImageAlpha, AC_SRC_ALPHA};
  AlphaBlend(dc, 0, 0, images.size.cx, images.size.cy, source, 0, 0, images.size.cx,
             images.size.cy, blend);
  SelectObject(source, previous);
  DeleteDC(source);
}

void FillVerticalGradient(HDC dc, const RECT& rect, COLORREF top, COLORREF bottom) {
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

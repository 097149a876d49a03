// The window's look: colours (those of the Qt window's skin), fonts, and the
// three state images of every image button and skinned push button, loaded
// from the program's resources.
#pragma once

#include <windows.h>

#include <array>
#include <utility>

namespace pixmill::win32 {

namespace skin {
inline constexpr COLORREF kTitleTop = RGB(0x1d, 0x4f, 0x91);
inline constexpr COLORREF kTitleBottom = RGB(0x3b, 0x78, 0xc2);
inline constexpr COLORREF kBody = RGB(0xe4, 0xee, 0xf9);
inline constexpr COLORREF kPanel = RGB(0xf7, 0xfa, 0xfe);
inline constexpr COLORREF kPanelBorder = RGB(0x8f, 0xae, 0xd6);
inline constexpr COLORREF kNotice = RGB(0xff, 0xf8, 0xd6);
inline constexpr COLORREF kNoticeBorder = RGB(0xd9, 0xa4, 0x2b);
inline constexpr COLORREF kText = RGB(0x1a, 0x1a, 0x1a);
inline constexpr COLORREF kButtonText = RGB(0x14, 0x36, 0x66);
inline constexpr COLORREF kDisabledText = RGB(0x8a, 0x96, 0xa6);
inline constexpr COLORREF kFailed = RGB(0xc0, 0x30, 0x28);
inline constexpr COLORREF kConverted = RGB(0x2e, 0x8b, 0x3e);
inline constexpr COLORREF kReplaced = RGB(0xd9, 0x8a, 0x1c);
inline constexpr COLORREF kSkipped = RGB(0x7a, 0x86, 0x94);
inline constexpr int kTitleHeight = 28;
}  // namespace skin

// Owns one GDI object.
template <class Handle>
class GdiObject {
 public:
  explicit GdiObject(Handle handle = nullptr) : handle_(handle) {}
  GdiObject(GdiObject&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
  GdiObject& operator=(GdiObject&& other) noexcept {
    std::swap(handle_, other.handle_);
    return *this;
  }
  GdiObject(const GdiObject&) = delete;
  GdiObject& operator=(const GdiObject&) = delete;
  ~GdiObject() {
    if (handle_) DeleteObject(handle_);
  }
  Handle get() const { return handle_; }

 private:
  Handle handle_;
};

enum class ButtonState { Normal, Hover, Pressed };

struct StateImages {
  std::array<GdiObject<HBITMAP>, 3> images;  // ButtonState order
  SIZE size{};
  bool Loaded() const;
};

// Everything drawn by the window; one per process, made on first use.
class Skin {
 public:
  static const Skin& Get();

  const StateImages& CloseImages() const { return close_; }
  const StateImages& MinimizeImages() const { return minimize_; }
  const StateImages& PushImages() const { return push_; }
  HFONT UiFont() const { return uiFont_.get(); }
  HFONT TitleFont() const { return titleFont_.get(); }
  HFONT NoticeFont() const { return noticeFont_.get(); }
  HBRUSH BodyBrush() const { return body_.get(); }
  HBRUSH PanelBrush() const { return panel_.get(); }
  HBRUSH NoticeBrush() const { return notice_.get(); }
  HICON LargeIcon() const { return largeIcon_; }
  HICON SmallIcon() const { return smallIcon_; }

 private:
  Skin();
  ~Skin();
  StateImages close_, minimize_, push_;
  GdiObject<HFONT> uiFont_, titleFont_, noticeFont_;
  GdiObject<HBRUSH> body_, panel_, notice_;
  HICON largeIcon_ = nullptr;
  HICON smallIcon_ = nullptr;
};

// Draws the image of `state` at (0, 0), fainter when disabled.
void DrawStateImage(HDC dc, const StateImages& images, ButtonState state, bool enabled);

// A top-to-bottom gradient over `rect`.
void FillVerticalGradient(HDC dc, const RECT& rect, COLORREF top, COLORREF bottom);

// Paints what the parent shows behind `child` into the child's DC, so that
// controls without a background of their own sit on the parent's look.
void PaintParentBackground(HWND child, HDC dc);

}  // namespace pixmill::win32

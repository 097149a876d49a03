// The window's look: the palette as GDI colours, fonts, and the three state
// images of every image button and skinned push button, loaded
// from the program's resources.
#pragma once

#include <windows.h>

#include <array>
#include <map>
#include <utility>

#include "app/window_description.h"

namespace pixmill::win32 {

// The palette's colours as GDI takes them.
constexpr COLORREF ToColorRef(RgbColour rgb) { return RGB(rgb.red, rgb.green, rgb.blue); }

namespace skin {
inline constexpr COLORREF kTitleTop = ToColorRef(palette::kTitleTop);
inline constexpr COLORREF kTitleBottom = ToColorRef(palette::kTitleBottom);
inline constexpr COLORREF kBody = ToColorRef(palette::kBody);
inline constexpr COLORREF kPanel = ToColorRef(palette::kPanel);
inline constexpr COLORREF kPanelBorder = ToColorRef(palette::kPanelBorder);
inline constexpr COLORREF kNotice = ToColorRef(palette::kNotice);
inline constexpr COLORREF kNoticeBorder = ToColorRef(palette::kNoticeBorder);
inline constexpr COLORREF kText = ToColorRef(palette::kText);
inline constexpr COLORREF kButtonText = ToColorRef(palette::kButtonText);
inline constexpr COLORREF kDisabledText = ToColorRef(palette::kDisabledText);
inline constexpr COLORREF kFailed = ToColorRef(palette::kFailed);
inline constexpr COLORREF kConverted = ToColorRef(palette::kConverted);
inline constexpr COLORREF kReplaced = ToColorRef(palette::kReplaced);
inline constexpr COLORREF kSkipped = ToColorRef(palette::kSkipped);
inline constexpr COLORREF kDamaged = ToColorRef(palette::kDamaged);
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

// The screen's dots per inch where `window` is (the system's when it has
// none yet); 96 is 100 %.
UINT DpiOf(HWND window);
// `value` pixels at 100 %, at `dpi`.
inline int Scaled(int value, UINT dpi) { return MulDiv(value, static_cast<int>(dpi), 96); }

// The scales the images were drawn at (make_skin), in per cent.
inline constexpr std::array<int, 4> kImageScalePercents{100, 125, 150, 200};

struct StateImages {
  std::array<GdiObject<HBITMAP>, 3> images;  // ButtonState order
  SIZE size{};
  bool Loaded() const;
};

// Everything drawn by the window; one per process, made on first use.
class Skin {
 public:
  static const Skin& Get();

  // A caption-band button's images; not loaded for any other control. At
  // `dpi`, the images drawn for the scale nearest to it.
  const StateImages& TitleImages(ControlId id, UINT dpi = 96) const {
    return titles_[ScaleIndex(dpi)][static_cast<std::size_t>(id)];
  }
  const StateImages& PushImages(UINT dpi = 96) const { return push_[ScaleIndex(dpi)]; }
  // The fonts at `dpi`, made on first use (on the window's thread).
  HFONT UiFont(UINT dpi = 96) const { return FontsAt(dpi).ui.get(); }
  HFONT TitleFont(UINT dpi = 96) const { return FontsAt(dpi).title.get(); }
  HFONT NoticeFont(UINT dpi = 96) const { return FontsAt(dpi).notice.get(); }
  static std::size_t ScaleIndex(UINT dpi);
  HBRUSH BodyBrush() const { return body_.get(); }
  HBRUSH PanelBrush() const { return panel_.get(); }
  HBRUSH NoticeBrush() const { return notice_.get(); }
  HICON LargeIcon() const { return largeIcon_; }
  HICON SmallIcon() const { return smallIcon_; }

 private:
  Skin();
  ~Skin();
  struct Fonts {
    GdiObject<HFONT> ui, title, notice;
  };
  const Fonts& FontsAt(UINT dpi) const;

  // By scale, then ControlId.
  std::array<std::array<StateImages, kControlIdCount>, kImageScalePercents.size()> titles_;
  std::array<StateImages, kImageScalePercents.size()> push_;
  mutable std::map<UINT, Fonts> fonts_;
  GdiObject<HBRUSH> body_, panel_, notice_;
  HICON largeIcon_ = nullptr;
  HICON smallIcon_ = nullptr;
};

// Draws the image of `state` at (0, 0), `size` large (the image's own when
// empty), fainter when disabled.
void DrawStateImage(HDC dc, const StateImages& images, ButtonState state, bool enabled, SIZE size = {});

// A top-to-bottom gradient over `rect`.
void FillVerticalGradient(HDC dc, const RECT& rect, COLORREF top, COLORREF bottom);

// Paints what the parent shows behind `child` into the child's DC, so that
// controls without a background of their own sit on the parent's look.
void PaintParentBackground(HWND child, HDC dc);

}  // namespace pixmill::win32

// The window's images, drawn by our own code: the icon and the three state
// images of every image button and skinned push button.
#pragma once

#include <QColor>
#include <QIcon>
#include <QImage>
#include <QPixmap>
#include <QSize>

namespace pixmill {

struct StateImages {
  QPixmap normal;
  QPixmap hover;
  QPixmap pressed;
};

inline constexpr QSize kCloseButtonSize{44, 18};
inline constexpr QSize kMinimizeButtonSize{27, 18};
inline constexpr QSize kOptionsButtonSize{27, 18};
inline constexpr QSize kPushButtonImageSize{98, 25};

StateImages CloseButtonImages();
StateImages MinimizeButtonImages();
StateImages OptionsButtonImages();  // three dots: the options dialog 选项
StateImages PushButtonImages();

// The program's icon, one drawing at any size: the window's icon and the
// icon theme's files (made at build time by make_icons.cpp) both come from it.
QImage IconPicture(int size);

// Images of 16, 32, 48 and 64 pixels.
QIcon MakeWindowIcon();

// The marks of a list item after a run: a green tick, a red cross, an
// amber "=" for an output a later item replaced, or a grey arrow past a
// bar for an item skipped because its output existed.
QIcon ConvertedMark();
QIcon FailedMark();
QIcon ReplacedMark();
QIcon SkippedMark();

// Colours shared by the window's own painting.
namespace skin {
inline const QColor kTitleTop{0x1d, 0x4f, 0x91};
inline const QColor kTitleBottom{0x3b, 0x78, 0xc2};
inline const QColor kBody{0xe4, 0xee, 0xf9};
inline const QColor kPanel{0xf7, 0xfa, 0xfe};
inline const QColor kPanelBorder{0x8f, 0xae, 0xd6};
inline const QColor kNotice{0xff, 0xf8, 0xd6};
inline const QColor kNoticeBorder{0xd9, 0xa4, 0x2b};
inline const QColor kConverted{0x2e, 0x9a, 0x4a};
inline const QColor kFailed{0xc8, 0x2a, 0x22};
inline const QColor kReplaced{0xd9, 0x8a, 0x1c};
inline const QColor kSkipped{0x7a, 0x86, 0x94};
inline constexpr int kTitleHeight = 28;
}  // namespace skin

}  // namespace pixmill

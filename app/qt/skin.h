// The window's images, drawn by our own code: the icon and the three state
// images of every image button and skinned push button.
#pragma once

#include <QColor>
#include <QIcon>
#include <QImage>
#include <QPixmap>
#include <QSize>

#include "app/window_description.h"

namespace pixmill {

struct StateImages {
  QPixmap normal;
  QPixmap hover;
  QPixmap pressed;
};

inline constexpr QSize kPushButtonImageSize{98, 25};

// The images of a caption-band button of the window's table (a TitleButton
// row), of its row's size; null pixmaps for any other control. At `scale`
// the drawing is the same at that many pixels per unit (the Win32 window's
// images for 125, 150 and 200 % screens).
StateImages TitleButtonImages(ControlId id, qreal scale = 1);
StateImages PushButtonImages(qreal scale = 1);

// The program's icon, one drawing at any size: the window's icon and the
// icon theme's files (made at build time by make_icons.cpp) both come from it.
QImage IconPicture(int size);

// Images of 16, 32, 48 and 64 pixels.
QIcon MakeWindowIcon();

// The marks of a list item after a run: a green tick, a red cross, an
// amber "=" for an output a later item replaced, a grey arrow past a bar
// for an item skipped because its output existed, or a brown "!" for one
// converted from a damaged source.
QIcon ConvertedMark();
QIcon FailedMark();
QIcon ReplacedMark();
QIcon SkippedMark();
QIcon DamagedMark();

// The palette's colours, as the window's own painting uses them.
inline QColor ToColor(RgbColour rgb) { return QColor(rgb.red, rgb.green, rgb.blue); }

namespace skin {
inline const QColor kTitleTop = ToColor(palette::kTitleTop);
inline const QColor kTitleBottom = ToColor(palette::kTitleBottom);
inline const QColor kBody = ToColor(palette::kBody);
inline const QColor kPanel = ToColor(palette::kPanel);
inline const QColor kPanelBorder = ToColor(palette::kPanelBorder);
inline const QColor kNotice = ToColor(palette::kNotice);
inline const QColor kNoticeBorder = ToColor(palette::kNoticeBorder);
inline const QColor kButtonText = ToColor(palette::kButtonText);
inline const QColor kDisabledText = ToColor(palette::kDisabledText);
inline const QColor kConverted = ToColor(palette::kConverted);
inline const QColor kFailed = ToColor(palette::kFailed);
inline const QColor kReplaced = ToColor(palette::kReplaced);
inline const QColor kSkipped = ToColor(palette::kSkipped);
inline const QColor kDamaged = ToColor(palette::kDamaged);
}  // namespace skin

}  // namespace pixmill

/*
 * Paints the window's skinned controls and handles their mouse and keyboard input in place of the
 * style's own drawing. ImageButton picks one of three images from Qt's down, hover and enabled
 * states, and SkinButton draws a caption and focus ring over the result. TitleLabel turns press,
 * move and release into a window drag through one stored offset. The file dialog component runs a
 * modal dialog and returns the path in the file system's bytes.
 */
#include "app/qt/widgets.h"

#include <QFile>
#include <QFileDialog>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>

namespace pixmill {

ImageButton::ImageButton(StateImages images, QWidget* parent)
    : QAbstractButton(parent), images_(std::move(images)) {
  setAttribute(Qt::WA_Hover);
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::NoFocus);
}

// Pressed wins over hover, and a disabled button under the cursor keeps the normal image. Qt
// clears the down state while a held button's cursor is outside it, so the image then falls back
// too.
const QPixmap& ImageButton::CurrentImage() const {
  if (isDown()) return images_.pressed;
  if (underMouse() && isEnabled()) return images_.hover;
  return images_.normal;
}

void ImageButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  // There is no disabled image, so the normal one is drawn faded.
  if (!isEnabled()) p.setOpacity(0.55);
  p.drawPixmap(0, 0, CurrentImage());
}

void ImageButton::enterEvent(QEnterEvent* event) {
  // The repaint is queued, so CurrentImage sees the hover state once it has settled.
  update();
  QAbstractButton::enterEvent(event);
}

void ImageButton::leaveEvent(QEvent* event) {
  update();
  QAbstractButton::leaveEvent(event);
}

SkinButton::SkinButton(const QString& caption, QWidget* parent)
    : ImageButton(PushButtonImages(), parent) {
  setText(caption);
  // Tab brings the focus here but a click does not, so working with the mouse leaves no focus ring
  // behind.
  setFocusPolicy(Qt::TabFocus);
}

void SkinButton::paintEvent(QPaintEvent* event) {
  // The image goes first, under the caption. The base's painter has ended before the next one
  // opens, as a widget takes only one active painter at a time.
  ImageButton::paintEvent(event);
  QPainter p(this);
  p.setPen(isEnabled() ? skin::kButtonText : skin::kDisabledText);
  const QRect textArea = rect().translated(isDown() ? 1 : 0, isDown() ? 1 : 0);
  p.drawText(textArea, Qt::AlignCenter, text());
  if (hasFocus()) {
    // The skin images have no focused state: a dotted ring inside the edge
    // shows where the keyboard is.
    QPen ring(skin::kButtonText, 1, Qt::DotLine);
    p.setPen(ring);
    p.setBrush(Qt::NoBrush);
    // A one-pixel outline reaches one pixel past the rectangle's width, hence 4 against 3: on a
    // button 98 wide it covers columns 3 to 94, leaving three clear on both sides.
    p.drawRect(rect().adjusted(3, 3, -4, -4));
  }
}

void SkinButton::keyPressEvent(QKeyEvent* event) {
  if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && isEnabled() &&
      !event->isAutoRepeat()) {
    // Shows the pressed image briefly and clicks after a short delay, not within this call.
    // Auto-repeat is excluded above so that holding Enter does not click again and again.
    animateClick();
    event->accept();
    return;
  }
  ImageButton::keyPressEvent(event);
}

TitleLabel::TitleLabel(const QString& text, QWidget* parent) : QLabel(text, parent) {}

void TitleLabel::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return QLabel::mousePressEvent(event);
  // With the window at (100, 80) and a press at (130, 90) the offset is (30, 10); moving the
  // cursor to (150, 95) then puts the window at (120, 85).
  grabOffset_ = event->globalPosition().toPoint() - window()->pos();
  event->accept();
}

void TitleLabel::mouseMoveEvent(QMouseEvent* event) {
  if (!grabOffset_ || !(event->buttons() & Qt::LeftButton)) return QLabel::mouseMoveEvent(event);
  window()->move(event->globalPosition().toPoint() - *grabOffset_);
  event->accept();
}

void TitleLabel::mouseReleaseEvent(QMouseEvent* event) {
  // Releasing whichever button ends the drag, even if the left one is still held.
  grabOffset_.reset();
  QLabel::mouseReleaseEvent(event);
}

LinesLabel::LinesLabel(const QString& text, QWidget* parent) : QLabel(text, parent) {}

void LinesLabel::paintEvent(QPaintEvent*) {
  const QStringList lines = text().split(QLatin1Char('\n'));
  const QFontMetrics metrics(font());
  // split gives at least one line even for empty text, so the divisor is not zero. Two lines of a
  // 16-pixel font in a box 28 high advance by 14.
  const int advance = std::min(metrics.height(), height() / static_cast<int>(lines.size()));
  QPainter p(this);
  p.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::WindowText));
  // Half of what a line loses comes off above the first baseline: one pixel when 16 shrinks to 14.
  int baseline = metrics.ascent() - (metrics.height() - advance) / 2;
  for (const QString& line : lines) {
    p.drawText(0, baseline, line);
    baseline += advance;
  }
}

GroupBox::GroupBox(const QString& caption, QWidget* parent) : QGroupBox(caption, parent) {}

QRect GroupBox::FrameRect() const {
  const int top = fontMetrics().height() / 2;
  return rect().adjusted(0, top, -1, -1);
}

QRect GroupBox::CaptionRect() const {
  constexpr int kIndent = 8, kGap = 3;
  const QFontMetrics metrics = fontMetrics();
  return QRect(kIndent, 0, metrics.horizontalAdvance(title()) + 2 * kGap, metrics.height());
}

void GroupBox::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(skin::kPanelBorder);
  p.setBrush(Qt::NoBrush);
  // The half-pixel shift centres the line on whole pixels; without it antialiasing would smear it
  // over two.
  p.drawRoundedRect(QRectF(FrameRect()).translated(0.5, 0.5), 3, 3);
  // The caption's own background breaks the line where the text goes.
  p.fillRect(CaptionRect(), skin::kPanel);
  p.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::WindowText));
  p.drawText(CaptionRect(), Qt::AlignCenter, title());
}

FramePanel::FramePanel(PanelLook look, QWidget* parent) : QFrame(parent), look_(look) {}

void FramePanel::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const bool notice = look_ == PanelLook::Notice;
  p.setPen(QPen(notice ? skin::kNoticeBorder : skin::kPanelBorder, notice ? 2 : 1));
  p.setBrush(notice ? skin::kNotice : skin::kPanel);
  // Half the pen's width, so the whole stroke stays inside the widget instead of being clipped.
  const qreal inset = notice ? 1.0 : 0.5;
  p.drawRoundedRect(QRectF(rect()).adjusted(inset, inset, -inset, -inset), 5, 5);
}

OpenFileDialogComponent::OpenFileDialogComponent(const QString& filter, QObject* parent)
    : QObject(parent), filter_(filter) {}

std::optional<std::string> OpenFileDialogComponent::Show(QWidget* dialogParent,
                                                         const std::string& initialFolder) const {
  QFileDialog dialog(dialogParent);
  // decodeName here and encodeName below are a pair: paths cross this interface as file-system
  // bytes, not as UTF-8.
  if (!initialFolder.empty()) dialog.setDirectory(QFile::decodeName(QByteArray::fromStdString(initialFolder)));
  dialog.setFileMode(QFileDialog::ExistingFile);
  // The filter's text is shown as it is, but every file is listed: Qt would
  // read "*.*" as "names with a point" and hide names such as "ajpg", which
  // the list accepts. Qt's own dialog, so the hidden pattern is honoured
  // on every desktop.
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  dialog.setOption(QFileDialog::HideNameFilterDetails);
  dialog.setNameFilter(filter_ + QStringLiteral(" (*)"));
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
  const QString chosen = dialog.selectedFiles().constFirst();
  if (chosen.isEmpty()) return std::nullopt;
  return QFile::encodeName(chosen).toStdString();
}

}  // namespace pixmill

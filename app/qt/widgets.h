// The window's own control kinds: image buttons with three state images,
// skinned push buttons, the draggable title line, the frame panels and the
// open-file dialog component.
#pragma once

#include <QAbstractButton>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QObject>
#include <QPoint>
#include <QString>

#include <optional>

#include "app/qt/skin.h"

namespace pixmill {

// Shows the normal, hover or pressed image; a push button also draws its
// caption over it.
class ImageButton : public QAbstractButton {
  Q_OBJECT
 public:
  ImageButton(StateImages images, QWidget* parent);
  const StateImages& Images() const { return images_; }
  const QPixmap& CurrentImage() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  StateImages images_;
};

class SkinButton : public ImageButton {
  Q_OBJECT
 public:
  SkinButton(const QString& caption, QWidget* parent);

 protected:
  void paintEvent(QPaintEvent* event) override;
  // Enter clicks a focused button, as Space does.
  void keyPressEvent(QKeyEvent* event) override;
};

// A label without background that drags its window around.
class TitleLabel : public QLabel {
  Q_OBJECT
 public:
  TitleLabel(const QString& text, QWidget* parent);

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  std::optional<QPoint> grabOffset_;  // cursor position less window position
};

// A transparent label of several lines that packs them closer when its box
// is shorter than the font's natural line spacing would need.
class LinesLabel : public QLabel {
  Q_OBJECT
 public:
  LinesLabel(const QString& text, QWidget* parent);

 protected:
  void paintEvent(QPaintEvent* event) override;
};

// A group box whose caption sits inside its top frame line, as the layout's
// positions assume: the line runs through the middle of the caption, so the
// frame starts half a line below the box's top and no control placed below
// the caption is crossed by it.
class GroupBox : public QGroupBox {
  Q_OBJECT
 public:
  GroupBox(const QString& caption, QWidget* parent);
  // The frame's outline in the box's coordinates.
  QRect FrameRect() const;
  // Where the caption is drawn, over the frame's top line.
  QRect CaptionRect() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
};

enum class PanelLook { Plain, Notice };

class FramePanel : public QFrame {
  Q_OBJECT
 public:
  FramePanel(PanelLook look, QWidget* parent);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  PanelLook look_;
};

// Not a visible control: opens the open-file dialog with its filter text.
class OpenFileDialogComponent : public QObject {
  Q_OBJECT
 public:
  OpenFileDialogComponent(const QString& filter, QObject* parent);
  const QString& Filter() const { return filter_; }
  // The chosen file's path as the file system's bytes; nothing when
  // cancelled. The dialog opens in `initialFolder` unless it is empty.
  std::optional<std::string> Show(QWidget* dialogParent, const std::string& initialFolder = {}) const;

 private:
  QString filter_;
};

}  // namespace pixmill

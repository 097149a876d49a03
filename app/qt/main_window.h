// The main window, built from the window's table (app/window_description.h):
// its shape and translucency, and the drawing of the window model
// (app/window_model.h) that the job reaches.
#pragma once

#include <QWidget>

#include <array>
#include <functional>
#include <memory>
#include <span>
#include <optional>
#include <string>
#include <vector>

#include "app/window_description.h"
#include "app/window_model.h"

class QLabel;
class QLineEdit;
class QListWidget;
class QMessageBox;
class QProgressBar;
class QTimer;

namespace pixmill {

class FramePanel;
class OpenFileDialogComponent;

// Texts of the layout with "\r\n" line breaks, as a label shows them.
QString DisplayText(const char* text);

// The folders tried for 保存文件: beside the program, the XDG pictures
// folder, Qt's pictures location, home.
std::vector<std::string> WindowOutputBases();

WindowServices DefaultWindowServices();

// The settings file in the user's configuration folder (XDG_CONFIG_HOME).
std::string DefaultSettingsFile();

// A message box with an OK button (with `cancel` also Cancel, OK not the
// default), wide enough for its caption.
std::unique_ptr<QMessageBox> MakeMessageBox(const std::string& text, const std::string& caption,
                                            QWidget* parent, bool cancel = false);

// Draws the window model and forwards the user's input to it; the model
// is the job's host.
class MainWindow : public QWidget, public WindowModel, private WindowView {
  Q_OBJECT
 public:
  explicit MainWindow(WindowServices services = DefaultWindowServices());

  // The options dialog 选项 (title-line button, list menu); the options
  // change when it is closed with 确定.
  void EditOptions();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  // WindowView
  void RunOnUiThread(const std::function<void()>& work) override;
  void PostToUiThread(std::function<void()> work) override;
  void ItemsAppended(std::span<const std::string> added) override;
  void ItemsRemoved(const std::vector<int>& rowsHighestFirst) override;
  void ItemsCleared() override;
  void MarksChanged(const std::vector<int>& rows) override;
  void ControlChanged(ControlId id) override;
  void BusyChanged() override;

  // The services with the window's own dialogs where `services` has none.
  WindowServices WithDialogs(WindowServices services);
  // Every control of the window's table, then the members that name them.
  void BuildControls();
  QWidget* MakeControl(const ControlRow& row, QWidget* parent);
  void StackOverlaps();
  template <class Widget>
  Widget* ControlAs(ControlId id) const;
  void Connect();
  void ConnectOption(const ControlRow& row);
  // Minimizing and the options dialog are the window's own; the model
  // takes every other click.
  void ButtonClicked(ControlId id);
  void ApplyShape();
  void DrawOption(const ControlRow& row);
  void DrawSummaryLine();
  void DrawMark(int row);
  // An item's text: its file name whole, the folder before it shortened in
  // the middle to fit the list's width.
  QString ListText(const std::string& path) const;
  void UpdateProgress();
  // The list's own commands: the context menu and the Delete key.
  void ShowListMenu(const QPoint& at);
  std::vector<int> SelectedRows() const;
  // 取消 and Esc during a run.
  void CancelKey();

  std::array<QWidget*, kControlIdCount> controls_{};  // by ControlId; Window is the window
  QListWidget* fileList_ = nullptr;
  QLineEdit* folderEdit_ = nullptr;
  OpenFileDialogComponent* openDialog_ = nullptr;
  FramePanel* busyNotice_ = nullptr;
  QProgressBar* progressBar_ = nullptr;
  QLabel* progressCount_ = nullptr;
  QLabel* progressFile_ = nullptr;
  QTimer* progressTimer_ = nullptr;
  QLabel* summaryLine_ = nullptr;  // 透明标签6
};

}  // namespace pixmill

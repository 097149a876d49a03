// The main window, built from the window's table (app/window_description.h):
// its shape and translucency, the option handlers, and the JobHost through
// which jobs reach it.
#pragma once

#include <QWidget>

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/batch_job.h"
#include "app/item_list.h"
#include "app/window_settings.h"
#include "app/window_description.h"

class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QMessageBox;
class QProgressBar;
class QRadioButton;
class QSlider;
class QTimer;

namespace pixmill {

class FramePanel;
class ImageButton;
class OpenFileDialogComponent;
class SkinButton;

// Texts of the layout with "\r\n" line breaks, as a label shows them.
QString DisplayText(const char* text);

// "<position> 度", the slider labels' text.
QString DegreeText(int position);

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

class MainWindow : public QWidget, public JobHost {
  Q_OBJECT
 public:
  explicit MainWindow(WindowServices services = DefaultWindowServices());

  // JobHost; callable from any thread.
  int ItemCount() override;
  std::string ItemText(int index) override;
  bool IsFormatChecked(TargetFormat format) override;
  bool IsColourChecked() override;
  bool IsOptimizeChecked() override;
  int Quality() override;
  int Smoothing() override;
  void SetConvertEnabled(bool enabled) override;
  void EnterBusy(std::shared_ptr<const RunProgress> progress) override;
  void LeaveBusy() override;
  void MarkItem(int index, ConvertStatus status, const ConversionReport& report) override;
  void MarkItemReplaced(int index, const std::string& laterSource) override;
  void ShowRunSummary(const RunSummary& summary) override;
  void ShowOutputFolder(const std::string& folder) override;
  void AppendItems(const std::vector<std::string>& paths) override;
  void ClearItems() override;
  std::string FolderText() override;
  void SetFolderText(const std::string& text) override;
  std::optional<std::string> ChooseSourceFile() override;
  std::string ChooseFolder(const std::string& title, const std::string& initial) override;
  void ShowMessage(const std::string& text, const std::string& caption) override;
  bool Confirm(const std::string& text, const std::string& caption) override;
  RunOptions ChosenRunOptions() override;

  // The options dialog 选项 (title-line button, list menu); the options
  // change when it is closed with 确定.
  void EditOptions();

  // The controls' state and the dialogs' folders as they are now, and the
  // same put back (what a start reads from the settings file). UI thread.
  WindowSettings CurrentSettings();
  void ApplySettings(const WindowSettings& settings);
  // Writes CurrentSettings to the settings file, if there is one.
  void SaveSettingsFile();

  // Paths named on the command line, added as a drop adds them.
  void AddStartPaths(const std::vector<std::string>& paths);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  // Every control of the window's table, then the members that name them.
  void BuildControls();
  QWidget* MakeControl(const ControlRow& row, QWidget* parent);
  void StackOverlaps();
  template <class Widget>
  Widget* ControlAs(ControlId id) const;
  void Connect();
  void TitleButtonClicked(ControlId id);
  void ApplyShape();
  void UpdateProgress();
  void ClearMarks();
  // Shows the results the workers left since the last call.
  void ApplyResults();
  // The list's own commands: the context menu and the Delete key.
  void ShowListMenu(const QPoint& at);
  void RemoveSelectedItems();
  void ClearList();
  void OpenItemFolder(int row);
  // After the list changed: the summary line counts the listed files.
  void ListChanged();
  // The close button and the window manager's close: the settings are
  // kept, then the process ends.
  void EndRequested();
  // Runs `work` on the UI thread and waits for it.
  template <class Work>
  auto OnUiThread(Work work);

  WindowServices services_;
  // What the job reads from its workers: the list, and the two sliders it
  // reads for every file.
  ItemList items_;
  std::atomic<int> quality_{DeclaredDefault<int>(OptionId::Quality)};
  std::atomic<int> smoothing_{DeclaredDefault<int>(OptionId::Smoothing)};
  bool busy_ = false;  // between EnterBusy and LeaveBusy
  // The folders the two dialogs were last in (path bytes).
  std::string fileFolder_;
  std::string scanFolder_;
  std::array<QWidget*, kControlIdCount> controls_{};  // by ControlId; Window is the window
  RunOptions runOptions_;  // what the next run and folder scan use
  QListWidget* fileList_ = nullptr;
  QLineEdit* folderEdit_ = nullptr;
  SkinButton* addFileButton_ = nullptr;
  SkinButton* scanFolderButton_ = nullptr;
  SkinButton* convertButton_ = nullptr;
  OpenFileDialogComponent* openDialog_ = nullptr;
  std::vector<QRadioButton*> formatRadios_;  // TargetFormat order
  QGroupBox* qualityGroup_ = nullptr;
  QCheckBox* colourBox_ = nullptr;
  QCheckBox* optimizeBox_ = nullptr;
  QSlider* qualitySlider_ = nullptr;
  QSlider* smoothingSlider_ = nullptr;
  QLabel* qualityLabel_ = nullptr;
  QLabel* smoothingLabel_ = nullptr;
  FramePanel* busyNotice_ = nullptr;
  QProgressBar* progressBar_ = nullptr;
  QLabel* progressCount_ = nullptr;
  QLabel* progressFile_ = nullptr;
  QTimer* progressTimer_ = nullptr;
  std::shared_ptr<const RunProgress> progress_;  // of the running job, or the last one
  QLabel* summaryLine_ = nullptr;  // 透明标签6
  // 目录 as bytes, so a folder name that is not UTF-8 survives the edit box.
  std::string folderBytes_;
};

}  // namespace pixmill

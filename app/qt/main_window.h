// The main window: every control of the layout, its shape and translucency,
// the option handlers, and the JobHost through which jobs reach it.
#pragma once

#include <QWidget>

#include <array>
#include <functional>
#include <optional>
#include <string>

#include "app/batch_job.h"
#include "app/version.h"

class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QRadioButton;
class QSlider;

namespace pixmill {

class FramePanel;
class ImageButton;
class OpenFileDialogComponent;
class SkinButton;

inline constexpr char kWindowCaption[] = "Pixmill V " PIXMILL_VERSION;
inline constexpr char kBusyNoticeText[] =
    "格式转换中! 请稍候......\r\n\r\n提示: \r\n转换完成后,将会打开文件夹";
inline constexpr char kJpegHintText[] = "提示信息:\r\n采用柔化后,\r\n图片质量好!\r\n图片体积大!";

// Texts of the layout with "\r\n" line breaks, as a label shows them.
QString DisplayText(const char* text);

// "<position> 度", the slider labels' text.
QString DegreeText(int position);

// What the window hands to dialogs, jobs and the end of the process;
// tests replace parts of it.
struct WindowServices {
  JobSetup job = DefaultJobSetup();
  std::function<std::string(const std::string& title, const std::string& initial)> browseForFolder;
  // Empty: the open-file dialog of 通用对话框1.
  std::function<std::optional<std::string>()> chooseFile;
  // Empty: a message box with an OK button.
  std::function<void(const std::string& text, const std::string& caption)> showMessage;
  std::function<void()> endProcess;
};

WindowServices DefaultWindowServices();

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
  void EnterBusy() override;
  void LeaveBusy() override;
  void AppendItem(const std::string& path) override;
  void ClearItems() override;
  std::string FolderText() override;
  void SetFolderText(const std::string& text) override;
  std::optional<std::string> ChooseSourceFile() override;
  std::string ChooseFolder(const std::string& title, const std::string& initial) override;
  void ShowMessage(const std::string& text, const std::string& caption) override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void BuildTitleLine();
  void BuildFileGroup(QWidget* panel);
  void BuildFormatGroup(QWidget* panel);
  void BuildQualityGroup(QWidget* panel);
  void BuildBusyNotice(QWidget* panel);
  void Connect();
  void ApplyShape();
  // Runs `work` on the UI thread and waits for it.
  template <class Work>
  auto OnUiThread(Work work);

  WindowServices services_;
  ImageButton* closeButton_ = nullptr;
  ImageButton* minimizeButton_ = nullptr;
  QListWidget* fileList_ = nullptr;
  QLineEdit* folderEdit_ = nullptr;
  SkinButton* addFileButton_ = nullptr;
  SkinButton* scanFolderButton_ = nullptr;
  SkinButton* convertButton_ = nullptr;
  OpenFileDialogComponent* openDialog_ = nullptr;
  std::array<QRadioButton*, kTargetFormats.size()> formatRadios_{};  // TargetFormat order
  QGroupBox* qualityGroup_ = nullptr;
  QCheckBox* colourBox_ = nullptr;
  QCheckBox* optimizeBox_ = nullptr;
  QSlider* qualitySlider_ = nullptr;
  QSlider* smoothingSlider_ = nullptr;
  QLabel* qualityLabel_ = nullptr;
  QLabel* smoothingLabel_ = nullptr;
  FramePanel* busyNotice_ = nullptr;
  // 目录 as bytes, so a folder name that is not UTF-8 survives the edit box.
  std::string folderBytes_;
};

}  // namespace pixmill

#include "app/qt/main_window.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPainter>
#include <QPainterPath>
#include <QRadioButton>
#include <QRegion>
#include <QSlider>
#include <QThread>

#include <type_traits>

#include "app/file_selection.h"
#include "app/qt/skin.h"
#include "app/qt/startup.h"
#include "app/qt/widgets.h"

namespace pixmill {

namespace {

constexpr int kWindowWidth = 647;
constexpr int kWindowHeight = 391;
constexpr qreal kCornerEllipse = 15;
constexpr qreal kOpacity = 234 / 255.0;
constexpr char kTitleLineText[] = "Pixmill 批量图片格式转换";
constexpr char kConvertLineText[] = "十种格式, 一键批量转换";

template <class Widget>
Widget* Place(Widget* widget, const char* name, int x, int y, int width, int height) {
  widget->setObjectName(QString::fromUtf8(name));
  widget->setGeometry(x, y, width, height);
  return widget;
}

QLabel* AddLabel(QWidget* parent, const char* name, const char* text, int x, int y, int width,
                 int height) {
  auto* label = Place(new QLabel(DisplayText(text), parent), name, x, y, width, height);
  label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  return label;
}

QLabel* AddLinesLabel(QWidget* parent, const char* name, const char* text, int x, int y,
                      int width, int height) {
  return Place(new LinesLabel(DisplayText(text), parent), name, x, y, width, height);
}

QGroupBox* AddGroup(QWidget* parent, const char* name, const char* caption, int x, int y, int width,
                    int height) {
  return Place(new QGroupBox(QString::fromUtf8(caption), parent), name, x, y, width, height);
}

struct RadioPlace {
  TargetFormat format;
  const char* name;  // also the caption
  int x, y;
};

constexpr RadioPlace kRadioPlaces[] = {
    {TargetFormat::Jpg, "转换为JPG", 12, 16},  {TargetFormat::Bmp, "转换为BMP", 96, 16},
    {TargetFormat::Tif, "转换为TIF", 184, 16}, {TargetFormat::Png, "转换为PNG", 12, 40},
    {TargetFormat::Ppm, "转换为PPM", 96, 40},  {TargetFormat::Pgm, "转换为PGM", 184, 40},
    {TargetFormat::Pbm, "转换为PBM", 12, 64},  {TargetFormat::Pcx, "转换为PCX", 96, 64},
    {TargetFormat::Pic, "转换为PIC", 184, 64}, {TargetFormat::Sgi, "转换为SGI", 13, 88},
};

QSlider* AddSlider(QWidget* parent, const char* name, int minimum, int position, int x, int y) {
  auto* slider = Place(new QSlider(Qt::Horizontal, parent), name, x, y, 192, 32);
  slider->setRange(minimum, 100);
  slider->setValue(position);
  slider->setTickPosition(QSlider::TicksBelow);
  slider->setTickInterval(10);
  slider->setPageStep(10);
  return slider;
}

QByteArray Bytes(const std::string& text) { return QByteArray::fromStdString(text); }

}  // namespace

QString DisplayText(const char* text) {
  return QString::fromUtf8(text).replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
}

QString DegreeText(int position) { return QString::number(position) + QString::fromUtf8(" 度"); }

WindowServices DefaultWindowServices() {
  WindowServices services;
  services.browseForFolder = BrowseForFolder;
  services.endProcess = EndProcess;
  return services;
}

MainWindow::MainWindow(WindowServices services)
    : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint), services_(std::move(services)) {
  setWindowTitle(QString::fromUtf8(kWindowCaption));
  setWindowIcon(MakeWindowIcon());
  setFixedSize(kWindowWidth, kWindowHeight);
  move(50, 50);

  BuildTitleLine();
  auto* panel = Place(new FramePanel(PanelLook::Plain, this), "外形框2", 16, 32, 616, 344);
  fileList_ = Place(new QListWidget(panel), "文件列表", 8, 8, 304, 330);
  fileList_->setSortingEnabled(false);
  fileList_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  BuildFileGroup(panel);
  BuildFormatGroup(panel);
  BuildQualityGroup(panel);
  convertButton_ = Place(new SkinButton(QString::fromUtf8("格式转换"), panel), "格式转换",
                         514, 312, 98, 24);
  AddLabel(panel, "透明标签6", kConvertLineText, 315, 318, 197, 18);
  BuildBusyNotice(panel);
  Connect();
  ApplyShape();
}

void MainWindow::BuildTitleLine() {
  auto* title = Place(new TitleLabel(QString::fromUtf8(kTitleLineText), this), "透明标签7",
                      16, 8, 232, 16);
  title->setStyleSheet(QStringLiteral("color: white; font-weight: bold;"));
  closeButton_ = Place(new ImageButton(CloseButtonImages(), this), "控件_图形按钮_关闭",
                       588, 0, 44, 18);
  minimizeButton_ = Place(new ImageButton(MinimizeButtonImages(), this),
                          "控件_图形按钮_最小化", 562, 0, 27, 18);
}

void MainWindow::BuildFileGroup(QWidget* panel) {
  QGroupBox* group = AddGroup(panel, "批量转换", "批量转换", 316, 8, 296, 72);
  folderEdit_ = Place(new QLineEdit(QStringLiteral("*"), group), "目录", 4, 16, 288, 20);
  addFileButton_ = Place(new SkinButton(QString::fromUtf8("转换单个图片"), group),
                         "查找单个文件", 3, 40, 98, 24);
  scanFolderButton_ = Place(new SkinButton(QString::fromUtf8("转换多个图片"), group),
                            "查找文件", 194, 40, 98, 24);
  openDialog_ = new OpenFileDialogComponent(QString::fromUtf8(kOpenFileFilter), group);
  openDialog_->setObjectName(QString::fromUtf8("通用对话框1"));
}

void MainWindow::BuildFormatGroup(QWidget* panel) {
  QGroupBox* group = AddGroup(panel, "格式选择", "格式选择", 316, 80, 296, 120);
  for (const RadioPlace& place : kRadioPlaces) {
    auto* radio = Place(new QRadioButton(QString::fromUtf8(place.name), group), place.name,
                        place.x, place.y, 80, 24);
    formatRadios_[static_cast<std::size_t>(place.format)] = radio;
  }
  formatRadios_[static_cast<std::size_t>(TargetFormat::Jpg)]->setChecked(true);
  AddLabel(group, "透明标签2", "提示: 请按照您的需要选择格式", 98, 90, 178, 16);
}

void MainWindow::BuildQualityGroup(QWidget* panel) {
  qualityGroup_ = AddGroup(panel, "质量选择", "转换选择", 316, 200, 296, 112);
  colourBox_ = Place(new QCheckBox(QString::fromUtf8("转换为彩色"), qualityGroup_), "转换为彩色",
                     8, 16, 80, 16);
  optimizeBox_ = Place(new QCheckBox(QString::fromUtf8("优化编码"), qualityGroup_), "优化编码",
                       8, 36, 80, 16);
  colourBox_->setChecked(true);
  optimizeBox_->setChecked(true);
  AddLinesLabel(qualityGroup_, "透明标签5", kJpegHintText, 8, 56, 84, 56);
  qualitySlider_ = AddSlider(qualityGroup_, "品质条", 1, 75, 100, 9);
  AddLabel(qualityGroup_, "透明标签3", "请选择画面质量! 当前选择: ", 100, 40, 152, 16);
  qualityLabel_ = AddLabel(qualityGroup_, "质量标签", "75 度", 252, 40, 32, 16);
  smoothingSlider_ = AddSlider(qualityGroup_, "柔化条", 0, 0, 100, 56);
  AddLabel(qualityGroup_, "透明标签4", "请选择柔化质量! 当前选择: ", 100, 88, 152, 16);
  smoothingLabel_ = AddLabel(qualityGroup_, "柔化标签", "0 度", 252, 88, 32, 16);
}

void MainWindow::BuildBusyNotice(QWidget* panel) {
  busyNotice_ = Place(new FramePanel(PanelLook::Notice, panel), "外形框1", 208, 160, 176, 64);
  QLabel* notice = AddLinesLabel(busyNotice_, "透明标签1", kBusyNoticeText, 10, 7, 160, 52);
  QFont small = notice->font();
  small.setPixelSize(11);
  notice->setFont(small);
  busyNotice_->raise();
  busyNotice_->hide();
}

void MainWindow::Connect() {
  for (std::size_t i = 0; i < formatRadios_.size(); ++i) {
    const bool jpeg = kTargetFormats[i] == TargetFormat::Jpg;
    connect(formatRadios_[i], &QAbstractButton::clicked, qualityGroup_,
            [this, jpeg] { qualityGroup_->setEnabled(jpeg); });
  }
  connect(qualitySlider_, &QSlider::valueChanged, qualityLabel_,
          [this](int position) { qualityLabel_->setText(DegreeText(position)); });
  connect(smoothingSlider_, &QSlider::valueChanged, smoothingLabel_,
          [this](int position) { smoothingLabel_->setText(DegreeText(position)); });
  connect(convertButton_, &QAbstractButton::clicked, this,
          [this] { StartConversion(*this, services_.job); });
  connect(addFileButton_, &QAbstractButton::clicked, this, [this] { AddSingleFile(*this); });
  connect(scanFolderButton_, &QAbstractButton::clicked, this, [this] { ScanFolder(*this); });
  connect(closeButton_, &QAbstractButton::clicked, this, [this] { services_.endProcess(); });
  connect(minimizeButton_, &QAbstractButton::clicked, this, [this] {
    if (isVisible()) showMinimized();
  });
}

void MainWindow::ApplyShape() {
  QPainterPath outline;
  outline.addRoundedRect(QRectF(0, 0, width(), height()), kCornerEllipse / 2, kCornerEllipse / 2);
  setMask(QRegion(outline.toFillPolygon().toPolygon()));
  setWindowOpacity(kOpacity);
}

void MainWindow::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), skin::kBody);
  QLinearGradient band(0, 0, 0, skin::kTitleHeight);
  band.setColorAt(0, skin::kTitleTop);
  band.setColorAt(1, skin::kTitleBottom);
  p.fillRect(QRect(0, 0, width(), skin::kTitleHeight), band);
  p.setPen(skin::kPanelBorder);
  p.drawLine(0, skin::kTitleHeight, width(), skin::kTitleHeight);
}

void MainWindow::closeEvent(QCloseEvent* event) {
  // The frameless window has no system close box, but the window manager
  // may still ask; it ends the program like the close button.
  event->ignore();
  services_.endProcess();
}

template <class Work>
auto MainWindow::OnUiThread(Work work) {
  using Result = std::invoke_result_t<Work>;
  if constexpr (std::is_void_v<Result>) {
    if (QThread::currentThread() == thread()) {
      work();
    } else {
      QMetaObject::invokeMethod(this, work, Qt::BlockingQueuedConnection);
    }
  } else {
    if (QThread::currentThread() == thread()) return work();
    Result result{};
    QMetaObject::invokeMethod(this, [&result, &work] { result = work(); },
                              Qt::BlockingQueuedConnection);
    return result;
  }
}

int MainWindow::ItemCount() {
  return OnUiThread([this] { return fileList_->count(); });
}

std::string MainWindow::ItemText(int index) {
  return OnUiThread([this, index] {
    const QListWidgetItem* item = fileList_->item(index);
    return item ? item->data(Qt::UserRole).toByteArray().toStdString() : std::string();
  });
}

bool MainWindow::IsFormatChecked(TargetFormat format) {
  return OnUiThread(
      [this, format] { return formatRadios_[static_cast<std::size_t>(format)]->isChecked(); });
}

bool MainWindow::IsColourChecked() {
  return OnUiThread([this] { return colourBox_->isChecked(); });
}

bool MainWindow::IsOptimizeChecked() {
  return OnUiThread([this] { return optimizeBox_->isChecked(); });
}

int MainWindow::Quality() {
  return OnUiThread([this] { return qualitySlider_->value(); });
}

int MainWindow::Smoothing() {
  return OnUiThread([this] { return smoothingSlider_->value(); });
}

void MainWindow::SetConvertEnabled(bool enabled) {
  OnUiThread([this, enabled] { convertButton_->setEnabled(enabled); });
}

void MainWindow::EnterBusy() {
  OnUiThread([this] {
    scanFolderButton_->setEnabled(false);
    convertButton_->setEnabled(false);
    busyNotice_->show();
  });
}

void MainWindow::LeaveBusy() {
  OnUiThread([this] {
    scanFolderButton_->setEnabled(true);
    convertButton_->setEnabled(true);
    setEnabled(true);
    busyNotice_->hide();
  });
}

void MainWindow::AppendItem(const std::string& path) {
  OnUiThread([this, &path] {
    auto* item = new QListWidgetItem(QFile::decodeName(Bytes(path)));
    item->setData(Qt::UserRole, Bytes(path));
    fileList_->addItem(item);
  });
}

void MainWindow::ClearItems() {
  OnUiThread([this] { fileList_->clear(); });
}

std::string MainWindow::FolderText() {
  return OnUiThread([this] {
    const QString shown = folderEdit_->text();
    if (shown == QFile::decodeName(Bytes(folderBytes_))) return folderBytes_;
    return QFile::encodeName(shown).toStdString();
  });
}

void MainWindow::SetFolderText(const std::string& text) {
  OnUiThread([this, &text] {
    folderBytes_ = text;
    folderEdit_->setText(QFile::decodeName(Bytes(text)));
  });
}

std::optional<std::string> MainWindow::ChooseSourceFile() {
  if (services_.chooseFile) return services_.chooseFile();
  return openDialog_->Show(this);
}

std::string MainWindow::ChooseFolder(const std::string& title, const std::string& initial) {
  return services_.browseForFolder ? services_.browseForFolder(title, initial) : std::string();
}

void MainWindow::ShowMessage(const std::string& text, const std::string& caption) {
  if (services_.showMessage) return services_.showMessage(text, caption);
  QMessageBox box(QMessageBox::NoIcon, QString::fromStdString(caption),
                  QString::fromStdString(text), QMessageBox::Ok, this);
  box.exec();
}

}  // namespace pixmill

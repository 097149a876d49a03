#include "app/qt/main_window.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QGridLayout>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QShortcut>
#include <QSpacerItem>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QRadioButton>
#include <QRegion>
#include <QSlider>
#include <QStandardPaths>
#include <QThread>
#include <QTimer>
#include <QUrl>

#include <type_traits>

#include "app/file_selection.h"
#include "app/folder_listing.h"
#include "app/report_text.h"
#include "app/qt/display_name.h"
#include "app/qt/options_dialog.h"
#include "app/qt/skin.h"
#include "app/qt/startup.h"
#include "app/qt/widgets.h"

namespace pixmill {

namespace {

template <class Widget>
Widget* Place(Widget* widget, const char* name, int x, int y, int width, int height) {
  widget->setObjectName(QString::fromUtf8(name));
  widget->setGeometry(x, y, width, height);
  return widget;
}

template <class Widget>
Widget* Place(Widget* widget, const char* name, const LayoutPlace& at) {
  return Place(widget, name, at.x, at.y, at.width, at.height);
}

QLabel* AddLabel(QWidget* parent, const char* name, const char* text, int x, int y, int width,
                 int height) {
  auto* label = Place(new QLabel(DisplayText(text), parent), name, x, y, width, height);
  label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  return label;
}

QLabel* AddLabel(QWidget* parent, const char* name, const char* text, const LayoutPlace& at) {
  return AddLabel(parent, name, text, at.x, at.y, at.width, at.height);
}

QLabel* AddLinesLabel(QWidget* parent, const char* name, const char* text, int x, int y,
                      int width, int height) {
  return Place(new LinesLabel(DisplayText(text), parent), name, x, y, width, height);
}

QGroupBox* AddGroup(QWidget* parent, const char* name, const char* caption, int x, int y, int width,
                    int height) {
  return Place(new GroupBox(QString::fromUtf8(caption), parent), name, x, y, width, height);
}

// The raw bytes of a dropped local file's URL: QUrl::toLocalFile would
// decode them as UTF-8 and lose a name that is not.
std::optional<std::string> LocalPathBytes(const QUrl& url) {
  if (!url.isLocalFile()) return std::nullopt;
  return QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1()).toStdString();
}

std::vector<std::string> DroppedPaths(const QMimeData* data) {
  std::vector<std::string> paths;
  if (!data || !data->hasUrls()) return paths;
  for (const QUrl& url : data->urls()) {
    if (auto path = LocalPathBytes(url)) paths.push_back(std::move(*path));
  }
  return paths;
}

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

// Title bars put an icon and up to three buttons beside the caption.
constexpr int kTitleBarButtonRoom = 160;

}  // namespace

QString DisplayText(const char* text) {
  return QString::fromUtf8(text).replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
}

QString DegreeText(int position) { return QString::fromUtf8(DegreeLabelText(position)); }

std::vector<std::string> WindowOutputBases() {
  const QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
  return OutputFolderBases(QFile::encodeName(pictures).toStdString());
}

WindowServices DefaultWindowServices() {
  WindowServices services;
  services.browseForFolder = BrowseForFolder;
  services.endProcess = EndProcess;
  services.settingsFile = DefaultSettingsFile();
  return services;
}

std::string DefaultSettingsFile() {
  const QString folder = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
  if (folder.isEmpty()) return {};
  return QFile::encodeName(folder + QStringLiteral("/pixmill/pixmill.ini")).toStdString();
}

MainWindow::MainWindow(WindowServices services)
    : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint), services_(std::move(services)) {
  setWindowTitle(QString::fromUtf8(kWindowCaption));
  setWindowIcon(MakeWindowIcon());
  setFixedSize(kWindowPlace.width, kWindowPlace.height);
  move(kWindowPlace.x, kWindowPlace.y);

  BuildTitleLine();
  auto* panel = Place(new FramePanel(PanelLook::Plain, this), "外形框2", 16, 32, 616, 344);
  fileList_ = Place(new QListWidget(panel), "文件列表", 8, 8, 304, 330);
  fileList_->setSortingEnabled(false);
  // One line each: the list need not measure every item's text, which with
  // thousands of items made every update cost the whole list.
  fileList_->setUniformItemSizes(true);
  fileList_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  fileList_->setContextMenuPolicy(Qt::CustomContextMenu);
  fileList_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  BuildFileGroup(panel);
  BuildFormatGroup(panel);
  BuildQualityGroup(panel);
  convertButton_ = Place(new SkinButton(QString::fromUtf8("格式转换"), panel), "格式转换",
                         514, 312, 98, 24);
  summaryLine_ = AddLabel(panel, "透明标签6", kConvertLineText, 315, 318, 197, 18);
  BuildBusyNotice(panel);
  Connect();
  ApplyShape();
  setAcceptDrops(true);
  if (!services_.settingsFile.empty()) ApplySettings(LoadSettings(services_.settingsFile));
  ShowOutputFolder(RunOutputFolder(runOptions_, services_.job.outputFolder, FolderUse::Probe));
}

WindowSettings MainWindow::CurrentSettings() {
  WindowSettings now;
  for (const OutputFormat& row : OutputFormats())
    if (formatRadios_[static_cast<std::size_t>(row.id)]->isChecked()) now.format = row.id;
  now.quality = qualitySlider_->value();
  now.smoothing = smoothingSlider_->value();
  now.colour = colourBox_->isChecked();
  now.optimize = optimizeBox_->isChecked();
  now.fileFolder = fileFolder_;
  now.scanFolder = scanFolder_;
  now.run = runOptions_;
  return now;
}

void MainWindow::ApplySettings(const WindowSettings& settings) {
  formatRadios_[static_cast<std::size_t>(settings.format)]->setChecked(true);
  qualityGroup_->setEnabled(settings.format == TargetFormat::Jpg);
  qualitySlider_->setValue(settings.quality);
  smoothingSlider_->setValue(settings.smoothing);
  colourBox_->setChecked(settings.colour);
  optimizeBox_->setChecked(settings.optimize);
  fileFolder_ = settings.fileFolder;
  scanFolder_ = settings.scanFolder;
  runOptions_ = settings.run;
}

void MainWindow::SaveSettingsFile() {
  if (!services_.settingsFile.empty()) SaveSettings(services_.settingsFile, CurrentSettings());
}

void MainWindow::EndRequested() {
  SaveSettingsFile();
  services_.endProcess();
}

void MainWindow::BuildTitleLine() {
  auto* title = Place(new TitleLabel(QString::fromUtf8(kTitleLineText), this), "透明标签7",
                      16, 8, 232, 16);
  title->setStyleSheet(QStringLiteral("color: white; font-weight: bold;"));
  closeButton_ = Place(new ImageButton(CloseButtonImages(), this), "控件_图形按钮_关闭",
                       588, 0, 44, 18);
  minimizeButton_ = Place(new ImageButton(MinimizeButtonImages(), this),
                          "控件_图形按钮_最小化", 562, 0, 27, 18);
  optionsButton_ = Place(new ImageButton(OptionsButtonImages(), this), kOptionsButtonName,
                         535, 0, 27, 18);
  optionsButton_->setToolTip(QString::fromUtf8(kOptionsCaption));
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
  formatRadios_.resize(OutputFormats().size());
  for (const RadioPlace& place : kRadioPlaces) {
    const char* caption = FormatRow(place.format).radioCaption;
    auto* radio = Place(new QRadioButton(QString::fromUtf8(caption), group), caption, place.x,
                        place.y, 80, 24);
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
  busyNotice_ = Place(new FramePanel(PanelLook::Notice, panel), "外形框1", kBusyPanelPlace);
  QLabel* notice = AddLinesLabel(busyNotice_, "透明标签1", kBusyNoticeText, 10, 7, 160, 52);
  QFont small = notice->font();
  small.setPixelSize(11);
  notice->setFont(small);
  progressBar_ = Place(new QProgressBar(busyNotice_), "进度条", kProgressBarPlace);
  progressBar_->setTextVisible(false);
  progressBar_->setRange(0, 1);
  progressBar_->setValue(0);
  progressCount_ = AddLabel(busyNotice_, "进度标签", "", kProgressCountPlace);
  progressFile_ = AddLabel(busyNotice_, "当前文件", "", kProgressFilePlace);
  for (QLabel* label : {progressCount_, progressFile_}) label->setFont(small);
  progressTimer_ = new QTimer(this);
  progressTimer_->setInterval(kProgressIntervalMs);
  connect(progressTimer_, &QTimer::timeout, this, &MainWindow::UpdateProgress);
  busyNotice_->raise();
  busyNotice_->hide();
}

void MainWindow::UpdateProgress() {
  if (!progress_) return;
  const ProgressSnapshot now = progress_->Snapshot(fileList_->count());
  progressBar_->setRange(0, std::max(1, now.total));
  progressBar_->setValue(now.done);
  progressCount_->setText(QString::fromStdString(ProgressCountText(now)));
  const QString name = DisplayPath(now.current);
  progressFile_->setText(progressFile_->fontMetrics().elidedText(name, Qt::ElideMiddle,
                                                                 progressFile_->width()));
}

void MainWindow::Connect() {
  for (std::size_t i = 0; i < formatRadios_.size(); ++i) {
    const bool jpeg = OutputFormats()[i].id == TargetFormat::Jpg;
    connect(formatRadios_[i], &QAbstractButton::clicked, qualityGroup_,
            [this, jpeg] { qualityGroup_->setEnabled(jpeg); });
  }
  connect(qualitySlider_, &QSlider::valueChanged, qualityLabel_, [this](int position) {
    quality_ = position;
    qualityLabel_->setText(DegreeText(position));
  });
  connect(smoothingSlider_, &QSlider::valueChanged, smoothingLabel_, [this](int position) {
    smoothing_ = position;
    smoothingLabel_->setText(DegreeText(position));
  });
  connect(convertButton_, &QAbstractButton::clicked, this, [this] {
    SaveSettingsFile();
    StartConversion(*this, services_.job);
  });
  connect(addFileButton_, &QAbstractButton::clicked, this, [this] { AddSingleFile(*this); });
  connect(scanFolderButton_, &QAbstractButton::clicked, this, [this] { ScanFolder(*this); });
  connect(closeButton_, &QAbstractButton::clicked, this, [this] { EndRequested(); });
  connect(fileList_, &QWidget::customContextMenuRequested, this, &MainWindow::ShowListMenu);
  auto* deleteKey = new QShortcut(QKeySequence::Delete, fileList_, nullptr, nullptr, Qt::WidgetShortcut);
  connect(deleteKey, &QShortcut::activated, this, &MainWindow::RemoveSelectedItems);
  connect(optionsButton_, &QAbstractButton::clicked, this, &MainWindow::EditOptions);
  connect(minimizeButton_, &QAbstractButton::clicked, this, [this] {
    if (isVisible()) showMinimized();
  });
}

void MainWindow::ApplyShape() {
  QPainterPath outline;
  outline.addRoundedRect(QRectF(0, 0, width(), height()), kWindowCornerEllipse / 2.0,
                         kWindowCornerEllipse / 2.0);
  setMask(QRegion(outline.toFillPolygon().toPolygon()));
  setWindowOpacity(kWindowAlpha / 255.0);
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
  EndRequested();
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

int MainWindow::ItemCount() { return items_.Count(); }

std::string MainWindow::ItemText(int index) { return items_.Text(index); }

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

int MainWindow::Quality() { return quality_; }

int MainWindow::Smoothing() { return smoothing_; }

void MainWindow::SetConvertEnabled(bool enabled) {
  OnUiThread([this, enabled] { convertButton_->setEnabled(enabled); });
}

void MainWindow::EnterBusy(std::shared_ptr<const RunProgress> progress) {
  OnUiThread([this, &progress] {
    scanFolderButton_->setEnabled(false);
    convertButton_->setEnabled(false);
    busy_ = true;
    ClearMarks();
    progress_ = std::move(progress);
    UpdateProgress();
    busyNotice_->show();
    progressTimer_->start();
  });
}

void MainWindow::LeaveBusy() {
  OnUiThread([this] {
    ApplyResults();
    busy_ = false;
    progressTimer_->stop();
    UpdateProgress();
    scanFolderButton_->setEnabled(true);
    convertButton_->setEnabled(true);
    setEnabled(true);
    busyNotice_->hide();
  });
}

void MainWindow::ClearMarks() {
  for (int i = 0; i < fileList_->count(); ++i) {
    QListWidgetItem* item = fileList_->item(i);
    item->setIcon(QIcon());
    item->setData(Qt::ForegroundRole, QVariant());
    item->setToolTip(QString());
  }
}

void MainWindow::MarkItem(int index, ConvertStatus status, const ConversionReport& report) {
  // Queued once for all results waiting, never waited for: the worker goes
  // on with its next file, and the list is updated in batches.
  if (items_.AddResult({index, status, report, {}}))
    QMetaObject::invokeMethod(this, [this] { ApplyResults(); }, Qt::QueuedConnection);
}

void MainWindow::MarkItemReplaced(int index, const std::string& laterSource) {
  if (items_.AddResult({index, Converted, ConversionReport(), laterSource}))
    QMetaObject::invokeMethod(this, [this] { ApplyResults(); }, Qt::QueuedConnection);
}

void MainWindow::ApplyResults() {
  const std::vector<ItemResult> results = items_.TakeResults();
  if (results.empty()) return;
  fileList_->setUpdatesEnabled(false);
  for (const ItemResult& result : results) {
    QListWidgetItem* item = fileList_->item(result.index);
    if (!item) continue;
    if (!result.replacedBy.empty()) {
      item->setIcon(ReplacedMark());
      item->setToolTip(QString::fromUtf8(kReplacedByText) + DisplayPath(FileNamePart(result.replacedBy)));
      continue;
    }
    if (result.status == ConvertStatus::Skipped) {
      item->setIcon(SkippedMark());
      item->setForeground(skin::kSkipped);
      item->setToolTip(QString::fromStdString(ItemTooltipText(result.status, result.report)));
      continue;
    }
    const bool failed = result.status != ConvertStatus::Converted;
    item->setIcon(failed ? FailedMark() : ConvertedMark());
    if (failed) item->setForeground(skin::kFailed);
    const TooltipParts tooltip = ItemTooltipParts(result.status, result.report);
    item->setToolTip(QString::fromStdString(tooltip.lead) + DisplayPath(tooltip.fileName) +
                     QString::fromStdString(tooltip.tail));
  }
  fileList_->setUpdatesEnabled(true);
}

void MainWindow::ShowRunSummary(const RunSummary& summary) {
  OnUiThread([this, &summary] {
    const QString counts = QString::fromStdString(RunSummaryCountText(summary));
    const QString folder = QDir::toNativeSeparators(DisplayPath(summary.outputFolder));
    // The folder's end says most (…/保存文件/), so a long one loses its start.
    const QString lead = counts + QStringLiteral(" → ");
    const QFontMetrics metrics = summaryLine_->fontMetrics();
    const int room = summaryLine_->width() - metrics.horizontalAdvance(lead);
    summaryLine_->setText(lead + metrics.elidedText(folder, Qt::ElideLeft, room));
    summaryLine_->setToolTip(counts + QString::fromUtf8(kSavedInText) + folder);
  });
}

void MainWindow::ShowOutputFolder(const std::string& folder) {
  OnUiThread([this, &folder] {
    convertButton_->setToolTip(QString::fromUtf8(kSaveToText) + DisplayPath(folder));
  });
}

void MainWindow::AppendItems(const std::vector<std::string>& paths) {
  OnUiThread([this, &paths] {
    const std::vector<std::string> added = items_.Append(paths);
    if (added.empty()) return;
    fileList_->setUpdatesEnabled(false);
    for (const std::string& path : added) {
      auto* item = new QListWidgetItem(DisplayPath(path));
      item->setData(Qt::UserRole, Bytes(path));
      fileList_->addItem(item);
    }
    fileList_->setUpdatesEnabled(true);
    ListChanged();
  });
}

void MainWindow::AddStartPaths(const std::vector<std::string>& paths) {
  AddPaths(*this, CommandLinePaths(paths));
}

void MainWindow::dragEnterEvent(QDragEnterEvent* event) {
  if (!DroppedPaths(event->mimeData()).empty()) event->acceptProposedAction();
}

void MainWindow::dragMoveEvent(QDragMoveEvent* event) {
  if (!DroppedPaths(event->mimeData()).empty()) event->acceptProposedAction();
}

void MainWindow::dropEvent(QDropEvent* event) {
  const std::vector<std::string> paths = DroppedPaths(event->mimeData());
  if (paths.empty()) return;
  event->acceptProposedAction();
  AddPaths(*this, paths);
}

void MainWindow::ClearItems() {
  OnUiThread([this] {
    items_.Clear();
    fileList_->clear();
    ListChanged();
  });
}

void MainWindow::ListChanged() {
  // A run's counts stay up until the list changes; a running job's line is
  // written when it ends.
  if (busy_) return;
  const int count = fileList_->count();
  summaryLine_->setText(count > 0 ? QString::fromStdString(ListedCountText(count))
                                  : QString::fromUtf8(kConvertLineText));
  summaryLine_->setToolTip(QString());
}

void MainWindow::ShowListMenu(const QPoint& at) {
  QMenu menu(this);
  const int row = fileList_->indexAt(at).row();
  QAction* remove = menu.addAction(QString::fromUtf8(kRemoveSelectedText), QKeySequence::Delete);
  QAction* clear = menu.addAction(QString::fromUtf8(kClearListText));
  menu.addSeparator();
  QAction* open = menu.addAction(QString::fromUtf8(kOpenItemFolderText));
  menu.addSeparator();
  QAction* options = menu.addAction(QString::fromUtf8(kOptionsMenuText));
  // The list changes only between runs: a running job reads it by place.
  remove->setEnabled(!busy_ && !fileList_->selectedItems().isEmpty());
  clear->setEnabled(!busy_ && fileList_->count() > 0);
  open->setEnabled(row >= 0);
  QAction* chosen = menu.exec(fileList_->viewport()->mapToGlobal(at));
  if (chosen == remove) RemoveSelectedItems();
  if (chosen == clear) ClearList();
  if (chosen == open) OpenItemFolder(row);
  if (chosen == options) EditOptions();
}

void MainWindow::EditOptions() {
  OptionsDialogServices dialogServices;
  dialogServices.chooseFolder = [this](const std::string& title, const std::string& initial) {
    return services_.browseForFolder ? services_.browseForFolder(title, initial) : std::string();
  };
  dialogServices.chooseColour = services_.chooseColour;
  const std::optional<RunOptions> edited = EditRunOptions(runOptions_, dialogServices, this);
  if (!edited) return;
  runOptions_ = *edited;
  if (!busy_)
    ShowOutputFolder(RunOutputFolder(runOptions_, services_.job.outputFolder, FolderUse::Probe));
}

RunOptions MainWindow::ChosenRunOptions() {
  return OnUiThread([this] { return runOptions_; });
}

void MainWindow::RemoveSelectedItems() {
  if (busy_) return;
  std::vector<int> rows;
  for (const QModelIndex& index : fileList_->selectionModel()->selectedRows())
    rows.push_back(index.row());
  if (rows.empty()) return;
  items_.Remove(rows);
  std::sort(rows.rbegin(), rows.rend());
  fileList_->setUpdatesEnabled(false);
  for (int row : rows) delete fileList_->takeItem(row);
  fileList_->setUpdatesEnabled(true);
  ListChanged();
}

void MainWindow::ClearList() {
  if (busy_) return;
  ClearItems();
  CurrentItemIndex = 0;
}

void MainWindow::OpenItemFolder(int row) {
  const std::string folder = FolderOfPath(items_.Text(row));
  if (!folder.empty() && services_.job.openFolder) services_.job.openFolder(folder);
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
  std::optional<std::string> chosen =
      services_.chooseFile ? services_.chooseFile(fileFolder_) : openDialog_->Show(this, fileFolder_);
  if (chosen && !chosen->empty()) fileFolder_ = FolderOfPath(*chosen);
  return chosen;
}

std::string MainWindow::ChooseFolder(const std::string& title, const std::string& initial) {
  // The file selection asks without a folder of its own: the browser then
  // starts where the user last was.
  const std::string start = initial.empty() ? scanFolder_ : initial;
  std::string chosen = services_.browseForFolder ? services_.browseForFolder(title, start) : std::string();
  if (!chosen.empty()) scanFolder_ = chosen;
  return chosen;
}

void MainWindow::ShowMessage(const std::string& text, const std::string& caption) {
  if (services_.showMessage) return services_.showMessage(text, caption);
  const std::unique_ptr<QMessageBox> box = MakeMessageBox(text, caption, this);
  box->exec();
}

std::unique_ptr<QMessageBox> MakeMessageBox(const std::string& text, const std::string& caption,
                                            QWidget* parent) {
  auto box = std::make_unique<QMessageBox>(QMessageBox::NoIcon, QString::fromUtf8(caption),
                                           QString::fromUtf8(text), QMessageBox::Ok, parent);
  // A box sizes itself to its text, and a short text with a caption such
  // as "信息：" left the title bar too narrow to show it: reserve the
  // caption's width plus room for the title bar's own buttons.
  const int wanted = box->fontMetrics().horizontalAdvance(box->windowTitle()) + kTitleBarButtonRoom;
  if (auto* grid = qobject_cast<QGridLayout*>(box->layout())) {
    grid->addItem(new QSpacerItem(wanted, 0, QSizePolicy::Minimum, QSizePolicy::Fixed),
                  grid->rowCount(), 0, 1, grid->columnCount());
  }
  return box;
}

}  // namespace pixmill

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
#include "app/qt/folder_dialog.h"
#include "app/qt/options_dialog.h"
#include "app/qt/skin.h"
#include "app/qt/startup.h"
#include "app/qt/widgets.h"

namespace pixmill {

namespace {

QWidget* Place(QWidget* widget, const ControlRow& row) {
  widget->setObjectName(QString::fromUtf8(row.name));
  widget->setGeometry(row.place.x, row.place.y, row.place.width, row.place.height);
  return widget;
}

QLabel* TopLeft(QLabel* label) {
  label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  return label;
}

QSlider* MakeSlider(const InitialState& initial, QWidget* parent) {
  auto* slider = new QSlider(Qt::Horizontal, parent);
  slider->setRange(initial.minimum, initial.maximum);
  slider->setValue(initial.value);
  slider->setTickPosition(QSlider::TicksBelow);
  slider->setTickInterval(kSliderStep);
  slider->setPageStep(kSliderStep);
  return slider;
}

QListWidget* MakeFileList(QWidget* parent) {
  auto* list = new QListWidget(parent);
  list->setSortingEnabled(false);
  // One line each: the list need not measure every item's text, which with
  // thousands of items made every update cost the whole list.
  list->setUniformItemSizes(true);
  list->setSelectionMode(QAbstractItemView::ExtendedSelection);
  list->setContextMenuPolicy(Qt::CustomContextMenu);
  list->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  return list;
}

QProgressBar* MakeProgressBar(QWidget* parent) {
  auto* bar = new QProgressBar(parent);
  bar->setTextVisible(false);
  bar->setRange(0, 1);
  bar->setValue(0);
  return bar;
}

// The busy panel's texts: smaller than the rest.
QWidget* WithNoticeFont(QWidget* widget) {
  QFont small = widget->font();
  small.setPixelSize(11);
  widget->setFont(small);
  return widget;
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
  services.job = DefaultJobSetup(WindowOutputBases());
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

  BuildControls();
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

QWidget* MainWindow::MakeControl(const ControlRow& row, QWidget* parent) {
  const QString caption = DisplayText(row.caption);
  switch (row.kind) {
    case ControlKind::TitleLabel: {
      auto* title = new TitleLabel(caption, parent);
      title->setStyleSheet(QStringLiteral("color: white; font-weight: bold;"));
      return title;
    }
    case ControlKind::TitleButton: return new ImageButton(TitleButtonImages(row.id), parent);
    case ControlKind::Panel: return new FramePanel(PanelLook::Plain, parent);
    case ControlKind::NoticePanel: return new FramePanel(PanelLook::Notice, parent);
    case ControlKind::ListBox: return MakeFileList(parent);
    case ControlKind::Group: return new GroupBox(caption, parent);
    case ControlKind::PushButton: return new SkinButton(caption, parent);
    case ControlKind::Label: return TopLeft(new QLabel(caption, parent));
    case ControlKind::LinesLabel: return new LinesLabel(caption, parent);
    case ControlKind::NoticeLabel: return WithNoticeFont(TopLeft(new QLabel(caption, parent)));
    case ControlKind::NoticeLinesLabel: return WithNoticeFont(new LinesLabel(caption, parent));
    case ControlKind::Edit: return new QLineEdit(caption, parent);
    case ControlKind::Radio: {
      auto* radio = new QRadioButton(caption, parent);
      radio->setChecked(row.initial.checked);
      return radio;
    }
    case ControlKind::Check: {
      auto* box = new QCheckBox(caption, parent);
      box->setChecked(row.initial.checked);
      return box;
    }
    case ControlKind::Slider: return MakeSlider(row.initial, parent);
    case ControlKind::Progress: return MakeProgressBar(parent);
  }
  return new QWidget(parent);
}

template <class Widget>
Widget* MainWindow::ControlAs(ControlId id) const {
  return static_cast<Widget*>(controls_[static_cast<std::size_t>(id)]);
}

void MainWindow::BuildControls() {
  controls_[static_cast<std::size_t>(ControlId::Window)] = this;
  for (const ControlRow& row : WindowControls()) {
    QWidget* control = Place(MakeControl(row, controls_[static_cast<std::size_t>(row.parent)]), row);
    if (row.hidden) control->hide();
    controls_[static_cast<std::size_t>(row.id)] = control;
  }
  StackOverlaps();
  ControlAs<QWidget>(ControlId::OptionsButton)->setToolTip(QString::fromUtf8(kOptionsCaption));
  fileList_ = ControlAs<QListWidget>(ControlId::FileList);
  folderEdit_ = ControlAs<QLineEdit>(ControlId::FolderEdit);
  addFileButton_ = ControlAs<SkinButton>(ControlId::AddFileButton);
  scanFolderButton_ = ControlAs<SkinButton>(ControlId::ScanFolderButton);
  convertButton_ = ControlAs<SkinButton>(ControlId::ConvertButton);
  formatRadios_.resize(OutputFormats().size());
  for (const OutputFormat& format : OutputFormats())
    formatRadios_[static_cast<std::size_t>(format.id)] = ControlAs<QRadioButton>(FormatRadio(format.id));
  qualityGroup_ = ControlAs<QGroupBox>(ControlId::QualityGroup);
  colourBox_ = ControlAs<QCheckBox>(ControlId::ColourBox);
  optimizeBox_ = ControlAs<QCheckBox>(ControlId::OptimizeBox);
  qualitySlider_ = ControlAs<QSlider>(ControlId::QualitySlider);
  smoothingSlider_ = ControlAs<QSlider>(ControlId::SmoothingSlider);
  qualityLabel_ = ControlAs<QLabel>(ControlId::QualityLabel);
  smoothingLabel_ = ControlAs<QLabel>(ControlId::SmoothingLabel);
  busyNotice_ = ControlAs<FramePanel>(ControlId::BusyPanel);
  progressBar_ = ControlAs<QProgressBar>(ControlId::ProgressBar);
  progressCount_ = ControlAs<QLabel>(ControlId::ProgressCount);
  progressFile_ = ControlAs<QLabel>(ControlId::ProgressFile);
  summaryLine_ = ControlAs<QLabel>(ControlId::SummaryLine);
  busyNotice_->raise();
  openDialog_ = new OpenFileDialogComponent(QString::fromUtf8(kOpenFileFilter),
                                            ControlAs<QWidget>(ControlId::FileGroup));
  openDialog_->setObjectName(QString::fromUtf8("通用对话框1"));
  progressTimer_ = new QTimer(this);
  progressTimer_->setInterval(kProgressIntervalMs);
  connect(progressTimer_, &QTimer::timeout, this, &MainWindow::UpdateProgress);
}

// A new widget lies over its older siblings; the table wants the earlier
// row over the later where two overlap, so each later one goes under.
void MainWindow::StackOverlaps() {
  const std::span<const ControlRow> rows = WindowControls();
  for (std::size_t later = 0; later < rows.size(); ++later) {
    for (std::size_t earlier = 0; earlier < later; ++earlier) {
      if (rows[earlier].parent != rows[later].parent) continue;
      QWidget* over = controls_[static_cast<std::size_t>(rows[earlier].id)];
      QWidget* under = controls_[static_cast<std::size_t>(rows[later].id)];
      if (over->geometry().intersects(under->geometry())) under->stackUnder(over);
    }
  }
}

void MainWindow::TitleButtonClicked(ControlId id) {
  switch (id) {
    case ControlId::CloseButton: return EndRequested();
    case ControlId::MinimizeButton:
      if (isVisible()) showMinimized();
      return;
    case ControlId::OptionsButton: return EditOptions();
    default: return;
  }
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
  for (const ControlRow& row : WindowControls()) {
    if (row.kind != ControlKind::TitleButton) continue;
    connect(ControlAs<QAbstractButton>(row.id), &QAbstractButton::clicked, this,
            [this, id = row.id] { TitleButtonClicked(id); });
  }
  connect(fileList_, &QWidget::customContextMenuRequested, this, &MainWindow::ShowListMenu);
  auto* deleteKey = new QShortcut(QKeySequence::Delete, fileList_, nullptr, nullptr, Qt::WidgetShortcut);
  connect(deleteKey, &QShortcut::activated, this, &MainWindow::RemoveSelectedItems);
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
  QLinearGradient band(0, 0, 0, kTitleHeight);
  band.setColorAt(0, skin::kTitleTop);
  band.setColorAt(1, skin::kTitleBottom);
  p.fillRect(QRect(0, 0, width(), kTitleHeight), band);
  p.setPen(skin::kPanelBorder);
  p.drawLine(0, kTitleHeight, width(), kTitleHeight);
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
    const bool damaged = !failed && ReportsDamagedSource(result.report);
    item->setIcon(failed ? FailedMark() : damaged ? DamagedMark() : ConvertedMark());
    if (failed) item->setForeground(skin::kFailed);
    if (damaged) item->setForeground(skin::kDamaged);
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
  const std::optional<RunOptions> edited = EditRunOptions(runOptions_, services_, this);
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

bool MainWindow::Confirm(const std::string& text, const std::string& caption) {
  if (services_.confirm) return services_.confirm(text, caption);
  const std::unique_ptr<QMessageBox> box = MakeMessageBox(text, caption, this, /*cancel=*/true);
  return box->exec() == QMessageBox::Ok;
}

std::unique_ptr<QMessageBox> MakeMessageBox(const std::string& text, const std::string& caption,
                                            QWidget* parent, bool cancel) {
  auto box = std::make_unique<QMessageBox>(
      cancel ? QMessageBox::Warning : QMessageBox::NoIcon, QString::fromUtf8(caption),
      QString::fromUtf8(text), cancel ? QMessageBox::Ok | QMessageBox::Cancel : QMessageBox::Ok, parent);
  // What cannot be undone is not what Enter does.
  if (cancel) box->setDefaultButton(QMessageBox::Cancel);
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

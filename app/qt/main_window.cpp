/*
 * Builds the main window from the control table and carries input and state between Qt and
 * WindowModel. The constructor makes a widget for each row, connects the signals and then starts
 * the model. A user's action enters the model through calls such as SetChecked, Click or Drop;
 * changes come back through ControlChanged, ItemsAppended, MarksChanged or BusyChanged, which
 * redraw from the model's state. The controls_ array, indexed by ControlId, ties the two sides
 * together. Other threads hand work to the window with RunOnUiThread, which waits for it, or
 * PostToUiThread, which does not.
 */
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
  // The range goes first because a slider clamps its value: under Qt's default range of 0 to 99 a
  // starting value of 100 would become 99.
  slider->setRange(initial.minimum, initial.maximum);
  slider->setValue(initial.value);
  slider->setTickPosition(QSlider::TicksBelow);
  slider->setTickInterval(kSliderStep);
  slider->setPageStep(kSliderStep);
  return slider;
}

QListWidget* MakeFileList(QWidget* parent) {
  auto* list = new QListWidget(parent);
  // List rows must stay in the model's order, since DrawMark uses one row number for both the
  // widget and Items().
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
  // Not 0 to 0, which Qt draws as an endless busy animation.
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
  // The fully encoded path is plain ASCII, so toLatin1 loses nothing, and undoing the percent
  // signs gives the name's bytes: "a%20b" becomes "a b".
  return QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1()).toStdString();
}

// Links that are not local files are left out: a web link dropped with two files gives two paths.
// Links alone give an empty list, which the drag handlers do not accept.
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

std::vector<std::string> WindowOutputBases() {
  // Qt returns an empty text when it cannot determine the location, which OutputFolderBases
  // allows.
  const QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
  return OutputFolderBases(QFile::encodeName(pictures).toStdString());
}

WindowServices DefaultWindowServices() {
  return SystemWindowServices(WindowOutputBases(), BrowseForFolder, EndProcess, DefaultSettingsFile());
}

std::string DefaultSettingsFile() {
  const QString folder = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
  // Without this test an unknown configuration folder would give "/pixmill/pixmill.ini", a path at
  // the file system's root.
  if (folder.isEmpty()) return {};
  return QFile::encodeName(folder + QStringLiteral("/pixmill/pixmill.ini")).toStdString();
}

MainWindow::MainWindow(WindowServices services)
    : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint),
      WindowModel(WithDialogs(std::move(services)), static_cast<WindowView&>(*this)) {
  setWindowTitle(QString::fromUtf8(kWindowCaption));
  setWindowIcon(MakeWindowIcon());
  setFixedSize(kWindowPlace.width, kWindowPlace.height);
  move(kWindowPlace.x, kWindowPlace.y);

  // The order matters: Connect needs the widgets BuildControls stores, ApplyShape needs the size
  // set above, and Start comes when the controls that the model's callbacks draw on exist.
  BuildControls();
  Connect();
  ApplyShape();
  setAcceptDrops(true);
  Start();
}

// Services the caller supplied are kept; only empty ones get a Qt dialog. The lambdas hold `this`
// and read openDialog_ when called, because BuildControls sets it after this has run.
WindowServices MainWindow::WithDialogs(WindowServices services) {
  if (!services.chooseFile)
    services.chooseFile = [this](const std::string& initial) { return openDialog_->Show(this, initial); };
  if (!services.showMessage)
    services.showMessage = [this](const std::string& text, const std::string& caption) {
      MakeMessageBox(text, caption, this)->exec();
    };
  if (!services.confirm)
    services.confirm = [this](const std::string& text, const std::string& caption) {
      // Only OK counts as consent; Escape or closing the box gives another value and so false.
      return MakeMessageBox(text, caption, this, /*cancel=*/true)->exec() == QMessageBox::Ok;
    };
  return services;
}

QWidget* MainWindow::MakeControl(const ControlRow& row, QWidget* parent) {
  const QString caption = DisplayText(ControlCaption(row).c_str());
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
      // Qt makes radio buttons with the same parent exclusive by itself, so choices that belong
      // together must share a parent row in the table, and independent ones must not.
      auto* radio = new QRadioButton(caption, parent);
      // Set before Connect attaches the signals, so the starting state does not come back to the
      // model as a user's choice.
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
  // Reached only by a kind without a case above; the plain widget keeps its place in controls_
  // from being null, as Place uses it at once.
  return new QWidget(parent);
}

// The cast is not checked at run time: Widget must be the class MakeControl creates for that row's
// kind, or a base of it.
template <class Widget>
Widget* MainWindow::ControlAs(ControlId id) const {
  return static_cast<Widget*>(controls_[static_cast<std::size_t>(id)]);
}

void MainWindow::BuildControls() {
  controls_[static_cast<std::size_t>(ControlId::Window)] = this;
  // A parent's row must stand before its children's, because each row looks its parent up in
  // controls_ as it is made. Rows directly in the window find it through the entry set above.
  for (const ControlRow& row : WindowControls()) {
    QWidget* control = Place(MakeControl(row, controls_[static_cast<std::size_t>(row.parent)]), row);
    if (row.hidden) control->hide();
    controls_[static_cast<std::size_t>(row.id)] = control;
  }
  StackOverlaps();
  ControlAs<QWidget>(ControlId::OptionsButton)->setToolTip(QString::fromUtf8(UiText(TextId::OptionsCaption)));
  fileList_ = ControlAs<QListWidget>(ControlId::FileList);
  folderEdit_ = ControlAs<QLineEdit>(ControlId::FolderEdit);
  busyNotice_ = ControlAs<FramePanel>(ControlId::BusyPanel);
  progressBar_ = ControlAs<QProgressBar>(ControlId::ProgressBar);
  progressCount_ = ControlAs<QLabel>(ControlId::ProgressCount);
  progressFile_ = ControlAs<QLabel>(ControlId::ProgressFile);
  summaryLine_ = ControlAs<QLabel>(ControlId::SummaryLine);
  // Done after StackOverlaps: raising puts the panel over its siblings, and restacking afterwards
  // could push it under one again.
  busyNotice_->raise();
  openDialog_ = new OpenFileDialogComponent(QString::fromUtf8(UiText(TextId::OpenFileFilter)),
                                            ControlAs<QWidget>(ControlId::FileGroup));
  openDialog_->setObjectName(QString::fromUtf8("通用对话框1"));
  // Left stopped here; BusyChanged runs it only while a job is busy.
  progressTimer_ = new QTimer(this);
  progressTimer_->setInterval(kProgressIntervalMs);
  connect(progressTimer_, &QTimer::timeout, this, &MainWindow::UpdateProgress);
}

// A new widget lies over its older siblings; the table wants the earlier
// row over the later where two overlap, so each later one goes under.
void MainWindow::StackOverlaps() {
  const std::span<const ControlRow> rows = WindowControls();
  // With rows A, B and C all overlapping, Qt starts with C on top. B goes under A, then C under A
  // and finally under B, which leaves A over B over C. The inner loop must run upwards for C to
  // end below B.
  for (std::size_t later = 0; later < rows.size(); ++later) {
    for (std::size_t earlier = 0; earlier < later; ++earlier) {
      // Geometry is relative to the parent, and only siblings can be restacked, so other pairs are
      // not compared.
      if (rows[earlier].parent != rows[later].parent) continue;
      QWidget* over = controls_[static_cast<std::size_t>(rows[earlier].id)];
      QWidget* under = controls_[static_cast<std::size_t>(rows[later].id)];
      if (over->geometry().intersects(under->geometry())) under->stackUnder(over);
    }
  }
}

void MainWindow::ButtonClicked(ControlId id) {
  switch (id) {
    case ControlId::MinimizeButton:
      // showMinimized would also show a hidden window, so one that is not visible is left alone.
      if (isVisible()) showMinimized();
      return;
    case ControlId::OptionsButton: return EditOptions();
    default: return Click(id);
  }
}

void MainWindow::Connect() {
  for (const ControlRow& row : WindowControls()) ConnectOption(row);
  // Text set by ControlChanged arrives here too. It equals the decoded FolderText, so the
  // comparison keeps it from going back to the model as typing.
  connect(folderEdit_, &QLineEdit::textChanged, this, [this](const QString& shown) {
    // The model keeps the bytes of a folder name that is not UTF-8, as long
    // as the box shows it unchanged.
    if (shown != QFile::decodeName(Bytes(FolderText()))) FolderTyped(QFile::encodeName(shown).toStdString());
  });
  connect(fileList_, &QWidget::customContextMenuRequested, this, &MainWindow::ShowListMenu);
  // WidgetShortcut limits the key to when the list has the focus, so Delete still edits text in
  // the folder box.
  auto* deleteKey = new QShortcut(QKeySequence::Delete, fileList_, nullptr, nullptr, Qt::WidgetShortcut);
  connect(deleteKey, &QShortcut::activated, this, [this] { RemoveItems(SelectedRows()); });
}

// Every option control and button forwards its input to the model.
void MainWindow::ConnectOption(const ControlRow& row) {
  QWidget* control = controls_[static_cast<std::size_t>(row.id)];
  switch (row.kind) {
    case ControlKind::Radio:
    case ControlKind::Check:
      // toggled fires for either direction and for changes made in code: choosing one radio also
      // sends SetChecked(id, false) for the one that loses its mark. The id is copied into the
      // lambda, which outlives this call.
      connect(static_cast<QAbstractButton*>(control), &QAbstractButton::toggled, this,
              [this, id = row.id](bool checked) { SetChecked(id, checked); });
      return;
    case ControlKind::Slider:
      connect(static_cast<QSlider*>(control), &QSlider::valueChanged, this,
              [this, id = row.id](int position) { SetPosition(id, position); });
      return;
    case ControlKind::TitleButton:
    case ControlKind::PushButton:
      connect(static_cast<QAbstractButton*>(control), &QAbstractButton::clicked, this,
              [this, id = row.id] { ButtonClicked(id); });
      return;
    default: return;
  }
}

void MainWindow::ApplyShape() {
  QPainterPath outline;
  // The constant is the corner ellipse's full width and Qt wants the radius, so an ellipse of 20
  // gives 10.
  outline.addRoundedRect(QRectF(0, 0, width(), height()), kWindowCornerEllipse / 2.0,
                         kWindowCornerEllipse / 2.0);
  setMask(QRegion(outline.toFillPolygon().toPolygon()));
  // Dividing by 255.0 keeps the fraction: an alpha of 204 gives 0.8, where whole-number division
  // would give 0 and an invisible window.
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
  // The band fills rows 0 to kTitleHeight - 1, so this line lies on the first row below it.
  p.drawLine(0, kTitleHeight, width(), kTitleHeight);
}

void MainWindow::closeEvent(QCloseEvent* event) {
  // The frameless window has no system close box, but the window manager
  // may still ask; it ends the program like the close button.
  event->ignore();
  EndRequested();
}

void MainWindow::RunOnUiThread(const std::function<void()>& work) {
  // On the window's own thread the work runs directly, since a blocking queued call would wait for
  // itself forever. From another thread the caller sleeps until the work is done, so the work may
  // refer to the caller's locals, but the window's thread must not be waiting for that caller.
  if (QThread::currentThread() == thread()) return work();
  QMetaObject::invokeMethod(this, work, Qt::BlockingQueuedConnection);
}

// Returns before the work has run, even when called on the window's own thread, so `work` must own
// or keep alive what it uses.
void MainWindow::PostToUiThread(std::function<void()> work) {
  QMetaObject::invokeMethod(this, std::move(work), Qt::QueuedConnection);
}

void MainWindow::ControlChanged(ControlId id) {
  // The window is not made from a table row, so it is dealt with before ControlOf looks one up.
  if (id == ControlId::Window) return setEnabled(IsEnabled(id));
  const ControlRow& row = ControlOf(id);
  controls_[static_cast<std::size_t>(id)]->setEnabled(IsEnabled(id));
  switch (id) {
    case ControlId::SummaryLine: return DrawSummaryLine();
    case ControlId::FolderEdit: return folderEdit_->setText(QFile::decodeName(Bytes(FolderText())));
    case ControlId::ConvertButton:
      return controls_[static_cast<std::size_t>(id)]->setToolTip(QString::fromUtf8(UiText(TextId::SaveTo)) +
                                                                 DisplayPath(OutputFolder()));
    default: return DrawOption(row);
  }
}

void MainWindow::DrawOption(const ControlRow& row) {
  QWidget* control = controls_[static_cast<std::size_t>(row.id)];
  // Qt's setters signal only a real change. Writing back the value a user has just chosen
  // therefore ends the round trip from widget to model to widget.
  if (row.kind == ControlKind::Radio || row.kind == ControlKind::Check)
    static_cast<QAbstractButton*>(control)->setChecked(IsChecked(row.id));
  if (row.kind == ControlKind::Slider) static_cast<QSlider*>(control)->setValue(Position(row.id));
  // No text leaves the label as it is. The cast is unchecked, so LabelText may return a text only
  // for a row whose widget is a QLabel.
  if (const std::optional<std::string> text = LabelText(row.id))
    static_cast<QLabel*>(control)->setText(QString::fromUtf8(*text));
}

void MainWindow::DrawSummaryLine() {
  const QString counts = QString::fromStdString(Summary().counts);
  if (Summary().folder.empty()) {
    summaryLine_->setText(counts);
    // Cleared so that the tooltip does not go on naming an earlier folder.
    summaryLine_->setToolTip(QString());
    return;
  }
  const QString folder = QDir::toNativeSeparators(DisplayPath(Summary().folder));
  // The folder's end says most (…/保存文件/), so a long one loses its start.
  const QString lead = counts + QStringLiteral(" → ");
  const QFontMetrics metrics = summaryLine_->fontMetrics();
  const int room = summaryLine_->width() - metrics.horizontalAdvance(lead);
  summaryLine_->setText(lead + metrics.elidedText(folder, Qt::ElideLeft, room));
  summaryLine_->setToolTip(counts + QString::fromUtf8(UiText(TextId::SavedIn)) + folder);
}

void MainWindow::BusyChanged() {
  // Drawn before the panel appears, so that it opens with the current figures, if Progress() has
  // any, instead of waiting for the timer's first tick.
  UpdateProgress();
  busyNotice_->setVisible(IsBusy());
  if (IsBusy()) {
    progressTimer_->start();
  } else {
    progressTimer_->stop();
  }
}

void MainWindow::UpdateProgress() {
  const std::optional<ProgressSnapshot> now = Progress();
  if (!now) return;
  // The range is set before the value because a progress bar ignores a value outside its range:
  // with 12 of 40 done, 12 would be lost under the initial range of 0 to 1. A total of 0 is raised
  // to 1 to avoid the busy animation.
  progressBar_->setRange(0, std::max(1, now->total));
  progressBar_->setValue(now->done);
  progressCount_->setText(QString::fromStdString(ProgressCountText(*now)));
  const QString name = DisplayPath(now->current);
  progressFile_->setText(progressFile_->fontMetrics().elidedText(name, Qt::ElideMiddle,
                                                                 progressFile_->width()));
}

void MainWindow::ItemsAppended(std::span<const std::string> added) {
  // Updates are held back so that a long batch costs one repaint at the end.
  fileList_->setUpdatesEnabled(false);
  for (const std::string& path : added) {
    auto* item = new QListWidgetItem(DisplayPath(path));
    // The path's bytes travel with the item, because the shown text may hold replacement
    // characters and cannot always be turned back into them.
    item->setData(Qt::UserRole, Bytes(path));
    fileList_->addItem(item);
  }
  fileList_->setUpdatesEnabled(true);
}

void MainWindow::ItemsRemoved(const std::vector<int>& rowsHighestFirst) {
  fileList_->setUpdatesEnabled(false);
  // Highest first, as each removal moves the later rows up: taking 2 before 5 would put the old
  // row 5 at 4, and the next call would take the old row 6. takeItem hands over ownership, hence
  // the delete.
  for (int row : rowsHighestFirst) delete fileList_->takeItem(row);
  fileList_->setUpdatesEnabled(true);
}

void MainWindow::ItemsCleared() { fileList_->clear(); }

void MainWindow::MarksChanged(const std::vector<int>& rows) {
  fileList_->setUpdatesEnabled(false);
  for (int row : rows) DrawMark(row);
  fileList_->setUpdatesEnabled(true);
}

void MainWindow::DrawMark(int row) {
  QListWidgetItem* item = fileList_->item(row);
  const ListedItem& listed = Items()[static_cast<std::size_t>(row)];
  switch (listed.mark) {
    case ItemMark::None: item->setIcon(QIcon()); break;
    case ItemMark::Converted: item->setIcon(ConvertedMark()); break;
    case ItemMark::Damaged: item->setIcon(DamagedMark()); break;
    case ItemMark::Failed: item->setIcon(FailedMark()); break;
    case ItemMark::Replaced: item->setIcon(ReplacedMark()); break;
    case ItemMark::Skipped: item->setIcon(SkippedMark()); break;
  }
  // An empty QVariant removes the item's own colour, so a row whose mark is reset from Failed
  // returns to the list's normal text colour.
  const QVariant colour = listed.mark == ItemMark::Failed    ? QVariant(skin::kFailed)
                          : listed.mark == ItemMark::Damaged ? QVariant(skin::kDamaged)
                          : listed.mark == ItemMark::Skipped ? QVariant(skin::kSkipped)
                                                             : QVariant();
  item->setData(Qt::ForegroundRole, colour);
  const TooltipParts& tooltip = listed.tooltip;
  // Only the file name goes through DisplayPath, since its bytes may be in another encoding than
  // the texts around it, which are read as UTF-8.
  item->setToolTip(QString::fromStdString(tooltip.lead) + DisplayPath(tooltip.fileName) +
                   QString::fromStdString(tooltip.tail));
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
  Drop(paths);
}

std::vector<int> MainWindow::SelectedRows() const {
  std::vector<int> rows;
  // Rows come in the selection's order, which need not be ascending; a caller that depends on the
  // order must sort them.
  for (const QModelIndex& index : fileList_->selectionModel()->selectedRows()) rows.push_back(index.row());
  return rows;
}

void MainWindow::ShowListMenu(const QPoint& at) {
  QMenu menu(this);
  // The row is -1 when the click falls on empty space in the list.
  const int row = fileList_->indexAt(at).row();
  const std::vector<int> selected = SelectedRows();
  const ListMenu state = ListMenuAt(row, !selected.empty());
  QAction* remove = menu.addAction(QString::fromUtf8(UiText(TextId::RemoveSelected)), QKeySequence::Delete);
  QAction* clear = menu.addAction(QString::fromUtf8(UiText(TextId::ClearList)));
  menu.addSeparator();
  QAction* open = menu.addAction(QString::fromUtf8(UiText(TextId::OpenItemFolder)));
  menu.addSeparator();
  QAction* options = menu.addAction(QString::fromUtf8(UiText(TextId::OptionsMenu)));
  remove->setEnabled(state.removeSelected);
  clear->setEnabled(state.clearList);
  open->setEnabled(state.openItemFolder);
  // The position is relative to the viewport, the list's scrolled area inside its frame, so it is
  // mapped from there and not from the list widget.
  QAction* chosen = menu.exec(fileList_->viewport()->mapToGlobal(at));
  if (chosen == options) return EditOptions();
  // Dismissing the menu gives a null action, which matches none of these and becomes None.
  const ListMenuEntry entry = chosen == remove ? ListMenuEntry::RemoveSelected
                              : chosen == clear ? ListMenuEntry::ClearList
                              : chosen == open  ? ListMenuEntry::OpenItemFolder
                                                : ListMenuEntry::None;
  ChooseListMenuEntry(entry, row, selected);
}

void MainWindow::EditOptions() {
  const std::optional<RunOptions> edited = EditRunOptions(ChosenRunOptions(), Services(), this);
  if (edited) SetRunOptions(*edited);
}

std::unique_ptr<QMessageBox> MakeMessageBox(const std::string& text, const std::string& caption,
                                            QWidget* parent, bool cancel) {
  // The caller owns the box even though it has a parent: a temporary one, as in WithDialogs, is
  // destroyed once exec() returns and its result is read, instead of piling up under the window.
  auto box = std::make_unique<QMessageBox>(
      cancel ? QMessageBox::Warning : QMessageBox::NoIcon, QString::fromUtf8(caption),
      QString::fromUtf8(text), cancel ? QMessageBox::Ok | QMessageBox::Cancel : QMessageBox::Ok, parent);
  // What cannot be undone is not what Enter does.
  if (cancel) box->setDefaultButton(QMessageBox::Cancel);
  // A box sizes itself to its text, and a short text with a caption such
  // as "信息：" left the title bar too narrow to show it: reserve the
  // caption's width plus room for the title bar's own buttons.
  const int wanted = box->fontMetrics().horizontalAdvance(box->windowTitle()) + kTitleBarButtonRoom;
  // QMessageBox happens to lay itself out in a grid; with another layout the cast gives null and
  // the box keeps its natural width. The spacer takes a new last row across all columns with no
  // height, so it only widens the box: a caption of 60 pixels asks for 220.
  if (auto* grid = qobject_cast<QGridLayout*>(box->layout())) {
    grid->addItem(new QSpacerItem(wanted, 0, QSizePolicy::Minimum, QSizePolicy::Fixed),
                  grid->rowCount(), 0, 1, grid->columnCount());
  }
  return box;
}

}  // namespace pixmill

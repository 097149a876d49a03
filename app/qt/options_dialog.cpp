/*
 * Moves the run options between a RunOptions value and Qt widgets, with an OptionsForm as the step
 * between. The constructor first creates a widget for each row of the core's control table, then
 * fills them from the given options; this order matters, as filling writes through pointers set
 * while building. Form() reads the widgets back, and the folder and colour pickers change one
 * field of that form and show it again. The stored options are replaced only when accept() can
 * turn the form into options.
 */
#include "app/qt/options_dialog.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QColorDialog>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>

#include "app/qt/display_name.h"

namespace pixmill {

namespace {

QString Text(const char* utf8) { return QString::fromUtf8(utf8); }
QString Text(TextId id) { return Text(UiText(id)); }

// An invalid colour is how QColorDialog reports Cancel, so it becomes "nothing chosen". Alpha is
// dropped.
std::optional<BackgroundColor> AskColour(const BackgroundColor& initial, QWidget* parent) {
  const QColor chosen = QColorDialog::getColor(QColor(initial.red, initial.green, initial.blue),
                                               parent, Text(TextId::BackgroundColourTitle));
  if (!chosen.isValid()) return std::nullopt;
  return BackgroundColor{static_cast<std::uint8_t>(chosen.red()),
                         static_cast<std::uint8_t>(chosen.green()),
                         static_cast<std::uint8_t>(chosen.blue())};
}

}  // namespace

// `services` is kept by reference, so it must outlive the dialog.
OptionsDialog::OptionsDialog(const RunOptions& options, const WindowServices& services,
                             QWidget* parent)
    : QDialog(parent), options_(options), services_(services) {
  setObjectName(Text(option_names::kDialog));
  setWindowTitle(Text(TextId::OptionsCaption));
  setFixedSize(kOptionsDialogWidth, OptionsDialogHeight());
  Build();
  Show(FormOf(options_));
}

// Asks with FolderUse::Probe, since the folder is wanted here just for a caption. Without the
// service the caption is made from an empty string.
std::string OptionsDialog::SaveFolder() const {
  return services_.job.outputFolder ? services_.job.outputFolder(FolderUse::Probe) : std::string();
}

// Walks the table once, in order. A Group row must come before its radios, because each radio
// joins the QButtonGroup made last. The radios are children of the dialog, not of the group box,
// so without these button groups Qt would treat them all as a single choice.
void OptionsDialog::Build() {
  QButtonGroup* radios = nullptr;
  for (const OptionControl& c : OptionsDialogControls()) {
    QWidget* widget = nullptr;
    switch (c.kind) {
      case OptionControlKind::Group:
        widget = new QGroupBox(Text(c.caption), this);
        radios = new QButtonGroup(widget);  // the radios below it are one choice
        break;
      case OptionControlKind::Radio: {
        // The 保存文件 choice names the folder really used.
        const bool saveFolder = c.name == std::string(option_names::kSaveFolderRadio);
        auto* radio = new QRadioButton(
            saveFolder ? QFile::decodeName(SaveFolderCaption(SaveFolder()).c_str()) : Text(c.caption), this);
        if (radios) radios->addButton(radio);
        connect(radio, &QAbstractButton::toggled, this, [this] { UpdateEnabled(); });
        checkables_[c.name] = radio;
        widget = radio;
        break;
      }
      case OptionControlKind::Check: {
        auto* box = new QCheckBox(Text(c.caption), this);
        checkables_[c.name] = box;
        widget = box;
        break;
      }
      case OptionControlKind::Edit: {
        auto* edit = new QLineEdit(this);
        if (c.field == OptionField::Folder) {
          edit->setReadOnly(true);  // a folder is picked, so its bytes stay exact
          folderEdit_ = edit;
        } else {
          // A length of 0 leaves Qt's own limit in place; passed on, it would block typing.
          if (c.maxLength > 0) edit->setMaxLength(c.maxLength);
          textEdits_[c.name] = {edit, c.field};
        }
        widget = edit;
        break;
      }
      case OptionControlKind::Label: widget = new QLabel(Text(c.caption), this); break;
      case OptionControlKind::Swatch:
        swatch_ = new QLabel(this);
        swatch_->setFrameShape(QFrame::Box);
        swatch_->setAutoFillBackground(true);
        widget = swatch_;
        break;
      case OptionControlKind::Button: {
        auto* button = new QPushButton(Text(c.caption), this);
        // Buttons in a QDialog are auto-default, so Enter on a focused picker button would open
        // the picker instead of confirming.
        button->setAutoDefault(false);
        const bool folder = c.field == OptionField::Folder;
        connect(button, &QAbstractButton::clicked, this,
                [this, folder] { folder ? PickFolder() : PickColour(); });
        widget = button;
        break;
      }
      case OptionControlKind::Ok:
      case OptionControlKind::Cancel: {
        auto* button = new QPushButton(Text(c.caption), this);
        const bool ok = c.kind == OptionControlKind::Ok;
        button->setDefault(ok);
        // QDialog::accept is virtual, so the click reaches the override below and its check of the
        // form.
        connect(button, &QAbstractButton::clicked, this, ok ? &QDialog::accept : &QDialog::reject);
        widget = button;
        break;
      }
    }
    widget->setObjectName(Text(c.name));
    widget->setGeometry(c.x, c.y, c.width, c.height);
    widgets_[c.name] = widget;
  }
  // Group frames were made first; the controls in them must be on top.
  for (auto& [name, widget] : widgets_)
    if (!qobject_cast<QGroupBox*>(widget)) widget->raise();
  // Lets UpdateEnabled() work from now on, when the maps it reads are complete.
  built_ = true;
}

// Qt ignores unchecking the checked button of an exclusive group. With A checked and B wanted, A's
// setChecked(false) does nothing and B's setChecked(true) clears A, so the form must have one
// radio on per group.
void OptionsDialog::Show(const OptionsForm& form) {
  for (auto& [name, button] : checkables_) button->setChecked(form.IsOn(name));
  folderBytes_ = form.folder;
  folderEdit_->setText(DisplayPath(form.folder));
  // Shows the start of a long path rather than its end.
  folderEdit_->setCursorPosition(0);
  for (auto& [name, edit] : textEdits_) {
    const auto text = form.texts.find(name);
    edit.widget->setText(QString::fromStdString(text == form.texts.end() ? "" : text->second));
  }
  colour_ = form.colour;
  QPalette palette = swatch_->palette();
  // The label fills itself with the Window colour because Build() turned on autoFillBackground.
  palette.setColor(QPalette::Window, QColor(colour_.red, colour_.green, colour_.blue));
  swatch_->setPalette(palette);
  swatch_->setToolTip(QString::fromStdString(ColourText(colour_)));
  // Radios toggled above have already triggered this with the form half shown; this last call
  // settles the enabling on the final values.
  UpdateEnabled();
}

// Disabled controls are read too, so their values are kept. Names in `on` follow the map's sorted
// order, not the table's.
OptionsForm OptionsDialog::Form() const {
  OptionsForm form;
  for (const auto& [name, button] : checkables_)
    if (button->isChecked()) form.on.push_back(name);
  // Taken from the stored bytes, as the edit holds a display form that may not convert back
  // exactly.
  form.folder = folderBytes_;
  for (const auto& [name, edit] : textEdits_) {
    const QString text = edit.widget->text();
    // " 80 " in a number field is read as "80"; spaces in a text field are kept, as they may be
    // meant.
    form.texts[name] = (edit.field == OptionField::Number ? text.trimmed() : text).toStdString();
  }
  form.colour = colour_;
  return form;
}

void OptionsDialog::UpdateEnabled() {
  if (!built_) return;
  const OptionsForm form = Form();
  for (auto& [name, widget] : widgets_) widget->setEnabled(IsControlEnabled(form, name));
}

void OptionsDialog::PickFolder() {
  const std::optional<std::string> chosen = PickOutputFolder(services_.browseForFolder, folderBytes_);
  if (!chosen) return;
  // Starts from the widgets' present state, so that other edits not yet confirmed survive the
  // Show() below.
  OptionsForm form = Form();
  form.folder = *chosen;
  Show(form);
}

void OptionsDialog::PickColour() {
  const std::optional<BackgroundColor> chosen =
      services_.chooseColour ? services_.chooseColour(colour_) : AskColour(colour_, this);
  if (!chosen) return;
  OptionsForm form = Form();
  form.colour = *chosen;
  Show(form);
}

// Returning without QDialog::accept() keeps the dialog open with the user's entries, and options_
// unchanged, after the problem is shown.
void OptionsDialog::accept() {
  const FormResult result = OptionsOf(Form());
  if (!result.options) {
    QMessageBox box(QMessageBox::NoIcon, Text(TextId::OptionsCaption), QString::fromStdString(result.problem),
                    QMessageBox::Ok, this);
    box.setObjectName(Text("选项提示"));
    box.exec();
    return;
  }
  options_ = *result.options;
  QDialog::accept();
}

std::optional<RunOptions> EditRunOptions(const RunOptions& options,
                                         const WindowServices& services, QWidget* parent) {
  OptionsDialog dialog(options, services, parent);
  if (dialog.exec() != QDialog::Accepted) return std::nullopt;
  return dialog.Options();
}

}  // namespace pixmill

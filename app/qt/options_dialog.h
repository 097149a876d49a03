// The options dialog 选项 of the Qt window, built from the core's control
// table: the controls, their enabling and the values they hold are all
// decided there.
#pragma once

#include <QDialog>

#include <functional>
#include <map>
#include <optional>
#include <string>

#include "app/run_options.h"
#include "app/window_description.h"

class QAbstractButton;
class QLabel;
class QLineEdit;

namespace pixmill {

class OptionsDialog : public QDialog {
  Q_OBJECT
 public:
  // `services`: the folder browser and the colour dialog (empty: QColorDialog).
  OptionsDialog(const RunOptions& options, const WindowServices& services, QWidget* parent);

  // The controls' state now.
  OptionsForm Form() const;
  // The options after 确定; the ones given before.
  const RunOptions& Options() const { return options_; }

  void accept() override;

 private:
  void Build();
  std::string SaveFolder() const;  // where 保存文件 is now
  void Show(const OptionsForm& form);
  void UpdateEnabled();
  void PickFolder();
  void PickColour();

  RunOptions options_;
  const WindowServices& services_;
  std::map<std::string, QAbstractButton*> checkables_;  // radios and check boxes by name
  std::map<std::string, QWidget*> widgets_;             // every control by name
  struct TextEdit {
    QLineEdit* widget;
    OptionField field;  // Number or Text
  };
  std::map<std::string, TextEdit> textEdits_;  // by name
  QLineEdit* folderEdit_ = nullptr;
  QLabel* swatch_ = nullptr;
  bool built_ = false;
  std::string folderBytes_;  // the picked folder as the file system names it
  BackgroundColor colour_;
};

// Shows the dialog modally over `parent`; the new options after 确定,
// nothing after 取消.
std::optional<RunOptions> EditRunOptions(const RunOptions& options,
                                         const WindowServices& services, QWidget* parent);

}  // namespace pixmill

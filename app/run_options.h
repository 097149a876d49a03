// The window's run options (选项): where outputs go, whether a folder scan
// takes sub-folders, what an existing output gets, what transparent pixels,
// metadata and size become. One description for both windows: the values
// (their keys, words and defaults are their declarations', app/option_table.h),
// how a run applies them, and the options dialog's controls, laid out row
// by row, with the rules that move values into and out of them, so a front
// end only creates the controls it is given.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "app/output_folder.h"
#include "app/output_formats.h"
#include "app/texts.h"

namespace pixmill {

enum class OutputPlace { SaveFolder, ChosenFolder };           // 保存文件, or a folder picked
enum class TransparentPixels { KeepColour, OverWhite, OverColour };
enum class MetadataChoice { Keep, Strip, StripLocation };

// Each default is its option's declared one.
struct RunOptions {
  OutputPlace place = DeclaredDefault<OutputPlace>(OptionId::OutputPlace);
  std::string folder;       // the picked folder (path bytes), kept when not in use
  // The folder scan also lists sub-folders, mirrored in the output.
  bool subfolders = DeclaredDefault<bool>(OptionId::Recursive);
  ExistingOutput ifExists = DeclaredDefault<ExistingOutput>(OptionId::IfExists);
  // Under Replace, an output may replace a source of the run (asked again
  // before each run); not kept in the settings, so every session chooses it
  // anew.
  bool replaceSources = DeclaredDefault<bool>(OptionId::ReplaceSources);
  TransparentPixels transparent = DeclaredDefault<TransparentPixels>(OptionId::Transparent);
  BackgroundColor colour = Declared(OptionId::BackgroundColour).defaults.colour;  // of OverColour; kept when not in use
  MetadataChoice metadata = DeclaredDefault<MetadataChoice>(OptionId::Metadata);
  ResizeRule resize;        // Kind::None: the picture keeps its size
  // WebP, AVIF and JPEG XL: exact pixels, and the encoders' effort.
  bool lossless = DeclaredDefault<bool>(OptionId::Lossless);
  int effort = DeclaredDefault<int>(OptionId::Effort);
  TiffCompression tiffCompression =
      DeclaredDefault<TiffCompression>(OptionId::TiffCompressionMethod);
  // Not a run's, but chosen in the same dialog and kept with the rest.
  LanguageChoice language = DeclaredDefault<LanguageChoice>(OptionId::Language);
  bool operator==(const RunOptions&) const = default;
};

// The options the settings keep of a RunOptions, in the file's order, and
// each one's value. Replacing sources is not kept: it is chosen in the
// session that does it.
std::span<const OptionId> KeptRunOptions();
OptionValue RunOptionValue(const RunOptions& options, OptionId id);
void SetRunOptionValue(RunOptions& options, OptionId id, const OptionValue& value);

// The options' share of a conversion's options; the rest is left alone.
void ApplyRunOptions(const RunOptions& options, FormatOptions& format);

// Whether a run with these options may replace its sources, and so asks
// first (the ReplaceSourcesQuestion text).
bool MayReplaceSources(const RunOptions& options);

// The folder a run writes into, ending in a separator: the picked folder,
// or `saveFolder` (the 保存文件 rule) when 保存文件 is chosen or no folder
// was picked.
std::string RunOutputFolder(const RunOptions& options,
                            const std::function<std::string(FolderUse)>& saveFolder, FolderUse use);

// Where `source` is written when a scan of `scanRoot` took sub-folders: its
// folder's path below the root, repeated below `outputFolder` (both end in
// a separator). A source outside the root, or with no root, goes straight
// into `outputFolder`.
std::string MirroredOutputFolder(const std::string& source, const std::string& scanRoot,
                                 const std::string& outputFolder);

// ---- The options dialog ----

inline constexpr char kOptionsButtonName[] = "控件_图形按钮_选项";

enum class OptionControlKind {
  Group,     // a frame with a caption around the controls below it
  Radio,     // one choice of its group (the first of a group starts it)
  Check,
  Edit,      // a one-line text of its field's kind
  Label,
  Swatch,    // a rectangle painted in the chosen colour
  Button,    // the picker of its field (folder or colour)
  Ok,
  Cancel,
};

// The value an edit holds, or a swatch shows, or a button picks.
enum class OptionField {
  None,
  Folder,  // path bytes, picked with a button and shown read-only, so they stay exact
  Number,  // digits only
  Text,    // any text
  Colour,
};

struct OptionControl {
  OptionControlKind kind;
  const char* name;     // unique; also the widget's object name
  TextId caption;       // None for edits and swatches
  int x, y, width, height;  // in dialog pixels (96 dpi), relative to the dialog
  OptionField field = OptionField::None;
  int maxLength = 0;    // a Number or Text edit's most characters; 0: no limit
};

inline constexpr int kOptionsDialogWidth = 384;
// The dialog's height: its rows' below one another.
int OptionsDialogHeight();

// Every control of the dialog, in tab order, laid out row by row.
const std::vector<OptionControl>& OptionsDialogControls();

// Names of the controls a front end treats specially.
namespace option_names {
inline constexpr char kDialog[] = "选项";
inline constexpr char kSaveFolderRadio[] = "输出到保存文件";
inline constexpr char kFolderEdit[] = "输出文件夹路径";
inline constexpr char kFolderButton[] = "选择输出文件夹";
inline constexpr char kColourButton[] = "选择背景颜色";
inline constexpr char kColourSwatch[] = "背景颜色";
inline constexpr char kResizeEdit[] = "缩放数值";
inline constexpr char kReplaceSourcesCheck[] = "允许替换源文件";
inline constexpr char kOk[] = "确定";
inline constexpr char kCancel[] = "取消";
}  // namespace option_names

// What the dialog's controls hold: which radios and check boxes are on,
// the texts of the Number and Text edits by name (as the window's edits
// hold text: UTF-8 in Qt, the ANSI code page in Win32, like its paths),
// the folder (path bytes) and the colour of the swatch.
struct OptionsForm {
  std::vector<std::string> on;  // names of checked radios and check boxes
  std::map<std::string, std::string> texts;
  std::string folder;
  BackgroundColor colour;

  bool IsOn(const std::string& name) const;
  void SetOn(const std::string& name, bool on);  // a radio turns its group's others off
};

OptionsForm FormOf(const RunOptions& options);

// The folder the options dialog's 浏览... picked through `browse` (the
// window's folder browser) from `initial`; nothing when there is no browser
// or it was cancelled.
std::optional<std::string> PickOutputFolder(
    const std::function<std::string(const std::string& title, const std::string& initial)>& browse,
    const std::string& initial);

// The options the form holds, or the message (UTF-8) saying what to fix.
struct FormResult {
  std::optional<RunOptions> options;
  std::string problem;
};
FormResult OptionsOf(const OptionsForm& form);

// Whether a control can be used in this state of the form (the folder's
// edit and button only with a picked folder, the colour's with a chosen
// colour, the number's with a resize).
bool IsControlEnabled(const OptionsForm& form, const std::string& name);

}  // namespace pixmill

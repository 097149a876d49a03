// The window's run options (选项): where outputs go, whether a folder scan
// takes sub-folders, what an existing output gets, what transparent pixels,
// metadata and size become. One description for both windows: the values
// and their defaults, their settings keys, how a run applies them, and the
// options dialog's controls with the rules that move values into and out
// of them, so a front end only creates the controls it is given.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/output_folder.h"
#include "app/output_formats.h"

namespace pixmill {

enum class OutputPlace { SaveFolder, ChosenFolder };           // 保存文件, or a folder picked
enum class TransparentPixels { KeepColour, OverWhite, OverColour };
enum class MetadataChoice { Keep, Strip, StripLocation };

struct RunOptions {
  OutputPlace place = OutputPlace::SaveFolder;
  std::string folder;       // the picked folder (path bytes), kept when not in use
  bool subfolders = false;  // the folder scan also lists sub-folders, mirrored in the output
  ExistingOutput ifExists = ExistingOutput::Replace;
  // Under Replace, an output may replace a source of the run (asked again
  // before each run); not kept in the settings, so every session chooses it
  // anew.
  bool replaceSources = false;
  TransparentPixels transparent = TransparentPixels::KeepColour;
  BackgroundColor colour;   // of OverColour; kept when not in use
  MetadataChoice metadata = MetadataChoice::Keep;
  ResizeRule resize;        // Kind::None: the picture keeps its size
  bool operator==(const RunOptions&) const = default;
};

// The options' share of a conversion's options; the rest is left alone.
void ApplyRunOptions(const RunOptions& options, FormatOptions& format);

// Whether a run with these options may replace its sources, and so asks
// first (kReplaceSourcesQuestion).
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

// The settings lines: key and value (unescaped) for each option, and one
// line read back; false for a key that is not an option's. A value not
// understood leaves the option as it was.
std::vector<std::pair<std::string, std::string>> RunOptionEntries(const RunOptions& options);
bool ApplyRunOptionEntry(const std::string& key, const std::string& value, RunOptions& options);

// "#rrggbb".
std::string ColourText(const BackgroundColor& colour);

// The question (OK / Cancel) before a run that may replace its sources
// starts.
inline constexpr char kReplaceSourcesCaption[] = "替换源文件";
inline constexpr char kReplaceSourcesQuestion[] =
    "已选择“也替换同名的源文件”: 与源文件同名的输出将替换源文件, 原图无法恢复。\n确定要开始转换吗?";

// ---- The options dialog ----

inline constexpr char kOptionsCaption[] = "选项";
inline constexpr char kOptionsMenuText[] = "选项...";
inline constexpr char kOptionsButtonName[] = "控件_图形按钮_选项";

enum class OptionControlKind {
  Group,     // a frame with a caption around the controls below it
  Radio,     // one choice of its group (the first of a group starts it)
  Check,
  Edit,      // a one-line text
  Label,
  Swatch,    // a rectangle painted in the chosen colour
  Button,    // the folder and colour pickers
  Ok,
  Cancel,
};

struct OptionControl {
  OptionControlKind kind;
  const char* name;     // unique; also the widget's object name
  const char* caption;  // UTF-8; empty for edits and swatches
  int x, y, width, height;  // in dialog pixels (96 dpi), relative to the dialog
};

inline constexpr int kOptionsDialogWidth = 384;
inline constexpr int kOptionsDialogHeight = 506;

// Every control of the dialog, in tab order.
const std::vector<OptionControl>& OptionsDialogControls();

// Names of the controls a front end treats specially.
namespace option_names {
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
// the edits' texts (UTF-8 for the number; path bytes for the folder) and
// the colour of the swatch.
struct OptionsForm {
  std::vector<std::string> on;  // names of checked radios and check boxes
  std::string folder;
  std::string resizeNumber;
  BackgroundColor colour;

  bool IsOn(const std::string& name) const;
  void SetOn(const std::string& name, bool on);  // a radio turns its group's others off
};

OptionsForm FormOf(const RunOptions& options);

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

// The window both front ends (Qt and Win32) show: every control with its
// kind, parent, place, caption and initial state; the window's size, shape
// and translucency; the palette; the texts around a run; and the services
// a window hands to dialogs, jobs and the end of the process. Texts are
// UTF-8 here; each front end turns them into its own string type and builds
// its controls from the table in its own toolkit's idiom.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "app/batch_job.h"
#include "app/control_id.h"
#include "app/output_formats.h"
#include "app/texts.h"
#include "app/version.h"

namespace pixmill {

struct LayoutPlace {
  int x, y, width, height;
};

// The window's design place and outer size, the ellipse of its rounded
// corners and its uniform opacity out of 255.
inline constexpr LayoutPlace kWindowPlace{50, 50, 647, 391};
inline constexpr int kWindowCornerEllipse = 15;
inline constexpr int kWindowAlpha = 234;
// The caption band across the top, drawn by the window itself.
inline constexpr int kTitleHeight = 28;

inline constexpr char kWindowCaption[] = "Pixmill V " PIXMILL_VERSION;

// The summary line's text before a run, counting the writers the window
// offers: "十三种格式, 一键批量转换", "Thirteen formats, one click".
std::string ConvertLineText();
// "十", "十三", "二十一": a count from 1 to 99 in Chinese numerals.
std::string ChineseCountText(std::size_t count);
// "Ten", "Thirteen", "Twenty-one": the same count in English words.
std::string EnglishCountText(std::size_t count);

// The slider labels' text: "<position> 度".
inline std::string DegreeLabelText(int position) {
  return UiTextWith(TextId::DegreeLabel, {std::to_string(position)});
}


enum class ControlKind {
  TitleLabel,   // white bold text on the caption band; dragging it moves the window
  TitleButton,  // an image button of the caption band, in its own three state images
  Panel,        // a plain frame panel
  NoticePanel,  // the busy panel's framed notice look
  ListBox,
  Group,        // a group box whose caption sits in its top frame line
  PushButton,   // a skinned push button with its caption over the image
  Label,
  LinesLabel,   // several lines packed into the label's height
  NoticeLabel,  // the busy panel's smaller text
  NoticeLinesLabel,
  Edit,
  Radio,
  Check,
  Slider,
  Progress,
};

// The initial state of an option control: a check box's or radio button's
// mark, a slider's range and position.
struct InitialState {
  bool checked = false;
  int minimum = 0;
  int maximum = 0;
  int value = 0;
};

inline constexpr InitialState kChecked{true};
// A slider from `minimum` to 100. The window model starts it at its
// option's declared default; `value` is only where it is made.
inline constexpr InitialState SliderState(int minimum) { return {false, minimum, 100, minimum}; }
// A slider's ticks and its page step.
inline constexpr int kSliderStep = 10;

struct ControlRow {
  ControlId id;
  const char* name;  // the control's own name, as the window's objects and the tests know it
  ControlKind kind;
  ControlId parent;
  LayoutPlace place;
  TextId caption;  // None when it shows none; a format radio's is its ConvertToFormat
  InitialState initial = {};
  TargetFormat format = TargetFormat::Jpg;  // a radio button's format
  bool hidden = false;                      // until the window shows it
};

// Every control, parents before their children, in the order of the tab
// key. Where two siblings overlap, the earlier row lies over the later.
std::span<const ControlRow> WindowControls();

// The row of `id`; every ControlId but Window has one.
const ControlRow& ControlOf(ControlId id);

// The caption the control shows at start, in the current language (UTF-8).
std::string ControlCaption(const ControlRow& row);

// The radio button of `format` (Window for a writer the window does not
// offer), and the format of a radio button.
ControlId FormatRadio(TargetFormat format);
std::optional<TargetFormat> RadioFormat(ControlId id);

// The caption band's image buttons (close, minimize, ...).
bool IsTitleButton(ControlId id);

// How often the busy panel reads the run's progress.
inline constexpr int kProgressIntervalMs = 100;

// The colours both windows paint with, as plain RGB values.
struct RgbColour {
  std::uint8_t red, green, blue;
};

namespace palette {
inline constexpr RgbColour kTitleTop{0x1d, 0x4f, 0x91};
inline constexpr RgbColour kTitleBottom{0x3b, 0x78, 0xc2};
inline constexpr RgbColour kBody{0xe4, 0xee, 0xf9};
inline constexpr RgbColour kPanel{0xf7, 0xfa, 0xfe};
inline constexpr RgbColour kPanelBorder{0x8f, 0xae, 0xd6};
inline constexpr RgbColour kNotice{0xff, 0xf8, 0xd6};
inline constexpr RgbColour kNoticeBorder{0xd9, 0xa4, 0x2b};
inline constexpr RgbColour kText{0x1a, 0x1a, 0x1a};
inline constexpr RgbColour kButtonText{0x14, 0x36, 0x66};
inline constexpr RgbColour kDisabledText{0x8a, 0x96, 0xa6};
inline constexpr RgbColour kConverted{0x2e, 0x9a, 0x4a};
inline constexpr RgbColour kFailed{0xc8, 0x2a, 0x22};
inline constexpr RgbColour kReplaced{0xd9, 0x8a, 0x1c};
inline constexpr RgbColour kSkipped{0x7a, 0x86, 0x94};
inline constexpr RgbColour kDamaged{0xb0, 0x5c, 0x0e};  // converted from a damaged source
}  // namespace palette

// What a window hands to dialogs, jobs and the end of the process; each
// front end's DefaultWindowServices fills it, tests replace parts of it.
struct WindowServices {
  JobSetup job;
  std::function<std::string(const std::string& title, const std::string& initial)> browseForFolder;
  // Empty: the open-file dialog of 通用对话框1, opened in `initialFolder`.
  std::function<std::optional<std::string>(const std::string& initialFolder)> chooseFile;
  // Empty: a message box with an OK button.
  std::function<void(const std::string& text, const std::string& caption)> showMessage;
  // Empty: a message box with OK and Cancel; true for OK.
  std::function<bool(const std::string& text, const std::string& caption)> confirm;
  std::function<void()> endProcess;
  // Where the settings are kept between starts; empty: nowhere (tests).
  std::string settingsFile;
  // The options dialog's colour dialog; empty: the system's own.
  std::function<std::optional<BackgroundColor>(const BackgroundColor& initial)> chooseColour;
};

// A window's services with the system's own parts: 保存文件 chosen from
// `outputBases`, the engine and the file browser (DefaultJobSetup), and the
// front end's folder browser, end of the process and settings file.
WindowServices SystemWindowServices(
    std::vector<std::string> outputBases,
    std::function<std::string(const std::string& title, const std::string& initial)> browseForFolder,
    std::function<void()> endProcess, std::string settingsFile);

}  // namespace pixmill

/*
 * Holds the options of a run in the forms the program needs: as values by option id, as the
 * options dialog's controls, and as the settings a conversion takes. FormOf turns RunOptions into
 * a form of switched-on control names and typed texts, and OptionsOf checks such a form and turns
 * it back, or gives a message. Both find the controls by name, through the same tables that the
 * dialog's layout is built from. The layout is computed once, on first use, and SetOn reads it to
 * learn which radios exclude each other.
 */
#include "app/run_options.h"

#include <algorithm>
#include <array>
#include <span>

#include "app/batch.h"
#include "app/folder_listing.h"
#include "platform/platform.h"

namespace pixmill {

namespace {

using Kind = OptionControlKind;
namespace names = option_names;

// Radio names, one array per option in its enum's order.
constexpr std::array<const char*, 2> kPlaceRadios = {names::kSaveFolderRadio, "输出到指定文件夹"};
// IsControlEnabled takes entry 0 as the replacing choice, so the order matters there as well as
// for the enum.
constexpr std::array<const char*, 3> kExistingRadios = {"替换已有文件", "跳过已有文件", "添加编号"};
// Entry 2, the chosen colour, is what enables the colour button and swatch.
constexpr std::array<const char*, 3> kTransparentRadios = {"保留存储的颜色", "合成到白色",
                                                           "合成到指定颜色"};
constexpr std::array<const char*, 3> kMetadataRadios = {"保留元数据", "去除元数据", "去除位置信息"};
// Entry 0 has to stay the choice of no resize: CheckedOf falls back to it and IsControlEnabled
// tests it.
constexpr std::array<const char*, 3> kResizeRadios = {"不缩放", "按最长边缩放", "按百分比缩放"};
constexpr std::array<const char*, 3> kTiffRadios = {"TIFF不压缩", "TIFF LZW 压缩", "TIFF Deflate 压缩"};
constexpr std::array<const char*, 3> kLanguageRadios = {"语言跟随系统", "中文界面", "英文界面"};
// These strings are keys by which a form finds its controls, not the words shown, which come from
// the TextId captions. Each must be unique in the dialog.
constexpr char kSubfoldersCheck[] = "包含子文件夹";
constexpr char kEnlargeCheck[] = "允许放大";
constexpr char kResizeLabel[] = "缩放数值标签";
constexpr char kLosslessCheck[] = "无损压缩";
constexpr char kEffortLabel[] = "压缩力度标签";
constexpr char kEffortEdit[] = "压缩力度";

template <class Enum, std::size_t N>
const char* NameOf(const std::array<const char*, N>& table, Enum value) {
  // No range check: the value has to be below N.
  return table[static_cast<std::size_t>(value)];
}

template <class Enum, std::size_t N>
Enum CheckedOf(const OptionsForm& form, const std::array<const char*, N>& radios) {
  // The first radio that is on wins; with none on, the result is the enum's value 0.
  for (std::size_t i = 0; i < N; ++i)
    if (form.IsOn(radios[i])) return static_cast<Enum>(i);
  return static_cast<Enum>(0);
}

// The radios of a choice, one a word of its declaration, and the check
// boxes of switches.
struct ChoiceRadios {
  OptionId option;
  std::span<const char* const> radios;
};
// Resize has radios too but is not listed, as its number and enlarging must be read with them;
// FormOf and OptionsOf treat it apart.
const ChoiceRadios kChoiceRadios[] = {
    {OptionId::OutputPlace, kPlaceRadios},
    {OptionId::IfExists, kExistingRadios},
    {OptionId::Transparent, kTransparentRadios},
    {OptionId::Metadata, kMetadataRadios},
    {OptionId::TiffCompressionMethod, kTiffRadios},
    {OptionId::Language, kLanguageRadios},
};

struct SwitchCheck {
  OptionId option;
  const char* check;
};
const SwitchCheck kSwitchChecks[] = {
    {OptionId::Recursive, kSubfoldersCheck},
    {OptionId::ReplaceSources, names::kReplaceSourcesCheck},
    {OptionId::Lossless, kLosslessCheck},
};

// The dialog is written as rows of controls: each control has its x and
// size, its place below the row's top (a button stands a pixel higher
// than an edit beside it), and each row its height, so rows and groups
// below a new row move down with it.
struct Placed {
  Kind kind;
  const char* name;
  TextId caption;
  int x, width, height;
  int down = 0;  // below the row's top
  OptionField field = OptionField::None;
  int maxLength = 0;
};

// The height is the distance to the next row's top, not the tallest control's: an edit 22 high may
// stand in a row of 30, and the rest is spacing.
struct Row {
  int height;
  std::vector<Placed> controls;
};

struct Group {
  const char* name;
  TextId caption;
  int firstRow;  // below the frame's top, past its caption
  std::vector<Row> rows;
};

constexpr int kMargin = 8;
constexpr int kGroupGap = 6;
constexpr int kButtonsGap = 8;
constexpr int kButtonsRowHeight = 36;  // the buttons and the margin below them

// The groups from top to bottom. All radios in one group exclude each other, because RadioGroupOf
// goes by the group frames alone, so a second independent choice needs a group of its own.
std::vector<Group> DialogGroups() {
  using F = OptionField;
  using T = TextId;
  // After a control's caption come x, width, height, then the shift below the row's top, the field
  // and the longest text. The first number of a row is its height.
  return {
      {"输出文件夹", T::OutputFolderGroup, 18,
       // The front ends name the folder really used (SaveFolderCaption).
       {{22, {{Kind::Radio, kPlaceRadios[0], T::SaveFolderBesideProgram, 16, 352, 20}}},
        {24, {{Kind::Radio, kPlaceRadios[1], T::ChosenFolder, 16, 352, 20}}},
        {30,
         {{Kind::Edit, names::kFolderEdit, T::None, 34, 254, 22, 0, F::Folder},
          {Kind::Button, names::kFolderButton, T::Browse, 296, 72, 24, -1, F::Folder}}},
        {30, {{Kind::Check, kSubfoldersCheck, T::Subfolders, 16, 352, 20}}}}},
      {"目标文件已存在时", T::ExistingGroup, 20,
       {{26,
         {{Kind::Radio, kExistingRadios[0], T::ReplaceExisting, 16, 120, 20},
          {Kind::Radio, kExistingRadios[1], T::SkipExisting, 144, 120, 20}}},
        {24, {{Kind::Radio, kExistingRadios[2], T::NumberExisting, 16, 352, 20}}},
        {30, {{Kind::Check, names::kReplaceSourcesCheck, T::ReplaceSources, 16, 352, 20}}}}},
      {"透明像素", T::TransparentGroup, 20,
       {{26, {{Kind::Radio, kTransparentRadios[0], T::KeepColour, 16, 352, 20}}},
        {30,
         {{Kind::Radio, kTransparentRadios[1], T::OverWhite, 16, 120, 20},
          {Kind::Radio, kTransparentRadios[2], T::OverColour, 144, 136, 20},
          {Kind::Swatch, names::kColourSwatch, T::None, 284, 22, 18, 1, F::Colour},
          {Kind::Button, names::kColourButton, T::ColourButton, 312, 56, 24, -2, F::Colour}}}}},
      {"元数据", T::MetadataGroup, 20,
       {{32,
         {{Kind::Radio, kMetadataRadios[0], T::KeepMetadata, 16, 104, 20},
          {Kind::Radio, kMetadataRadios[1], T::StripMetadata, 124, 104, 20},
          {Kind::Radio, kMetadataRadios[2], T::StripLocation, 232, 136, 20}}}}},
      {"缩放", T::ResizeGroup, 20,
       {{26,
         {{Kind::Radio, kResizeRadios[0], T::NoResize, 16, 112, 20},
          {Kind::Radio, kResizeRadios[1], T::LongestSide, 132, 116, 20},
          {Kind::Radio, kResizeRadios[2], T::Percent, 252, 116, 20}}},
        {32,
         {{Kind::Label, kResizeLabel, T::ResizeValue, 16, 40, 20, 3},
          // Six digits hold the largest percentage.
          {Kind::Edit, names::kResizeEdit, T::None, 58, 80, 22, 0, F::Number, 6},
          {Kind::Check, kEnlargeCheck, T::Enlarge, 156, 212, 20, 2}}}}},
      {"WebP AVIF JXL", T::CodecGroup, 20,
       {{32,
         {{Kind::Check, kLosslessCheck, T::Lossless, 16, 168, 20, 2},
          {Kind::Label, kEffortLabel, T::EffortLabel, 192, 104, 20, 3},
          {Kind::Edit, kEffortEdit, T::None, 300, 40, 22, 0, F::Number, 1}}}}},
      {"TIFF 压缩", T::TiffGroup, 20,
       {{32,
         {{Kind::Radio, kTiffRadios[0], T::TiffNone, 16, 120, 20},
          {Kind::Radio, kTiffRadios[1], T::TiffLzw, 144, 96, 20},
          {Kind::Radio, kTiffRadios[2], T::TiffDeflate, 248, 112, 20}}}}},
      {"语言", T::LanguageGroup, 20,
       {{32,
         {{Kind::Radio, kLanguageRadios[0], T::SystemLanguage, 16, 112, 20},
          {Kind::Radio, kLanguageRadios[1], T::Chinese, 132, 116, 20},
          {Kind::Radio, kLanguageRadios[2], T::English, 252, 116, 20}}}}},
  };
}

using T = TextId;

// Filled during static initialization, while DialogLayout keeps what it finds here for good, so
// the layout must not be asked for before that is done.
const std::vector<Placed> kButtons = {
    {Kind::Ok, names::kOk, T::Ok, 208, 80, 26},
    {Kind::Cancel, names::kCancel, T::Cancel, 296, 80, 26},
};

// Turns a place within a row into one in the dialog: in a row at 72, the browse button with its
// shift of -1 lands at 71.
OptionControl At(const Placed& c, int top) {
  return {c.kind, c.name, c.caption, c.x, top + c.down, c.width, c.height, c.field, c.maxLength};
}

struct Layout {
  std::vector<OptionControl> controls;
  int height = 0;
};

// Runs down the dialog with `top` at the current frame's top. The first group starts at 8 with its
// first row at 8 + 18 = 26; its rows add 22 + 24 + 30 + 30 = 106, so it ends at 132, its frame is
// 124 high and the next group starts at 138.
Layout MakeLayout() {
  Layout layout;
  int top = kMargin;
  for (const Group& group : DialogGroups()) {
    // An index and not a reference, since the later push_backs may move the vector's elements.
    const std::size_t frame = layout.controls.size();
    // The height stays 0 until the group's rows have been added up. The frame goes in before its
    // controls, the order RadioGroupOf depends on.
    layout.controls.push_back({Kind::Group, group.name, group.caption, kMargin, top,
                               kOptionsDialogWidth - 2 * kMargin, 0});
    int rowTop = top + group.firstRow;
    for (const Row& row : group.rows) {
      for (const Placed& c : row.controls) layout.controls.push_back(At(c, rowTop));
      rowTop += row.height;
    }
    layout.controls[frame].height = rowTop - top;
    top = rowTop + kGroupGap;
  }
  // `top` already has the gap after the last group in it; that gap is taken back and the buttons'
  // own put in its place.
  const int buttonsTop = top - kGroupGap + kButtonsGap;
  for (const Placed& c : kButtons) layout.controls.push_back(At(c, buttonsTop));
  layout.height = buttonsTop + kButtonsRowHeight;
  return layout;
}

const Layout& DialogLayout() {
  // Built on the first call and kept until the program ends, so references to its controls stay
  // valid.
  static const Layout layout = MakeLayout();
  return layout;
}

// The radios of the group `name` belongs to: those between the group
// frames before and after it.
std::vector<std::string> RadioGroupOf(const std::string& name) {
  std::vector<std::string> group;
  bool found = false;
  for (const OptionControl& control : OptionsDialogControls()) {
    // A frame starts a new group: either the group just read held the name, or its radios are
    // dropped.
    if (control.kind == Kind::Group) {
      if (found) break;
      group.clear();
    } else if (control.kind == Kind::Radio) {
      group.push_back(control.name);
      if (name == control.name) found = true;
    }
  }
  // For a check box's name or an unknown one, `group` still holds the last group's radios, so it
  // must not be returned.
  return found ? group : std::vector<std::string>{};
}

}  // namespace

// All the options RunOptionValue knows except ReplaceSources. The span refers to a static array
// and outlives the call.
std::span<const OptionId> KeptRunOptions() {
  static constexpr OptionId kKept[] = {
      OptionId::OutputPlace, OptionId::OutputFolder, OptionId::Recursive, OptionId::IfExists,
      OptionId::Transparent, OptionId::BackgroundColour, OptionId::Metadata, OptionId::Resize,
      OptionId::Lossless,    OptionId::Effort,
      OptionId::TiffCompressionMethod, OptionId::Language,
  };
  return kKept;
}

// Fills the one member of OptionValue that suits the option: number, text, colour or resize.
// Choices are given as their enum's number, which FormOf uses as an index into the radios, and
// switches as 0 or 1. An id that is no run option gives a default value.
OptionValue RunOptionValue(const RunOptions& o, OptionId id) {
  OptionValue value;
  switch (id) {
    case OptionId::OutputPlace: value.number = static_cast<int>(o.place); break;
    case OptionId::OutputFolder: value.text = o.folder; break;
    case OptionId::Recursive: value.number = o.subfolders; break;
    case OptionId::IfExists: value.number = static_cast<int>(o.ifExists); break;
    case OptionId::ReplaceSources: value.number = o.replaceSources; break;
    case OptionId::Transparent: value.number = static_cast<int>(o.transparent); break;
    case OptionId::BackgroundColour: value.colour = o.colour; break;
    case OptionId::Metadata: value.number = static_cast<int>(o.metadata); break;
    case OptionId::Resize: value.resize = o.resize; break;
    case OptionId::Lossless: value.number = o.lossless; break;
    case OptionId::Effort: value.number = o.effort; break;
    case OptionId::TiffCompressionMethod: value.number = static_cast<int>(o.tiffCompression); break;
    case OptionId::Language: value.number = static_cast<int>(o.language); break;
    default: break;  // not a run option
  }
  return value;
}

// The reverse of RunOptionValue, reading the same member for each id, so a new option needs a case
// in both. The enum casts do not check the number; it has to be one of the enum's values. Other
// ids change nothing.
void SetRunOptionValue(RunOptions& o, OptionId id, const OptionValue& value) {
  switch (id) {
    case OptionId::OutputPlace: o.place = static_cast<OutputPlace>(value.number); break;
    case OptionId::OutputFolder: o.folder = value.text; break;
    case OptionId::Recursive: o.subfolders = value.number != 0; break;
    case OptionId::IfExists: o.ifExists = static_cast<ExistingOutput>(value.number); break;
    case OptionId::ReplaceSources: o.replaceSources = value.number != 0; break;
    case OptionId::Transparent: o.transparent = static_cast<TransparentPixels>(value.number); break;
    case OptionId::BackgroundColour: o.colour = value.colour; break;
    case OptionId::Metadata: o.metadata = static_cast<MetadataChoice>(value.number); break;
    case OptionId::Resize: o.resize = value.resize; break;
    case OptionId::Lossless: o.lossless = value.number != 0; break;
    case OptionId::Effort: o.effort = value.number; break;
    case OptionId::TiffCompressionMethod:
      o.tiffCompression = static_cast<TiffCompression>(value.number);
      break;
    case OptionId::Language: o.language = static_cast<LanguageChoice>(value.number); break;
    default: break;
  }
}

// Overwrites only the settings that the run options decide and leaves the rest of `format` as it
// was.
void ApplyRunOptions(const RunOptions& options, FormatOptions& format) {
  format.ifExists = options.ifExists;
  format.resize = options.resize;
  format.lossless = options.lossless;
  format.effort = options.effort;
  format.tiffCompression = options.tiffCompression;
  MetadataPolicy& metadata = format.metadata;
  // Both flags are set each time, so a choice applied earlier does not linger; keeping the
  // metadata makes both false.
  metadata.strip = options.metadata == MetadataChoice::Strip;
  metadata.stripGps = options.metadata == MetadataChoice::StripLocation;
  switch (options.transparent) {
    // Without the reset, a background from an earlier call would still be painted in.
    case TransparentPixels::KeepColour: metadata.background.reset(); break;
    case TransparentPixels::OverWhite: metadata.background = BackgroundColor{255, 255, 255}; break;
    case TransparentPixels::OverColour: metadata.background = options.colour; break;
  }
}

std::optional<std::string> PickOutputFolder(
    const std::function<std::string(const std::string& title, const std::string& initial)>& browse,
    const std::string& initial) {
  // Calling an empty std::function would throw, so having no browser counts as choosing nothing.
  if (!browse) return std::nullopt;
  std::string chosen = browse(UiText(TextId::OutputFolderTitle), initial);
  if (chosen.empty()) return std::nullopt;
  return chosen;
}

// The tick alone is not enough: its box is only disabled, not cleared, when another choice for
// existing files is made, so it may still be set.
bool MayReplaceSources(const RunOptions& options) {
  return options.replaceSources && options.ifExists == ExistingOutput::Replace;
}

std::string RunOutputFolder(const RunOptions& options,
                            const std::function<std::string(FolderUse)>& saveFolder, FolderUse use) {
  // A chosen place without a folder falls back to the save folder. OptionsOf refuses such a form,
  // but RunOptions can be filled in other ways.
  if (options.place == OutputPlace::ChosenFolder && !options.folder.empty())
    return WithTrailingSeparator(options.folder);
  return saveFolder(use);
}

std::string MirroredOutputFolder(const std::string& source, const std::string& scanRoot,
                                 const std::string& outputFolder) {
  const std::string subfolder = MirroredSubfolder(source, scanRoot);
  // With no subfolder to mirror, the output folder is returned just as it was given.
  return subfolder.empty() ? outputFolder : WithTrailingSeparator(OutputFolderFor(outputFolder, subfolder));
}

int OptionsDialogHeight() { return DialogLayout().height; }

const std::vector<OptionControl>& OptionsDialogControls() { return DialogLayout().controls; }

bool OptionsForm::IsOn(const std::string& name) const {
  return std::find(on.begin(), on.end(), name) != on.end();
}

// Keeps two rules for `on`: at most one radio of a group is in it, and no name is added twice.
// Switching a radio off picks no other, so its group may be left with none on.
void OptionsForm::SetOn(const std::string& name, bool checked) {
  if (checked) {
    // For a radio this includes the name itself, which is added again below; for a check box the
    // list is empty. The inner calls pass false and so go no deeper.
    for (const std::string& other : RadioGroupOf(name)) SetOn(other, false);
    if (!IsOn(name)) on.push_back(name);
  } else {
    on.erase(std::remove(on.begin(), on.end(), name), on.end());
  }
}

OptionsForm FormOf(const RunOptions& o) {
  OptionsForm form;
  // The option's number picks the radio: metadata with the value 2 switches on the third. It has
  // to be within the radios' count.
  for (const ChoiceRadios& choice : kChoiceRadios)
    form.SetOn(choice.radios[static_cast<std::size_t>(RunOptionValue(o, choice.option).number)], true);
  for (const SwitchCheck& check : kSwitchChecks)
    form.SetOn(check.check, RunOptionValue(o, check.option).number != 0);
  // A resize is one option in three controls: its kind, number and enlarging.
  form.SetOn(NameOf(kResizeRadios, o.resize.kind), true);
  form.SetOn(kEnlargeCheck, o.resize.enlarge);
  form.folder = o.folder;
  form.colour = o.colour;
  // Without a resize the edit is left empty; OptionsOf does not read it in that case.
  form.texts[names::kResizeEdit] =
      o.resize.kind == ResizeRule::Kind::None ? "" : std::to_string(o.resize.value);
  form.texts[kEffortEdit] = std::to_string(o.effort);
  return form;
}

// Reads the form into fresh RunOptions and stops at the first thing that is wrong, giving no
// options and the message to show. The checks go in order: the folder, the effort, then the resize
// number. On success the message is empty.
FormResult OptionsOf(const OptionsForm& form) {
  RunOptions o;
  for (const ChoiceRadios& choice : kChoiceRadios) {
    const auto on = std::find_if(choice.radios.begin(), choice.radios.end(),
                                 [&](const char* radio) { return form.IsOn(radio); });
    // With none of the radios on, the choice's first value is taken.
    const auto index = on == choice.radios.end() ? 0 : on - choice.radios.begin();
    SetRunOptionValue(o, choice.option, NumberValue(static_cast<int>(index)));
  }
  for (const SwitchCheck& check : kSwitchChecks)
    SetRunOptionValue(o, check.option, NumberValue(form.IsOn(check.check)));
  o.folder = form.folder;
  o.colour = form.colour;
  if (o.place == OutputPlace::ChosenFolder && o.folder.empty())
    return {std::nullopt, UiText(TextId::NoOutputFolder)};
  const auto effort = form.texts.find(kEffortEdit);
  // A form without the effort's text is refused like one whose text does not parse.
  const std::optional<OptionValue> typedEffort =
      effort == form.texts.end()
          ? std::nullopt
          : ParseOptionValue(Declared(OptionId::Effort), effort->second, OptionSource::Settings);
  if (!typedEffort) return {std::nullopt, UiText(TextId::NeedEffort)};
  o.effort = typedEffort->number;
  // The kind comes first, as it decides whether the number is read at all and how. Without a
  // resize, the number and the enlarging box are ignored, whatever they hold.
  o.resize.kind = CheckedOf<ResizeRule::Kind>(form, kResizeRadios);
  if (o.resize.kind != ResizeRule::Kind::None) {
    // The rule's own reader keeps its limits in one place.
    const auto typed = form.texts.find(names::kResizeEdit);
    const std::string number = typed == form.texts.end() ? "" : typed->second;
    std::string text = number;
    // The sign tells the parser which kind is meant: 50 typed for a percentage is read as "50%",
    // for the longest side as plain "50".
    if (o.resize.kind == ResizeRule::Kind::Percent) text += '%';
    const auto rule = ParseResizeRule(text);
    // Only digits may be typed, so that "50%" under the longest side cannot turn the rule into a
    // percentage. The test for empty is needed because all_of is true of an empty string.
    const bool digits = !number.empty() && std::all_of(number.begin(), number.end(),
                                                      [](char c) { return c >= '0' && c <= '9'; });
    if (!digits || !rule)
      return {std::nullopt, o.resize.kind == ResizeRule::Kind::Percent
                                ? UiText(TextId::NeedPercent)
                                : UiText(TextId::NeedPixels)};
    // The parsed rule replaces the kind set above along with the rest, so the enlarging has to be
    // set after it.
    o.resize = *rule;
    o.resize.enlarge = form.IsOn(kEnlargeCheck);
  }
  return {o, ""};
}

// Says whether a control can be used, from the radio it depends on. It changes nothing in the
// form: a disabled control keeps its text or tick.
bool IsControlEnabled(const OptionsForm& form, const std::string& name) {
  if (name == names::kFolderEdit || name == names::kFolderButton) return form.IsOn(kPlaceRadios[1]);
  if (name == names::kReplaceSourcesCheck) return form.IsOn(kExistingRadios[0]);
  if (name == names::kColourButton || name == names::kColourSwatch)
    return form.IsOn(kTransparentRadios[2]);
  if (name == names::kResizeEdit || name == kResizeLabel || name == kEnlargeCheck)
    return !form.IsOn(kResizeRadios[0]);
  // Controls that depend on no other, and unknown names, are enabled.
  return true;
}

}  // namespace pixmill

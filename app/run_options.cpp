#include "app/run_options.h"

#include <algorithm>
#include <array>

#include "app/folder_listing.h"
#include "platform/platform.h"

namespace pixmill {

namespace {

using Kind = OptionControlKind;
namespace names = option_names;

// Radio names, one array per option in its enum's order.
constexpr std::array<const char*, 2> kPlaceRadios = {names::kSaveFolderRadio, "输出到指定文件夹"};
constexpr std::array<const char*, 3> kExistingRadios = {"替换已有文件", "跳过已有文件", "添加编号"};
constexpr std::array<const char*, 3> kTransparentRadios = {"保留存储的颜色", "合成到白色",
                                                           "合成到指定颜色"};
constexpr std::array<const char*, 3> kMetadataRadios = {"保留元数据", "去除元数据", "去除位置信息"};
constexpr std::array<const char*, 3> kResizeRadios = {"不缩放", "按最长边缩放", "按百分比缩放"};
constexpr char kSubfoldersCheck[] = "包含子文件夹";
constexpr char kEnlargeCheck[] = "允许放大";

// Settings values, in the same orders.
constexpr std::array<const char*, 2> kPlaceValues = {"save-folder", "chosen"};
constexpr std::array<const char*, 3> kExistingValues = {"replace", "skip", "rename"};
constexpr std::array<const char*, 3> kTransparentValues = {"keep", "white", "colour"};
constexpr std::array<const char*, 3> kMetadataValues = {"keep", "strip", "strip-gps"};

template <class Enum, std::size_t N>
const char* NameOf(const std::array<const char*, N>& table, Enum value) {
  return table[static_cast<std::size_t>(value)];
}

template <class Enum, std::size_t N>
bool Lookup(const std::array<const char*, N>& table, const std::string& text, Enum& out) {
  for (std::size_t i = 0; i < N; ++i) {
    if (text != table[i]) continue;
    out = static_cast<Enum>(i);
    return true;
  }
  return false;
}

template <class Enum, std::size_t N>
Enum CheckedOf(const OptionsForm& form, const std::array<const char*, N>& radios) {
  for (std::size_t i = 0; i < N; ++i)
    if (form.IsOn(radios[i])) return static_cast<Enum>(i);
  return static_cast<Enum>(0);
}

bool ParseFlag(const std::string& text, bool& out) {
  if (text != "0" && text != "1") return false;
  out = text == "1";
  return true;
}

std::vector<OptionControl> MakeControls() {
  return {
      {Kind::Group, "输出文件夹", "输出文件夹", 8, 8, 368, 124},
      // The front ends name the folder really used (SaveFolderCaption).
      {Kind::Radio, kPlaceRadios[0], kSaveFolderBesideProgramCaption, 16, 26, 352, 20},
      {Kind::Radio, kPlaceRadios[1], "保存到指定的文件夹:", 16, 48, 352, 20},
      {Kind::Edit, names::kFolderEdit, "", 34, 72, 254, 22},
      {Kind::Button, names::kFolderButton, "浏览...", 296, 71, 72, 24},
      {Kind::Check, kSubfoldersCheck, "转换多个图片时包含子文件夹 (按原目录结构保存)", 16, 102, 352, 20},

      {Kind::Group, "目标文件已存在时", "目标文件已存在时", 8, 138, 368, 100},
      {Kind::Radio, kExistingRadios[0], "替换 (默认)", 16, 158, 120, 20},
      {Kind::Radio, kExistingRadios[1], "跳过", 144, 158, 120, 20},
      {Kind::Radio, kExistingRadios[2], "添加编号另存 (如 合影_2.Bmp)", 16, 184, 352, 20},
      {Kind::Check, names::kReplaceSourcesCheck, "也替换同名的源文件 (开始前再次确认)", 16, 208, 352, 20},

      {Kind::Group, "透明像素", "透明像素", 8, 244, 368, 76},
      {Kind::Radio, kTransparentRadios[0], "保留存储的颜色 (默认)", 16, 264, 352, 20},
      {Kind::Radio, kTransparentRadios[1], "合成到白色上", 16, 290, 120, 20},
      {Kind::Radio, kTransparentRadios[2], "合成到指定颜色上:", 144, 290, 136, 20},
      {Kind::Swatch, names::kColourSwatch, "", 284, 291, 22, 18},
      {Kind::Button, names::kColourButton, "颜色...", 312, 288, 56, 24},

      {Kind::Group, "元数据", "元数据 (EXIF 和 XMP)", 8, 326, 368, 52},
      {Kind::Radio, kMetadataRadios[0], "保留 (默认)", 16, 346, 104, 20},
      {Kind::Radio, kMetadataRadios[1], "全部去除", 124, 346, 104, 20},
      {Kind::Radio, kMetadataRadios[2], "仅去除位置信息", 232, 346, 136, 20},

      {Kind::Group, "缩放", "缩放", 8, 384, 368, 78},
      {Kind::Radio, kResizeRadios[0], "不缩放 (默认)", 16, 404, 112, 20},
      {Kind::Radio, kResizeRadios[1], "最长边 (像素)", 132, 404, 116, 20},
      {Kind::Radio, kResizeRadios[2], "按百分比 (%)", 252, 404, 116, 20},
      {Kind::Label, "缩放数值标签", "数值:", 16, 433, 40, 20},
      {Kind::Edit, names::kResizeEdit, "", 58, 430, 80, 22},
      {Kind::Check, kEnlargeCheck, "小图片也放大", 156, 432, 212, 20},

      {Kind::Ok, names::kOk, "确定", 208, 470, 80, 26},
      {Kind::Cancel, names::kCancel, "取消", 296, 470, 80, 26},
  };
}

// The radios of the group `name` belongs to: those between the group
// frames before and after it.
std::vector<std::string> RadioGroupOf(const std::string& name) {
  std::vector<std::string> group;
  bool found = false;
  for (const OptionControl& control : OptionsDialogControls()) {
    if (control.kind == Kind::Group) {
      if (found) break;
      group.clear();
    } else if (control.kind == Kind::Radio) {
      group.push_back(control.name);
      if (name == control.name) found = true;
    }
  }
  return found ? group : std::vector<std::string>{};
}

}  // namespace

void ApplyRunOptions(const RunOptions& options, FormatOptions& format) {
  format.ifExists = options.ifExists;
  format.resize = options.resize;
  MetadataPolicy& metadata = format.metadata;
  metadata.strip = options.metadata == MetadataChoice::Strip;
  metadata.stripGps = options.metadata == MetadataChoice::StripLocation;
  switch (options.transparent) {
    case TransparentPixels::KeepColour: metadata.background.reset(); break;
    case TransparentPixels::OverWhite: metadata.background = BackgroundColor{255, 255, 255}; break;
    case TransparentPixels::OverColour: metadata.background = options.colour; break;
  }
}

bool MayReplaceSources(const RunOptions& options) {
  return options.replaceSources && options.ifExists == ExistingOutput::Replace;
}

std::string RunOutputFolder(const RunOptions& options,
                            const std::function<std::string(FolderUse)>& saveFolder, FolderUse use) {
  if (options.place == OutputPlace::ChosenFolder && !options.folder.empty())
    return WithTrailingSeparator(options.folder);
  return saveFolder(use);
}

std::string MirroredOutputFolder(const std::string& source, const std::string& scanRoot,
                                 const std::string& outputFolder) {
  const std::string folder = FolderOfPath(source);
  if (scanRoot.empty() || folder.size() <= scanRoot.size() ||
      folder.compare(0, scanRoot.size(), scanRoot) != 0)
    return outputFolder;
  return outputFolder + folder.substr(scanRoot.size());
}

std::string ColourText(const BackgroundColor& colour) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text = "#";
  for (std::uint8_t channel : {colour.red, colour.green, colour.blue}) {
    text += kHex[channel >> 4];
    text += kHex[channel & 0xF];
  }
  return text;
}

// replaceSources has no entry: replacing originals is chosen in the session
// that does it.
std::vector<std::pair<std::string, std::string>> RunOptionEntries(const RunOptions& o) {
  return {
      {"output-place", NameOf(kPlaceValues, o.place)},
      {"output-folder", o.folder},
      {"subfolders", o.subfolders ? "1" : "0"},
      {"if-exists", NameOf(kExistingValues, o.ifExists)},
      {"transparent", NameOf(kTransparentValues, o.transparent)},
      {"background", ColourText(o.colour)},
      {"metadata", NameOf(kMetadataValues, o.metadata)},
      {"resize", ResizeRuleText(o.resize)},
  };
}

bool ApplyRunOptionEntry(const std::string& key, const std::string& value, RunOptions& o) {
  if (key == "output-place") {
    Lookup(kPlaceValues, value, o.place);
  } else if (key == "output-folder") {
    o.folder = value;
  } else if (key == "subfolders") {
    ParseFlag(value, o.subfolders);
  } else if (key == "if-exists") {
    Lookup(kExistingValues, value, o.ifExists);
  } else if (key == "transparent") {
    Lookup(kTransparentValues, value, o.transparent);
  } else if (key == "background") {
    if (const auto colour = ParseBackgroundColor(value)) o.colour = *colour;
  } else if (key == "metadata") {
    Lookup(kMetadataValues, value, o.metadata);
  } else if (key == "resize") {
    if (const auto rule = ParseResizeRule(value)) o.resize = *rule;
  } else {
    return false;
  }
  return true;
}

const std::vector<OptionControl>& OptionsDialogControls() {
  static const std::vector<OptionControl> controls = MakeControls();
  return controls;
}

bool OptionsForm::IsOn(const std::string& name) const {
  return std::find(on.begin(), on.end(), name) != on.end();
}

void OptionsForm::SetOn(const std::string& name, bool checked) {
  if (checked) {
    for (const std::string& other : RadioGroupOf(name)) SetOn(other, false);
    if (!IsOn(name)) on.push_back(name);
  } else {
    on.erase(std::remove(on.begin(), on.end(), name), on.end());
  }
}

OptionsForm FormOf(const RunOptions& o) {
  OptionsForm form;
  form.SetOn(NameOf(kPlaceRadios, o.place), true);
  form.SetOn(kSubfoldersCheck, o.subfolders);
  form.SetOn(NameOf(kExistingRadios, o.ifExists), true);
  form.SetOn(names::kReplaceSourcesCheck, o.replaceSources);
  form.SetOn(NameOf(kTransparentRadios, o.transparent), true);
  form.SetOn(NameOf(kMetadataRadios, o.metadata), true);
  form.SetOn(NameOf(kResizeRadios, o.resize.kind), true);
  form.SetOn(kEnlargeCheck, o.resize.enlarge);
  form.folder = o.folder;
  form.colour = o.colour;
  form.resizeNumber = o.resize.kind == ResizeRule::Kind::None ? "" : std::to_string(o.resize.value);
  return form;
}

FormResult OptionsOf(const OptionsForm& form) {
  RunOptions o;
  o.place = CheckedOf<OutputPlace>(form, kPlaceRadios);
  o.folder = form.folder;
  o.subfolders = form.IsOn(kSubfoldersCheck);
  o.ifExists = CheckedOf<ExistingOutput>(form, kExistingRadios);
  o.replaceSources = form.IsOn(names::kReplaceSourcesCheck);
  o.transparent = CheckedOf<TransparentPixels>(form, kTransparentRadios);
  o.colour = form.colour;
  o.metadata = CheckedOf<MetadataChoice>(form, kMetadataRadios);
  if (o.place == OutputPlace::ChosenFolder && o.folder.empty())
    return {std::nullopt, "请选择输出文件夹"};
  o.resize.kind = CheckedOf<ResizeRule::Kind>(form, kResizeRadios);
  if (o.resize.kind != ResizeRule::Kind::None) {
    // The rule's own reader keeps its limits in one place.
    std::string text = form.resizeNumber;
    if (o.resize.kind == ResizeRule::Kind::Percent) text += '%';
    const auto rule = ParseResizeRule(text);
    const bool digits = !form.resizeNumber.empty() &&
                        std::all_of(form.resizeNumber.begin(), form.resizeNumber.end(),
                                    [](char c) { return c >= '0' && c <= '9'; });
    if (!digits || !rule)
      return {std::nullopt, o.resize.kind == ResizeRule::Kind::Percent
                                ? "请输入缩放的百分比 (1 到 100000)"
                                : "请输入最长边的像素数 (1 到 65535)"};
    o.resize = *rule;
    o.resize.enlarge = form.IsOn(kEnlargeCheck);
  }
  return {o, ""};
}

bool IsControlEnabled(const OptionsForm& form, const std::string& name) {
  if (name == names::kFolderEdit || name == names::kFolderButton) return form.IsOn(kPlaceRadios[1]);
  if (name == names::kReplaceSourcesCheck) return form.IsOn(kExistingRadios[0]);
  if (name == names::kColourButton || name == names::kColourSwatch)
    return form.IsOn(kTransparentRadios[2]);
  if (name == names::kResizeEdit || name == "缩放数值标签" || name == kEnlargeCheck)
    return !form.IsOn(kResizeRadios[0]);
  return true;
}

}  // namespace pixmill

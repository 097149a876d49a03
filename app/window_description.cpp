#include "app/window_description.h"

#include <array>
#include <cctype>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "app/option_table.h"

namespace pixmill {

namespace {

using enum ControlId;
using enum ControlKind;
using T = TextId;

constexpr ControlRow kLayout[] = {
    {TitleLine, "透明标签7", TitleLabel, Window, {16, 8, 232, 16}, T::TitleLine},
    {OptionsButton, "控件_图形按钮_选项", TitleButton, Window, {535, 0, 27, 18}, T::None},
    {MinimizeButton, "控件_图形按钮_最小化", TitleButton, Window, {562, 0, 27, 18}, T::None},
    {CloseButton, "控件_图形按钮_关闭", TitleButton, Window, {588, 0, 44, 18}, T::None},
    {MainPanel, "外形框2", Panel, Window, {16, 32, 616, 344}, T::None},
    {FileList, "文件列表", ListBox, MainPanel, {8, 8, 304, 330}, T::None},
    {FileGroup, "批量转换", Group, MainPanel, {316, 8, 296, 72}, T::FileGroup},
    {FolderEdit, "目录", Edit, FileGroup, {4, 16, 288, 20}, T::None},
    {AddFileButton, "查找单个文件", PushButton, FileGroup, {3, 40, 98, 24}, T::AddFileButton},
    {ScanFolderButton, "查找文件", PushButton, FileGroup, {194, 40, 98, 24}, T::ScanFolderButton},
    {FormatGroup, "格式选择", Group, MainPanel, {316, 80, 296, 120}, T::FormatGroup},
    // Stands for the radio buttons, one a place of kRadioPlaces (AddFormatRadioRows).
    {FirstFormatRadio, "", Radio, FormatGroup, {}, T::None},
    {QualityGroup, "质量选择", Group, MainPanel, {316, 200, 296, 112}, T::QualityGroup},
    {ColourBox, "转换为彩色", Check, QualityGroup, {8, 16, 80, 16}, T::ColourBox, kChecked},
    {OptimizeBox, "优化编码", Check, QualityGroup, {8, 36, 80, 16}, T::OptimizeBox, kChecked},
    {JpegHint, "透明标签5", LinesLabel, QualityGroup, {8, 56, 84, 56}, T::JpegHint},
    {QualitySlider, "品质条", Slider, QualityGroup, {100, 9, 192, 32}, T::None, SliderState(1)},
    {QualityCaption, "透明标签3", Label, QualityGroup, {100, 40, 152, 16}, T::QualityCaption},
    {QualityLabel, "质量标签", Label, QualityGroup, {252, 40, 32, 16}, T::None},
    {SmoothingSlider, "柔化条", Slider, QualityGroup, {100, 56, 192, 32}, T::None, SliderState(0)},
    {SmoothingCaption, "透明标签4", Label, QualityGroup, {100, 88, 152, 16}, T::SmoothingCaption},
    {SmoothingLabel, "柔化标签", Label, QualityGroup, {252, 88, 32, 16}, T::None},
    {ConvertButton, "格式转换", PushButton, MainPanel, {514, 312, 98, 24}, T::ConvertButton},
    {SummaryLine, "透明标签6", Label, MainPanel, {315, 318, 197, 18}, T::ConvertLine},  // ConvertLineText()
    // The busy panel waits hidden for a job, over the list and the groups
    // it overlaps; it grows downward to hold the progress below its text.
    {BusyPanel, "外形框1", NoticePanel, MainPanel, {208, 160, 176, 112}, T::None, {}, {}, true},
    {BusyNotice, "透明标签1", NoticeLinesLabel, BusyPanel, {10, 7, 160, 52}, T::BusyNotice},
    {ControlId::ProgressBar, "进度条", Progress, BusyPanel, {10, 62, 156, 12}, T::None},
    {ProgressCount, "进度标签", NoticeLabel, BusyPanel, {10, 77, 156, 15}, T::None},
    {ProgressFile, "当前文件", NoticeLabel, BusyPanel, {10, 92, 156, 15}, T::None},
};

// A radio button's place in the format group; a narrow one is captioned
// with the format's name alone ("WebP"), the others "转换为" and the name
// (in the current language).
struct RadioPlace {
  LayoutPlace place;
  bool nameAlone = false;
};

// The radio buttons' places in reading order: three a row, the tenth a
// pixel to the right, and beside it three narrow ones where a hint line was.
constexpr RadioPlace kRadioPlaces[] = {
    {{12, 16, 80, 24}}, {{96, 16, 80, 24}}, {{184, 16, 80, 24}},
    {{12, 40, 80, 24}}, {{96, 40, 80, 24}}, {{184, 40, 80, 24}},
    {{12, 64, 80, 24}}, {{96, 64, 80, 24}}, {{184, 64, 80, 24}},
    {{13, 88, 80, 24}}, {{98, 88, 62, 24}, true}, {{162, 88, 62, 24}, true}, {{226, 88, 62, 24}, true},
};
static_assert(std::size(kRadioPlaces) == kFormatRadioPlaces);

// Counts Window too, so it is one more than the number of rows. It is derived from the last
// enumerator, so a new id must go before ProgressFile or the count must follow.
constexpr std::size_t kIdCount = kControlIdCount;

bool IsFormatRadio(ControlId id) { return id >= FirstFormatRadio && id <= LastFormatRadio; }

// Every id has exactly one row (the radio buttons' together), and every
// parent comes before its children.
constexpr bool LayoutIsWhole() {
  if (std::size(kLayout) != kIdCount - kFormatRadioPlaces) return false;
  std::array<bool, kIdCount> seen{};
  seen[static_cast<std::size_t>(Window)] = true;
  for (const ControlRow& row : kLayout) {
    const auto id = static_cast<std::size_t>(row.id);
    if (!seen[static_cast<std::size_t>(row.parent)] || seen[id]) return false;
    const std::size_t rows = row.id == FirstFormatRadio ? kFormatRadioPlaces : 1;
    for (std::size_t i = 0; i < rows; ++i) seen[id + i] = true;
  }
  return true;
}
static_assert(LayoutIsWhole(), "one row per control, parents first");

// The radio button of each place, captioned and named by the writer whose
// row names the place; the first place starts checked.
void AddFormatRadioRows(std::vector<ControlRow>& rows) {
  for (int place = 0; place < kFormatRadioPlaces; ++place) {
    ControlRow row{static_cast<ControlId>(static_cast<int>(FirstFormatRadio) + place), "", Radio,
                   FormatGroup, kRadioPlaces[place].place, T::None};
    row.hidden = true;  // no writer has the place
    for (const OutputFormat& format : OutputFormats()) {
      if (format.writer->radioPlace != place) continue;
      row.name = format.radioCaption;
      row.caption = kRadioPlaces[place].nameAlone ? T::FormatName : T::ConvertToFormat;
      row.format = format.id;
      row.hidden = false;
    }
    if (place == 0) row.initial = kChecked;
    rows.push_back(row);
  }
}

struct Controls {
  std::vector<ControlRow> rows;
  std::array<std::size_t, kIdCount> rowsById{};  // Window has none
};

const Controls& TheControls() {
  static const Controls made = [] {
    Controls c;
    for (const ControlRow& row : kLayout) {
      if (row.id == FirstFormatRadio) {
        AddFormatRadioRows(c.rows);
        continue;
      }
      c.rows.push_back(row);
    }
    for (std::size_t i = 0; i < c.rows.size(); ++i) c.rowsById[static_cast<std::size_t>(c.rows[i].id)] = i;
    return c;
  }();
  return made;
}

}  // namespace

std::string ChineseCountText(std::size_t count) {
  static constexpr const char* kDigits[] = {"", "一", "二", "三", "四", "五", "六", "七", "八", "九"};
  if (count < 10) return count == 0 ? "零" : kDigits[count];
  return std::string(count >= 20 ? kDigits[count / 10 % 10] : "") + "十" + kDigits[count % 10];
}

std::string EnglishCountText(std::size_t count) {
  static constexpr const char* kOnes[] = {"Zero",    "One",     "Two",       "Three",    "Four",
                                          "Five",    "Six",     "Seven",     "Eight",    "Nine",
                                          "Ten",     "Eleven",  "Twelve",    "Thirteen", "Fourteen",
                                          "Fifteen", "Sixteen", "Seventeen", "Eighteen", "Nineteen"};
  static constexpr const char* kTens[] = {"", "", "Twenty", "Thirty", "Forty", "Fifty", "Sixty", "Seventy", "Eighty", "Ninety"};
  if (count < 20) return kOnes[count];
  std::string text = kTens[count / 10 % 10];
  if (count % 10 != 0) {
    std::string ones = kOnes[count % 10];
    for (char& c : ones) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    text += "-" + ones;
  }
  return text;
}

std::string ConvertLineText() {
  const std::size_t count = WriterRows().size();
  const std::string counted = CurrentLanguage() == Language::Chinese ? ChineseCountText(count) : EnglishCountText(count);
  return UiTextWith(TextId::ConvertLine, {counted});
}

std::span<const ControlRow> WindowControls() { return TheControls().rows; }

const ControlRow& ControlOf(ControlId id) {
  const Controls& c = TheControls();
  return c.rows[c.rowsById[static_cast<std::size_t>(id)]];
}

ControlId FormatRadio(TargetFormat format) {
  const int place = FormatRow(format).writer->radioPlace;
  if (place == kNotARadioButton) return Window;
  return static_cast<ControlId>(static_cast<int>(FirstFormatRadio) + place);
}

std::optional<TargetFormat> RadioFormat(ControlId id) {
  if (!IsFormatRadio(id) || ControlOf(id).hidden) return std::nullopt;
  return ControlOf(id).format;
}

WindowServices SystemWindowServices(
    std::vector<std::string> outputBases,
    std::function<std::string(const std::string& title, const std::string& initial)> browseForFolder,
    std::function<void()> endProcess, std::string settingsFile) {
  WindowServices services;
  services.job = DefaultJobSetup(std::move(outputBases));
  services.browseForFolder = std::move(browseForFolder);
  services.endProcess = std::move(endProcess);
  services.settingsFile = std::move(settingsFile);
  return services;
}

std::string ControlCaption(const ControlRow& row) {
  if (row.kind == Radio) return UiTextWith(row.caption, {FormatRow(row.format).writer->caption});
  // The slider labels say their slider's starting position, its option's default.
  if (row.id == QualityLabel) return DegreeLabelText(DeclaredDefault<int>(OptionId::Quality));
  if (row.id == SmoothingLabel) return DegreeLabelText(DeclaredDefault<int>(OptionId::Smoothing));
  if (row.id == SummaryLine) return ConvertLineText();
  return UiText(row.caption);
}

// The test for Window comes first and keeps ControlOf from being called with it.
bool IsTitleButton(ControlId id) { return id != Window && ControlOf(id).kind == TitleButton; }

}  // namespace pixmill

#include "app/window_description.h"

#include <array>
#include <cstddef>

namespace pixmill {

namespace {

using enum ControlId;
using enum ControlKind;
using T = TextId;

constexpr ControlRow kControls[] = {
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
    {JpgRadio, "转换为JPG", Radio, FormatGroup, {12, 16, 80, 24}, T::ConvertToFormat, kChecked, TargetFormat::Jpg},
    {BmpRadio, "转换为BMP", Radio, FormatGroup, {96, 16, 80, 24}, T::ConvertToFormat, {}, TargetFormat::Bmp},
    {TifRadio, "转换为TIF", Radio, FormatGroup, {184, 16, 80, 24}, T::ConvertToFormat, {}, TargetFormat::Tif},
    {PngRadio, "转换为PNG", Radio, FormatGroup, {12, 40, 80, 24}, T::ConvertToFormat, {}, TargetFormat::Png},
    {PpmRadio, "转换为PPM", Radio, FormatGroup, {96, 40, 80, 24}, T::ConvertToFormat, {}, TargetFormat::Ppm},
    {PgmRadio, "转换为PGM", Radio, FormatGroup, {184, 40, 80, 24}, T::ConvertToFormat, {}, TargetFormat::Pgm},
    {PbmRadio, "转换为PBM", Radio, FormatGroup, {12, 64, 80, 24}, T::ConvertToFormat, {}, TargetFormat::Pbm},
    {PcxRadio, "转换为PCX", Radio, FormatGroup, {96, 64, 80, 24}, T::ConvertToFormat, {}, TargetFormat::Pcx},
    {PicRadio, "转换为PIC", Radio, FormatGroup, {184, 64, 80, 24}, T::ConvertToFormat, {}, TargetFormat::Pic},
    {SgiRadio, "转换为SGI", Radio, FormatGroup, {13, 88, 80, 24}, T::ConvertToFormat, {}, TargetFormat::Sgi},
    // Today's formats, beside SGI where the hint line was; their radios are
    // named as the others and captioned with the format's name alone.
    {WebpRadio, "转换为WebP", Radio, FormatGroup, {98, 88, 62, 24}, T::FormatName, {}, TargetFormat::Webp},
    {AvifRadio, "转换为AVIF", Radio, FormatGroup, {162, 88, 62, 24}, T::FormatName, {}, TargetFormat::Avif},
    {JxlRadio, "转换为JXL", Radio, FormatGroup, {226, 88, 62, 24}, T::FormatName, {}, TargetFormat::Jxl},
    {QualityGroup, "质量选择", Group, MainPanel, {316, 200, 296, 112}, T::QualityGroup},
    {ColourBox, "转换为彩色", Check, QualityGroup, {8, 16, 80, 16}, T::ColourBox, kChecked},
    {OptimizeBox, "优化编码", Check, QualityGroup, {8, 36, 80, 16}, T::OptimizeBox, kChecked},
    {JpegHint, "透明标签5", LinesLabel, QualityGroup, {8, 56, 84, 56}, T::JpegHint},
    {QualitySlider, "品质条", Slider, QualityGroup, {100, 9, 192, 32}, T::None, SliderState(1, 75)},
    {QualityCaption, "透明标签3", Label, QualityGroup, {100, 40, 152, 16}, T::QualityCaption},
    {QualityLabel, "质量标签", Label, QualityGroup, {252, 40, 32, 16}, T::None},
    {SmoothingSlider, "柔化条", Slider, QualityGroup, {100, 56, 192, 32}, T::None, SliderState(0, 0)},
    {SmoothingCaption, "透明标签4", Label, QualityGroup, {100, 88, 152, 16}, T::SmoothingCaption},
    {SmoothingLabel, "柔化标签", Label, QualityGroup, {252, 88, 32, 16}, T::None},
    {ConvertButton, "格式转换", PushButton, MainPanel, {514, 312, 98, 24}, T::ConvertButton},
    // Two lines: the counts, and after a run the folder shortened in its
    // middle, so that neither is ever cut.
    {SummaryLine, "透明标签6", LinesLabel, MainPanel, {315, 311, 197, 31}, T::ConvertLine},
    // The busy panel waits hidden for a job, over the list and the groups
    // it overlaps; it grows downward to hold the progress below its text.
    {BusyPanel, "外形框1", NoticePanel, MainPanel, {208, 150, 176, 142}, T::None, {}, {}, true},
    {BusyNotice, "透明标签1", NoticeLinesLabel, BusyPanel, {10, 7, 160, 52}, T::BusyNotice},
    {ControlId::ProgressBar, "进度条", Progress, BusyPanel, {10, 62, 156, 12}, T::None},
    {ProgressCount, "进度标签", NoticeLabel, BusyPanel, {10, 77, 156, 15}, T::None},
    {ProgressFile, "当前文件", NoticeLabel, BusyPanel, {10, 92, 156, 15}, T::None},
    {CancelButton, "取消", PushButton, BusyPanel, {39, 111, 98, 24}, T::Cancel},
};

constexpr std::size_t kIdCount = kControlIdCount;

// Row numbers by id, so ControlOf is a lookup; Window has none.
constexpr std::array<std::size_t, kIdCount> RowsById() {
  std::array<std::size_t, kIdCount> rows{};
  for (std::size_t i = 0; i < std::size(kControls); ++i) rows[static_cast<std::size_t>(kControls[i].id)] = i;
  return rows;
}

constexpr auto kRowsById = RowsById();

// Every id has exactly one row, and every parent comes before its children.
constexpr bool TableIsWhole() {
  if (std::size(kControls) != kIdCount - 1) return false;
  std::array<bool, kIdCount> seen{};
  seen[static_cast<std::size_t>(Window)] = true;
  for (const ControlRow& row : kControls) {
    if (!seen[static_cast<std::size_t>(row.parent)] || seen[static_cast<std::size_t>(row.id)]) return false;
    seen[static_cast<std::size_t>(row.id)] = true;
  }
  return true;
}
static_assert(TableIsWhole(), "one row per control, parents first");

}  // namespace

std::span<const ControlRow> WindowControls() { return kControls; }

const ControlRow& ControlOf(ControlId id) { return kControls[kRowsById[static_cast<std::size_t>(id)]]; }

ControlId FormatRadio(TargetFormat format) {
  for (const ControlRow& row : kControls)
    if (row.kind == Radio && row.format == format) return row.id;
  return JpgRadio;
}

std::optional<TargetFormat> RadioFormat(ControlId id) {
  if (id == Window) return std::nullopt;
  const ControlRow& row = ControlOf(id);
  if (row.kind != Radio) return std::nullopt;
  return row.format;
}

std::string ControlCaption(const ControlRow& row) {
  if (row.kind == Radio) return UiTextWith(row.caption, {FormatRow(row.format).writer->caption});
  // The slider labels say their slider's position.
  if (row.id == QualityLabel) return DegreeLabelText(ControlOf(QualitySlider).initial.value);
  if (row.id == SmoothingLabel) return DegreeLabelText(ControlOf(SmoothingSlider).initial.value);
  return UiText(row.caption);
}

bool IsTitleButton(ControlId id) { return id != Window && ControlOf(id).kind == TitleButton; }

}  // namespace pixmill

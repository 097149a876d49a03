#include "app/window_description.h"

#include <array>
#include <cstddef>

namespace pixmill {

namespace {

using enum ControlId;
using enum ControlKind;

constexpr ControlRow kControls[] = {
    {TitleLine, "透明标签7", TitleLabel, Window, {16, 8, 232, 16}, kTitleLineText},
    {OptionsButton, "控件_图形按钮_选项", TitleButton, Window, {535, 0, 27, 18}, ""},
    {MinimizeButton, "控件_图形按钮_最小化", TitleButton, Window, {562, 0, 27, 18}, ""},
    {CloseButton, "控件_图形按钮_关闭", TitleButton, Window, {588, 0, 44, 18}, ""},
    {MainPanel, "外形框2", Panel, Window, {16, 32, 616, 344}, ""},
    {FileList, "文件列表", ListBox, MainPanel, {8, 8, 304, 330}, ""},
    {FileGroup, "批量转换", Group, MainPanel, {316, 8, 296, 72}, "批量转换"},
    {FolderEdit, "目录", Edit, FileGroup, {4, 16, 288, 20}, "*"},
    {AddFileButton, "查找单个文件", PushButton, FileGroup, {3, 40, 98, 24}, "转换单个图片"},
    {ScanFolderButton, "查找文件", PushButton, FileGroup, {194, 40, 98, 24}, "转换多个图片"},
    {FormatGroup, "格式选择", Group, MainPanel, {316, 80, 296, 120}, "格式选择"},
    {JpgRadio, "转换为JPG", Radio, FormatGroup, {12, 16, 80, 24}, "转换为JPG", kChecked, TargetFormat::Jpg},
    {BmpRadio, "转换为BMP", Radio, FormatGroup, {96, 16, 80, 24}, "转换为BMP", {}, TargetFormat::Bmp},
    {TifRadio, "转换为TIF", Radio, FormatGroup, {184, 16, 80, 24}, "转换为TIF", {}, TargetFormat::Tif},
    {PngRadio, "转换为PNG", Radio, FormatGroup, {12, 40, 80, 24}, "转换为PNG", {}, TargetFormat::Png},
    {PpmRadio, "转换为PPM", Radio, FormatGroup, {96, 40, 80, 24}, "转换为PPM", {}, TargetFormat::Ppm},
    {PgmRadio, "转换为PGM", Radio, FormatGroup, {184, 40, 80, 24}, "转换为PGM", {}, TargetFormat::Pgm},
    {PbmRadio, "转换为PBM", Radio, FormatGroup, {12, 64, 80, 24}, "转换为PBM", {}, TargetFormat::Pbm},
    {PcxRadio, "转换为PCX", Radio, FormatGroup, {96, 64, 80, 24}, "转换为PCX", {}, TargetFormat::Pcx},
    {PicRadio, "转换为PIC", Radio, FormatGroup, {184, 64, 80, 24}, "转换为PIC", {}, TargetFormat::Pic},
    {SgiRadio, "转换为SGI", Radio, FormatGroup, {13, 88, 80, 24}, "转换为SGI", {}, TargetFormat::Sgi},
    // Today's formats, beside SGI where the hint line was; their radios are
    // named as the others and captioned with the format's name alone.
    {WebpRadio, "转换为WebP", Radio, FormatGroup, {98, 88, 62, 24}, "WebP", {}, TargetFormat::Webp},
    {AvifRadio, "转换为AVIF", Radio, FormatGroup, {162, 88, 62, 24}, "AVIF", {}, TargetFormat::Avif},
    {JxlRadio, "转换为JXL", Radio, FormatGroup, {226, 88, 62, 24}, "JXL", {}, TargetFormat::Jxl},
    {QualityGroup, "质量选择", Group, MainPanel, {316, 200, 296, 112}, "转换选择"},
    {ColourBox, "转换为彩色", Check, QualityGroup, {8, 16, 80, 16}, "转换为彩色", kChecked},
    {OptimizeBox, "优化编码", Check, QualityGroup, {8, 36, 80, 16}, "优化编码", kChecked},
    {JpegHint, "透明标签5", LinesLabel, QualityGroup, {8, 56, 84, 56}, kJpegHintText},
    {QualitySlider, "品质条", Slider, QualityGroup, {100, 9, 192, 32}, "", SliderState(1, 75)},
    {QualityCaption, "透明标签3", Label, QualityGroup, {100, 40, 152, 16}, "请选择画面质量! 当前选择: "},
    {QualityLabel, "质量标签", Label, QualityGroup, {252, 40, 32, 16}, "75 度"},
    {SmoothingSlider, "柔化条", Slider, QualityGroup, {100, 56, 192, 32}, "", SliderState(0, 0)},
    {SmoothingCaption, "透明标签4", Label, QualityGroup, {100, 88, 152, 16}, "请选择柔化质量! 当前选择: "},
    {SmoothingLabel, "柔化标签", Label, QualityGroup, {252, 88, 32, 16}, "0 度"},
    {ConvertButton, "格式转换", PushButton, MainPanel, {514, 312, 98, 24}, "格式转换"},
    // Two lines: the counts, and after a run the folder shortened in its
    // middle, so that neither is ever cut.
    {SummaryLine, "透明标签6", LinesLabel, MainPanel, {315, 311, 197, 31}, kConvertLineText},
    // The busy panel waits hidden for a job, over the list and the groups
    // it overlaps; it grows downward to hold the progress below its text.
    {BusyPanel, "外形框1", NoticePanel, MainPanel, {208, 150, 176, 142}, "", {}, {}, true},
    {BusyNotice, "透明标签1", NoticeLinesLabel, BusyPanel, {10, 7, 160, 52}, kBusyNoticeText},
    {ControlId::ProgressBar, "进度条", Progress, BusyPanel, {10, 62, 156, 12}, ""},
    {ProgressCount, "进度标签", NoticeLabel, BusyPanel, {10, 77, 156, 15}, ""},
    {ProgressFile, "当前文件", NoticeLabel, BusyPanel, {10, 92, 156, 15}, ""},
    {CancelButton, "取消", PushButton, BusyPanel, {39, 111, 98, 24}, kCancelText},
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

bool IsTitleButton(ControlId id) { return id != Window && ControlOf(id).kind == TitleButton; }

}  // namespace pixmill

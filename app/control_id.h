// The names of the window's controls, by which the window's table
// (app/window_description.h), the window model and the job refer to them.
#pragma once

#include <cstddef>

namespace pixmill {

// The places of the format group's radio buttons: three a row, and beside
// the tenth three narrow ones where a hint line was.
inline constexpr int kFormatRadioPlaces = 13;

// Every control of the window. `Window` stands for the window itself, as
// the parent of its top-level controls.
enum class ControlId {
  Window,
  TitleLine,        // 透明标签7
  OptionsButton,    // 控件_图形按钮_选项
  MinimizeButton,   // 控件_图形按钮_最小化
  CloseButton,      // 控件_图形按钮_关闭
  MainPanel,        // 外形框2
  FileList,         // 文件列表
  FileGroup,        // 批量转换
  FolderEdit,       // 目录
  AddFileButton,    // 查找单个文件
  ScanFolderButton, // 查找文件
  FormatGroup,      // 格式选择
  // The format group's radio buttons, one a place (kFormatRadioPlaces), each
  // with the writer whose row names that place (codecs/formats.cpp).
  FirstFormatRadio,
  LastFormatRadio = FirstFormatRadio + kFormatRadioPlaces - 1,
  QualityGroup,     // 质量选择
  ColourBox,        // 转换为彩色
  OptimizeBox,      // 优化编码
  JpegHint,         // 透明标签5
  QualitySlider,    // 品质条
  QualityCaption,   // 透明标签3
  QualityLabel,     // 质量标签
  SmoothingSlider,  // 柔化条
  SmoothingCaption, // 透明标签4
  SmoothingLabel,   // 柔化标签
  ConvertButton,    // 格式转换
  SummaryLine,      // 透明标签6
  BusyPanel,        // 外形框1
  BusyNotice,       // 透明标签1
  ProgressBar,      // 进度条
  ProgressCount,    // 进度标签
  ProgressFile,     // 当前文件
};

inline constexpr std::size_t kControlIdCount = static_cast<std::size_t>(ControlId::ProgressFile) + 1;

}  // namespace pixmill

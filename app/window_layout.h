// What both windows (Qt and Win32) show the same way: the window's size,
// shape and translucency, its fixed texts, where each format's radio button
// sits, the busy panel with its progress, and the texts around a run. Texts
// are UTF-8 here; each front end turns them into its own string type.
#pragma once

#include <string>

#include "app/output_formats.h"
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

inline constexpr char kWindowCaption[] = "Pixmill V " PIXMILL_VERSION;
inline constexpr char kTitleLineText[] = "Pixmill 批量图片格式转换";  // 透明标签7
inline constexpr char kConvertLineText[] = "十种格式, 一键批量转换";   // 透明标签6
inline constexpr char kBusyNoticeText[] =                                // 透明标签1
    "格式转换中! 请稍候......\r\n\r\n提示: \r\n转换完成后,将会打开文件夹";
inline constexpr char kJpegHintText[] = "提示信息:\r\n采用柔化后,\r\n图片质量好!\r\n图片体积大!";

// The slider labels' text: "<position> 度".
inline std::string DegreeLabelText(int position) { return std::to_string(position) + " 度"; }

// Where each format's radio button sits in 格式选择; its name and caption
// come from the format table.
struct RadioPlace {
  TargetFormat format;
  int x, y;
};

inline constexpr RadioPlace kRadioPlaces[] = {
    {TargetFormat::Jpg, 12, 16}, {TargetFormat::Bmp, 96, 16}, {TargetFormat::Tif, 184, 16},
    {TargetFormat::Png, 12, 40}, {TargetFormat::Ppm, 96, 40}, {TargetFormat::Pgm, 184, 40},
    {TargetFormat::Pbm, 12, 64}, {TargetFormat::Pcx, 96, 64}, {TargetFormat::Pic, 184, 64},
    {TargetFormat::Sgi, 13, 88},
};

// The busy panel 外形框1 grows downward to hold the progress below its
// text: a bar, "已完成 n / N" and the name of a file being converted.
inline constexpr LayoutPlace kBusyPanelPlace{208, 160, 176, 112};
inline constexpr LayoutPlace kProgressBarPlace{10, 62, 156, 12};    // 进度条
inline constexpr LayoutPlace kProgressCountPlace{10, 77, 156, 15};  // 进度标签
inline constexpr LayoutPlace kProgressFilePlace{10, 92, 156, 15};   // 当前文件
// How often the busy panel reads the run's progress.
inline constexpr int kProgressIntervalMs = 100;

// A converted item's tooltip; a failed one's is FailureReasonText.
inline constexpr char kConvertedText[] = "转换成功";
// The tooltip of an item whose output a later item of the run replaced:
// this + the later source's file name.
inline constexpr char kReplacedByText[] = "已被同名文件覆盖: ";
// A skipped item's tooltip, and the lead of a renamed output's name.
inline constexpr char kSkippedText[] = "已跳过: 目标文件已存在";
inline constexpr char kWrittenAsText[] = "已另存为 ";
// The convert button's tooltip: this + the output folder.
inline constexpr char kSaveToText[] = "保存到: ";
// The summary line's tooltip: RunSummaryCountText + this + the folder.
inline constexpr char kSavedInText[] = ", 文件保存在: ";

// The list's context menu; the first entry is also the Delete key's.
inline constexpr char kRemoveSelectedText[] = "删除所选文件";
inline constexpr char kClearListText[] = "清空列表";
inline constexpr char kOpenItemFolderText[] = "打开文件所在的文件夹";

}  // namespace pixmill

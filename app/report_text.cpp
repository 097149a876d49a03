#include "app/report_text.h"

#include <algorithm>
#include <cstring>

#include "app/kind_names.h"
#include "app/window_description.h"

#include "app/output_naming.h"
#include "app/run_progress.h"

namespace pixmill {

const char* FailureCauseText(ConvertStatus status, FailureCause cause) {
  switch (cause) {
    case FailureCause::None:
    case FailureCause::Other: return nullptr;
    case FailureCause::NoSpace: return "磁盘已满";
    case FailureCause::NoPermission:
      return status == SourceUnreadable ? "没有读取权限" : "没有写入权限";
    case FailureCause::NameTooLong: return "文件名过长";
    case FailureCause::TargetIsFolder: return "目标是一个文件夹";
    case FailureCause::ReadOnlyTarget: return "目标文件只读";
    case FailureCause::FileTooLarge: return "文件超过大小限制";
    case FailureCause::FolderReplaced: return "输出文件夹已被移动或替换";
    case FailureCause::TooManyOpenFiles: return "打开的文件过多";
    case FailureCause::SourceTruncated: return "文件不完整";
    case FailureCause::NotAnImage: return "不是图片文件";
    case FailureCause::UnsupportedKind: return "不支持的图片格式";
  }
  return nullptr;
}

namespace {

// The engine's English reasons and their Chinese, whole or as the part
// after a format's name ("WebP: broken file").
struct ReasonWords {
  const char* english;
  const char* chinese;
};
constexpr ReasonWords kReasons[] = {
    {"empty file", "空文件"},
    {"not a regular file", "不是普通文件"},
    {"a folder", "是一个文件夹"},
    {"out of memory", "内存不足"},
    {"the writer failed", "写入出错"},
    {"the work file was removed or replaced", "临时输出文件被删除或替换"},
    {"the picture could not be resized", "无法缩放图片"},
    {"the picture could not be converted", "无法转换图片"},
    {"the link points nowhere", "链接指向的文件不存在"},
    {"file too large to read", "文件过大, 无法读取"},
    {"the file became shorter while it was read", "文件在读取时变短了"},
    {"picture too large", "图片过大"},
    {"picture too large for libheif to decode", "图片过大, 无法解码"},
    {"decoded picture differs from its header", "解码后的图片与文件头不符"},
    {"broken file", "文件已损坏"},
    {"broken bitstream", "图像数据已损坏"},
    {"picture outside its canvas", "图片超出画布"},
    {"picture far larger than its file", "图片尺寸与文件大小不符"},
    {"canvas far larger than its frames", "画布远大于其中的帧"},
};
// "<kind> image: damaged or unsupported", a reader that refused the file.
constexpr char kDamagedOrUnsupported[] = " image: damaged or unsupported";
constexpr char kDamagedOrUnsupportedZh[] = " 图片已损坏或不受支持";
// "cannot make pixel stores in the temporary folder '<folder>': <why>".
constexpr char kNoStores[] = "cannot make pixel stores in the temporary folder '";
constexpr char kNoStoresZh[] = "无法在临时文件夹中创建像素存储 '";

const char* TableReason(const std::string& english) {
  for (const ReasonWords& words : kReasons)
    if (english == words.english) return words.chinese;
  return nullptr;
}

bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() > end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

}  // namespace

std::string ReasonTextZh(ConvertStatus status, const ConversionReport& report) {
  if (report.cause == FailureCause::None) return {};
  if (report.detail.empty()) {
    const char* words = FailureCauseText(status, report.cause);
    return words ? words : "";
  }
  const std::string& english = report.detail;
  if (const char* words = TableReason(english)) return words;
  if (EndsWith(english, kDamagedOrUnsupported))
    return english.substr(0, english.size() - std::strlen(kDamagedOrUnsupported)) + kDamagedOrUnsupportedZh;
  if (english.rfind(kNoStores, 0) == 0) {
    // The folder and the system's words after it stay as they are.
    return kNoStoresZh + english.substr(std::strlen(kNoStores));
  }
  // "WebP: broken file": the format's name, then its words.
  if (const std::size_t colon = english.find(": "); colon != std::string::npos && colon < 16)
    if (const char* words = TableReason(english.substr(colon + 2))) return english.substr(0, colon + 2) + words;
  // The system's words for a cause that has words of its own.
  if (const char* words = FailureCauseText(status, report.cause)) return words;
  return english;
}

std::string FailureTooltipText(ConvertStatus status, const ConversionReport& report) {
  const char* text = FailureReasonText(status);
  if (!text) return {};
  const std::string reason = ReasonTextZh(status, report);
  return reason.empty() ? std::string(text) : std::string(text) + "（" + reason + "）";
}

std::string FailureTooltipText(ConvertStatus status, FailureCause cause) {
  const char* text = FailureReasonText(status);
  if (!text) return {};
  std::string tooltip = text;
  if (const char* reason = FailureCauseText(status, cause)) tooltip += std::string("（") + reason + "）";
  return tooltip;
}

std::string NoteTextZh(const ReportNote& note) {
  const std::string n = std::to_string(note.count);
  switch (note.kind) {
    case NoteKind::PageOfPages: return "已转换第 1 页 (共 " + n + " 页)";
    case NoteKind::FrameOfFrames: return FirstFrameNoteZh(note.count);
    case NoteKind::PrimaryOfImages: return "已转换主图像 (共 " + n + " 幅)";
    case NoteKind::ProfileIgnored: return "颜色配置文件已损坏, 未使用";
    case NoteKind::SourceKept: return "同名源文件已保留";
    case NoteKind::DamagedPngData: return "源文件有损坏, 画面可能有误";
    case NoteKind::DamagedJpegData:
    case NoteKind::DamagedTiffData:
    case NoteKind::ShortGifFrame: return kDamagedSourceText;
    case NoteKind::ProfileTooLarge: return "颜色配置文件过大 (" + n + " MiB), 未使用";
  }
  return {};
}

TooltipParts ItemTooltipParts(ConvertStatus status, const ConversionReport& report) {
  if (status == ConvertStatus::Skipped) return {kSkippedText, {}, {}};
  if (status != ConvertStatus::Converted) {
    if (report.cause == FailureCause::UnsupportedKind && !report.subject.empty())
      return {UnsupportedKindTextZh(report.subject), {}, {}};
    return {FailureTooltipText(status, report), {}, {}};
  }
  TooltipParts parts{kConvertedText, {}, {}};
  std::vector<ReportNote> notes = report.notes;
  if (!report.writtenAs.empty()) {
    // A kept source is said before the name it made the output take.
    const auto kept = std::find_if(notes.begin(), notes.end(),
                                   [](const ReportNote& n) { return n.kind == NoteKind::SourceKept; });
    const bool keptSource = kept != notes.end();
    if (keptSource) notes.erase(kept);
    parts = {keptSource ? kSourceKeptText : kWrittenAsText, FileNamePart(report.writtenAs), {}};
  }
  for (std::size_t i = 0; i < notes.size(); ++i)
    parts.tail += (i == 0 ? ": " : ", ") + NoteTextZh(notes[i]);
  return parts;
}

std::string ItemTooltipText(ConvertStatus status, const ConversionReport& report) {
  const TooltipParts parts = ItemTooltipParts(status, report);
  return parts.lead + parts.fileName + parts.tail;
}

}  // namespace pixmill

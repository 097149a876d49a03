#include "app/report_text.h"

#include <algorithm>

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
    return {FailureTooltipText(status, report.cause), {}, {}};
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

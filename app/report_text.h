// The windows' words for why a file failed and what its conversion noted,
// in the current language (UTF-8), for both front ends.
#pragma once

#include <string>

#include "engine/report.h"
#include "engine/status.h"

namespace pixmill {

// The reason itself ("磁盘已满"); nullptr when the cause names none (None,
// Other), and the status alone is said. A permission cause reads as the
// missing right of the step that failed: reading the source or writing
// the target.
const char* FailureCauseText(ConvertStatus status, FailureCause cause);

// A failed item's tooltip: FailureReasonText of the status, then the
// reason in brackets when there is one ("转换失败: 无法写入目标文件（磁盘已满）").
// Empty for Converted.
std::string FailureTooltipText(ConvertStatus status, FailureCause cause);

// A note of the report ("已转换第 1 页 (共 3 页)").
std::string ItemNoteText(const ReportNote& note);

// An item's tooltip after its conversion: 转换成功 (已另存为 合影_2.Bmp when
// the output took a numbered name; 同名源文件已保留, 输出另存为 合影_2.Bmp
// when that name held a source of the run) followed by the report's notes
// ("转换成功: 已转换第一帧 (共 5 帧)"), 已跳过: 目标文件已存在 for a skipped
// one, or for a failed file
// FailureTooltipText, or the kind's own words for a file of a kind no
// reader takes.
std::string ItemTooltipText(ConvertStatus status, const ConversionReport& report);

// The same tooltip in three parts, so that a front end decodes the file
// name of a numbered output (path bytes, in whatever encoding the file
// system uses) as it decodes paths: the UTF-8 words before it, the name
// (empty when there is none) and the UTF-8 words after it.
struct TooltipParts {
  std::string lead;
  std::string fileName;
  std::string tail;
};
TooltipParts ItemTooltipParts(ConvertStatus status, const ConversionReport& report);

}  // namespace pixmill

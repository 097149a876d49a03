// The windows' words for why a file failed, in Chinese (UTF-8): one table
// for both front ends.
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

}  // namespace pixmill

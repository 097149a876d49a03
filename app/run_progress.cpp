#include "app/run_progress.h"

#include <algorithm>

#include "app/output_naming.h"

namespace pixmill {

void RunProgress::FixTotal(int total) {
  std::lock_guard lock(mutex_);
  fixedTotal_ = total;
}

void RunProgress::Started(const WorkItem& item) {
  std::string name = FileNamePart(item.source);
  std::lock_guard lock(mutex_);
  running_[item.index] = std::move(name);
}

std::vector<int> RunProgress::Finished(const WorkItem& item, ConvertStatus status,
                                       const std::string& writtenAs, bool damaged) {
  std::string key = DestinationKey(writtenAs.empty() ? item.destination : writtenAs);
  std::lock_guard lock(mutex_);
  running_.erase(item.index);
  if (status == ConvertStatus::Skipped) {
    ++skipped_;
    return {};
  }
  if (status != ConvertStatus::Converted) {
    ++failed_;
    return {};
  }
  std::vector<int>& converted = convertedByDestination_[std::move(key)];
  std::vector<int> replaced = converted;
  converted.push_back(item.index);
  if (replaced.empty()) {
    ++converted_;
  } else {
    ++replaced_;  // the output that stood until now; this one stands instead
    damaged_.erase(replaced.back());
  }
  if (damaged) damaged_.insert(item.index);
  return replaced;
}

ProgressSnapshot RunProgress::Snapshot(int listCount) const {
  std::lock_guard lock(mutex_);
  ProgressSnapshot s;
  s.done = converted_ + replaced_ + failed_ + skipped_;
  const int inRun = s.done + static_cast<int>(running_.size());
  s.total = std::max(fixedTotal_.value_or(listCount), inRun);
  if (!running_.empty()) s.current = running_.begin()->second;
  return s;
}

int RunProgress::Converted() const {
  std::lock_guard lock(mutex_);
  return converted_;
}

int RunProgress::Replaced() const {
  std::lock_guard lock(mutex_);
  return replaced_;
}

int RunProgress::Skipped() const {
  std::lock_guard lock(mutex_);
  return skipped_;
}

int RunProgress::Damaged() const {
  std::lock_guard lock(mutex_);
  return static_cast<int>(damaged_.size());
}

int RunProgress::Failed() const {
  std::lock_guard lock(mutex_);
  return failed_;
}

std::string ProgressCountText(const ProgressSnapshot& snapshot) {
  return "已完成 " + std::to_string(snapshot.done) + " / " + std::to_string(snapshot.total);
}

std::string RunSummaryCountText(const RunSummary& summary) {
  std::string text = "成功 " + std::to_string(summary.converted) + " 个";
  if (summary.damaged > 0) text += " (其中 " + std::to_string(summary.damaged) + " 个源文件有损坏)";
  text += ", ";
  if (summary.replaced > 0) text += "被覆盖 " + std::to_string(summary.replaced) + " 个, ";
  if (summary.skipped > 0) text += "跳过 " + std::to_string(summary.skipped) + " 个, ";
  text += "失败 " + std::to_string(summary.failed) + " 个";
  if (summary.notConverted > 0) text += ", 未转换 " + std::to_string(summary.notConverted) + " 个";
  return text;
}

std::string ListedCountText(int count) { return "列表中共 " + std::to_string(count) + " 个文件"; }

const char* FailureReasonText(ConvertStatus status) {
  switch (status) {
    case ConvertStatus::Converted: return nullptr;
    case Skipped: return nullptr;
    case SourceNotFound: return "转换失败: 找不到源文件";
    case SourceUnreadable: return "转换失败: 无法作为图片读取";
    case WriteFailed: return "转换失败: 无法写入目标文件";
    case BadArgument: return "转换失败: 参数错误";
  }
  return "转换失败";
}

}  // namespace pixmill

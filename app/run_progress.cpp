/*
 * Keeps the tallies of a batch run under one mutex and turns them into text for display. An item
 * enters the running map when it starts; its end takes it out and raises one tally, so a snapshot
 * can add the tallies up to get the files done. The text functions at the end work on plain values
 * and take no lock.
 */
#include "app/run_progress.h"

#include <algorithm>

#include "app/output_naming.h"
#include "app/texts.h"

namespace pixmill {

void RunProgress::FixTotal(int total) {
  std::lock_guard lock(mutex_);
  fixedTotal_ = total;
}

void RunProgress::Started(const WorkItem& item) {
  std::string name = FileNamePart(item.source);
  std::lock_guard lock(mutex_);
  // Assigned by index, so an item started a second time still counts once.
  running_[item.index] = std::move(name);
}

std::vector<int> RunProgress::Finished(const WorkItem& item, ConvertStatus status,
                                       const std::string& writtenAs, bool damaged) {
  // A numbered output is filed under the name it really got, so it does not count as replacing the
  // file at the planned destination.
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
  // Copied before this item is added, so it is never reported as replaced by itself. Items 4, 7
  // and 9 with one destination return {}, {4} and {4, 7}, leaving one converted and two replaced.
  std::vector<int> replaced = converted;
  converted.push_back(item.index);
  if (replaced.empty()) {
    ++converted_;
  } else {
    ++replaced_;  // the output that stood until now; this one stands instead
    // Only the last one still stood; earlier ones left the set when they were replaced.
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
  // Never below what has started: with a list of 5, 4 done and 2 running, the total is 6.
  s.total = std::max(fixedTotal_.value_or(listCount), inRun);
  // The lowest running index, so the name shown does not jump between workers.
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
  return UiTextWith(TextId::ProgressCount, {std::to_string(snapshot.done), std::to_string(snapshot.total)});
}

std::string RunSummaryCountText(const RunSummary& summary) {
  const auto count = [](TextId id, int n) { return UiTextWith(id, {std::to_string(n)}); };
  std::string text = count(TextId::ConvertedCount, summary.converted);
  if (summary.damaged > 0) text += count(TextId::DamagedCount, summary.damaged);
  text += UiText(TextId::Separator);
  if (summary.replaced > 0) text += count(TextId::ReplacedCount, summary.replaced);
  if (summary.skipped > 0) text += count(TextId::SkippedCount, summary.skipped);
  return text + count(TextId::FailedCount, summary.failed);
}

std::string ListedCountText(int count) { return UiTextWith(TextId::ListedCount, {std::to_string(count)}); }

const char* FailureReasonText(ConvertStatus status) {
  switch (status) {
    case ConvertStatus::Converted: return nullptr;
    // Not a failure, so callers must expect nullptr here too.
    case Skipped: return nullptr;
    case SourceNotFound: return UiText(TextId::SourceNotFound);
    case SourceUnreadable: return UiText(TextId::SourceUnreadable);
    case WriteFailed: return UiText(TextId::WriteFailed);
    case BadArgument: return UiText(TextId::BadArgument);
  }
  return UiText(TextId::FailedReason);
}

}  // namespace pixmill

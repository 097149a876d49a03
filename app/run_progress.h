// What a running batch job has done so far, for the busy panel, the marks on
// the list items and the line shown at the end of a run. Workers write it;
// a front end reads it from its UI thread on a timer, so the UI never waits
// for a worker and the panel changes at most as often as the timer fires.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>
#include <string>

#include "app/scheduler.h"
#include "engine/status.h"

namespace pixmill {

struct ProgressSnapshot {
  int done = 0;         // files ended, converted or not
  int total = 0;        // files in the run so far
  std::string current;  // file name (bytes) of one file being converted; empty when none
};

// Thread-safe. The lock is held only to copy a few fields, never while
// calling out, so reading it on the UI thread cannot stall on a worker.
class RunProgress {
 public:
  // The JPEG run converts the count it read at its start; the other runs
  // follow the list as it grows, so their total is the list's length.
  void FixTotal(int total);
  void Started(const WorkItem& item);
  // Items with one destination end one after the other in list order (the
  // scheduler's rule), so a converted item replaces the output of every
  // converted one before it with that destination. Their indices are
  // returned (each is now replaced by this item's output); the one that
  // stood until now counts as replaced, no longer as converted. An output
  // written under another name (`writtenAs`, a numbered one) replaced
  // nothing; a skipped item wrote nothing. `damaged`: the item converted
  // from a damaged source (ReportsDamagedSource); such outputs are counted
  // apart among those that stand.
  std::vector<int> Finished(const WorkItem& item, ConvertStatus status,
                            const std::string& writtenAs = {}, bool damaged = false);

  // `listCount`: the list's item count as the caller sees it now.
  ProgressSnapshot Snapshot(int listCount) const;
  int Converted() const;
  int Replaced() const;
  int Failed() const;
  int Skipped() const;
  int Damaged() const;  // of Converted(): their sources were damaged

 private:
  mutable std::mutex mutex_;
  std::optional<int> fixedTotal_;
  int converted_ = 0;
  int replaced_ = 0;
  int failed_ = 0;
  int skipped_ = 0;
  std::unordered_set<int> damaged_;  // standing outputs made from damaged sources
  // DestinationKey -> the converted items with that destination, in order.
  std::unordered_map<std::string, std::vector<int>> convertedByDestination_;
  std::map<int, std::string> running_;  // list index -> file name
};

// "已完成 n / N".
std::string ProgressCountText(const ProgressSnapshot& snapshot);

struct RunSummary {
  int converted = 0;
  int failed = 0;
  std::string outputFolder;  // path bytes
  int replaced = 0;  // converted, then replaced by a later item's output
  int skipped = 0;   // left alone: the output existed and the run skips those
  int damaged = 0;   // of `converted`: made from a damaged source, filler in parts
};

// "成功 38 个, 失败 2 个", with replaced outputs "成功 1 个, 被覆盖 2 个,
// 失败 0 个", with skipped ones "成功 3 个, 跳过 2 个, 失败 0 个", with damaged
// sources "成功 5 个 (其中 1 个源文件有损坏), 失败 0 个" (UTF-8); the front end
// adds the folder, which it decodes as a path.
std::string RunSummaryCountText(const RunSummary& summary);

// "列表中共 12 个文件" (UTF-8): the summary line while the list has files and
// no run has ended since it last changed.
std::string ListedCountText(int count);

// The reason of a failed file for its item's tooltip, in the current
// language (UTF-8);
// nullptr for Converted.
const char* FailureReasonText(ConvertStatus status);

}  // namespace pixmill

// The file list shared by a window and its jobs. The window changes it on
// its UI thread; workers read items and leave their results without ever
// waiting for the UI thread, which takes the results in batches: with
// thousands of files, a round trip to the UI thread per file (or a view
// update per file) would make the window, not the engine, set the pace.
#pragma once

#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>

#include "engine/report.h"
#include "engine/status.h"

namespace pixmill {

struct ItemResult {
  int index = 0;
  ConvertStatus status = Converted;
  ConversionReport report;  // why it failed, or notes on what converted
  // Set when a later item of the run replaced this one's output: that
  // item's source.
  std::string replacedBy;
};

// Thread-safe; every call holds the lock only for a few copies.
class ItemList {
 public:
  // Appends the paths not listed yet, in order; returns those it appended.
  std::vector<std::string> Append(const std::vector<std::string>& paths);
  void Clear();
  // Removes the items at `indices` (any order, out-of-range ones ignored).
  void Remove(std::vector<int> indices);
  int Count() const;
  std::string Text(int index) const;  // empty when out of range

  // A worker's result for item `index`. True when it is the first result
  // waiting since the last TakeResults: the caller then asks its UI thread,
  // once, to take them all.
  bool AddResult(ItemResult result);
  std::vector<ItemResult> TakeResults();

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> paths_;
  std::unordered_set<std::string> listed_;
  std::vector<ItemResult> results_;
};

}  // namespace pixmill

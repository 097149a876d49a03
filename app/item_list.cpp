/*
 * Keeps the listed paths in a vector for their order and in a set for spotting duplicates, and
 * queues workers' results until the window takes them. One mutex guards all three. An index is a
 * position in the vector, so Remove shifts the items behind it.
 */
#include "app/item_list.h"

#include <algorithm>
#include <utility>

namespace pixmill {

std::vector<std::string> ItemList::Append(const std::vector<std::string>& paths) {
  std::vector<std::string> added;
  std::lock_guard lock(mutex_);
  for (const std::string& path : paths) {
    // A path repeated within the same call is refused here too.
    if (!listed_.insert(path).second) continue;
    paths_.push_back(path);
    added.push_back(path);
  }
  return added;
}

void ItemList::Clear() {
  std::lock_guard lock(mutex_);
  paths_.clear();
  listed_.clear();
  results_.clear();
}

void ItemList::Remove(std::vector<int> indices) {
  // Sorted and free of repeats, the indices can be matched in one pass: {3, 1, 3} becomes {1, 3},
  // and a list of five keeps items 0, 2 and 4.
  std::sort(indices.begin(), indices.end());
  indices.erase(std::unique(indices.begin(), indices.end()), indices.end());
  std::lock_guard lock(mutex_);
  std::vector<std::string> kept;
  kept.reserve(paths_.size());
  std::size_t next = 0;
  for (std::size_t i = 0; i < paths_.size(); ++i) {
    while (next < indices.size() && indices[next] < static_cast<int>(i)) ++next;
    if (next < indices.size() && indices[next] == static_cast<int>(i)) {
      // Forgetting the path lets a later Append list it again.
      listed_.erase(paths_[i]);
    } else {
      kept.push_back(std::move(paths_[i]));
    }
  }
  paths_ = std::move(kept);
  // Results refer to places in the old list.
  results_.clear();
}

int ItemList::Count() const {
  std::lock_guard lock(mutex_);
  return static_cast<int>(paths_.size());
}

std::string ItemList::Text(int index) const {
  std::lock_guard lock(mutex_);
  if (index < 0 || static_cast<std::size_t>(index) >= paths_.size()) return {};
  return paths_[static_cast<std::size_t>(index)];
}

bool ItemList::AddResult(ItemResult result) {
  std::lock_guard lock(mutex_);
  results_.push_back(std::move(result));
  return results_.size() == 1;
}

std::vector<ItemResult> ItemList::TakeResults() {
  std::lock_guard lock(mutex_);
  return std::exchange(results_, {});
}

}  // namespace pixmill

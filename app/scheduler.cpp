#include "app/scheduler.h"

#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_map>

#include "codecs/codec_threads.h"
#include "engine/image.h"

namespace pixmill {

namespace {

std::string DestinationKey(const std::string& destination) {
  std::string key = destination;
  for (char& c : key)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return key;
}

class ScheduledRun {
 public:
  ScheduledRun(WorkSource& source, const SchedulerHooks& hooks, unsigned maxWorkers)
      : source_(source), hooks_(hooks), maxWorkers_(maxWorkers) {}

  void Run() {
    {
      std::lock_guard lock(mutex_);
      ++liveWorkers_;
    }
    Work();
    JoinSpawnedWorkers();
  }

 private:
  void Work(bool spawned = false) {
    const StoreReuseScope reuse;  // one picture's stores serve the next
    std::optional<WorkItem> item;
    for (;;) {
      {
        std::lock_guard lock(mutex_);
        if (spawned) {
          --starting_;
          spawned = false;
        }
        if (!item) item = TakeRunnable();
        if (!item) {
          --liveWorkers_;
          return;
        }
      }
      if (hooks_.started) hooks_.started(*item);
      const ConvertStatus status = hooks_.convert(*item);
      if (hooks_.finished) hooks_.finished(*item, status);
      std::lock_guard lock(mutex_);
      item = NextForDestination(DestinationKey(item->destination));
    }
  }

  // The next item whose destination is free; items for a destination in
  // use are parked behind it in list order. Called with the lock held.
  std::optional<WorkItem> TakeRunnable() {
    while (std::optional<WorkItem> taken = source_.Take()) {
      const auto [slot, free] = inUse_.try_emplace(DestinationKey(taken->destination));
      if (!free) {
        slot->second.push_back(std::move(*taken));
        continue;
      }
      AddWorkersForWaitingItems();
      return taken;
    }
    return std::nullopt;
  }

  // Called with the lock held, by the worker that just wrote `key`.
  std::optional<WorkItem> NextForDestination(const std::string& key) {
    const auto slot = inUse_.find(key);
    if (slot->second.empty()) {
      inUse_.erase(slot);
      return std::nullopt;
    }
    WorkItem next = std::move(slot->second.front());
    slot->second.pop_front();
    return next;
  }

  // Starts a worker for every item waiting that no worker started before
  // will take, all at once: a chain in which each new worker starts the
  // next would queue every start behind the address-space work (mappings,
  // page faults) of the workers already converting. Called with the lock
  // held.
  void AddWorkersForWaitingItems() {
    const std::size_t waiting = source_.Waiting();
    for (std::size_t wanted = waiting > starting_ ? waiting - starting_ : 0;
         wanted > 0 && liveWorkers_ < maxWorkers_; --wanted) {
      try {
        spawned_.emplace_back([this] { Work(/*spawned=*/true); });
      } catch (const std::system_error&) {
        return;  // no more threads to be had: the running workers carry on
      }
      ++liveWorkers_;
      ++starting_;
    }
  }

  void JoinSpawnedWorkers() {
    for (std::size_t i = 0;; ++i) {
      std::thread worker;
      {
        std::lock_guard lock(mutex_);
        if (i == spawned_.size()) return;
        worker = std::move(spawned_[i]);
      }
      worker.join();
    }
  }

  WorkSource& source_;
  const SchedulerHooks& hooks_;
  const unsigned maxWorkers_;
  std::mutex mutex_;
  unsigned liveWorkers_ = 0;
  std::size_t starting_ = 0;  // workers started that have not yet taken an item
  // Destinations being written, each with the items waiting for it.
  std::unordered_map<std::string, std::deque<WorkItem>> inUse_;
  std::deque<std::thread> spawned_;  // a deque: stable while others are joined
};

}  // namespace

std::optional<WorkItem> FixedWorkSource::Take() {
  if (next_ >= items_.size()) return std::nullopt;
  return std::move(items_[next_++]);
}

unsigned DefaultWorkerCount() { return std::max(1u, std::thread::hardware_concurrency()); }

void RunScheduled(WorkSource& source, const SchedulerHooks& hooks, unsigned maxWorkers) {
  const unsigned workers = maxWorkers ? maxWorkers : DefaultWorkerCount();
  // Several workers already use the cores: a codec library's own pool per
  // picture would only add threads competing for them.
  SetCodecThreads(workers > 1 ? 1 : 0);
  ScheduledRun(source, hooks, workers).Run();
}

}  // namespace pixmill

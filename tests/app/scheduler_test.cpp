// The scheduler shared by the window's job and pixmill-convert, with a
// converter that only records when each item ran on which thread.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "app/scheduler.h"
#include "engine/spare_workers.h"

namespace pixmill {
namespace {

struct Span {
  int index;
  std::string destination;
  long start, end;  // on one shared clock of ticks
  std::thread::id worker;
};

// Runs `items` and records each conversion's span; every conversion holds
// its worker for `hold` so that work overlaps.
class Recording {
 public:
  std::vector<Span> Run(WorkSource& source, unsigned workers,
                        std::chrono::microseconds hold = std::chrono::microseconds(300)) {
    SchedulerHooks hooks;
    hooks.convert = [&](const WorkItem& item) {
      const int now = ++running_;
      int peak = peak_;
      while (now > peak && !peak_.compare_exchange_weak(peak, now)) {
      }
      const long start = ++clock_;
      if (onStarted) onStarted(item);
      std::this_thread::sleep_for(hold);
      const long end = ++clock_;
      --running_;
      std::lock_guard lock(mutex_);
      spans_.push_back({item.index, item.destination, start, end, std::this_thread::get_id()});
      return Converted;
    };
    hooks.finished = [&](const WorkItem& item, ConvertStatus) {
      if (onFinished) onFinished(item);
    };
    RunScheduled(source, hooks, workers);
    return spans_;
  }
  int Peak() const { return peak_; }
  int Running() const { return running_; }
  std::function<void(const WorkItem&)> onStarted, onFinished;

 private:
  std::atomic<int> running_{0}, peak_{0};
  std::atomic<long> clock_{0};
  std::mutex mutex_;
  std::vector<Span> spans_;
};

std::vector<WorkItem> Items(int count, const std::function<std::string(int)>& destination) {
  std::vector<WorkItem> items;
  for (int i = 0; i < count; ++i) items.push_back({i, "src" + std::to_string(i), destination(i)});
  return items;
}

std::size_t Workers(const std::vector<Span>& spans) {
  std::set<std::thread::id> ids;
  for (const Span& s : spans) ids.insert(s.worker);
  return ids.size();
}

TEST(Scheduler, SameDestinationRunsOneAfterTheOtherInListOrderWhileOthersOverlap) {
  // Twenty pairs: item i and item i + 20 share a destination (one of each
  // pair in other letter case, which a case-blind file system would merge).
  auto items = Items(40, [](int i) { return (i < 20 ? "out/A" : "out/a") + std::to_string(i % 20); });
  FixedWorkSource source(items);
  Recording recording;
  // The first item waits for a second one to run beside it, however late a
  // loaded machine starts the other workers; a scheduler that runs distinct
  // destinations one at a time lets it go after ten seconds.
  recording.onStarted = [&](const WorkItem& item) {
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (item.index == 0 && recording.Running() < 2 && std::chrono::steady_clock::now() < giveUp)
      std::this_thread::sleep_for(std::chrono::microseconds(100));
  };
  const auto spans = recording.Run(source, 8);
  ASSERT_EQ(spans.size(), 40u);
  std::map<int, Span> byIndex;
  for (const Span& s : spans) byIndex.emplace(s.index, s);
  for (int i = 0; i < 20; ++i) {
    EXPECT_LT(byIndex.at(i).end, byIndex.at(i + 20).start) << "pair " << i;
  }
  EXPECT_GT(recording.Peak(), 1) << "distinct destinations ran at once";
  EXPECT_LE(recording.Peak(), 8);
}

// A fixed list that notes every thread that asks it for an item: each
// worker started asks at least once, also one that finds nothing left.
class AskedSource : public FixedWorkSource {
 public:
  using FixedWorkSource::FixedWorkSource;
  std::optional<WorkItem> Take() override {
    askers.insert(std::this_thread::get_id());  // the scheduler calls one at a time
    return FixedWorkSource::Take();
  }
  std::set<std::thread::id> askers;
};

TEST(Scheduler, NeverMoreWorkersThanItemsOrTheLimit) {
  struct Case {
    int items;
    unsigned limit;
    std::size_t most;
  };
  for (const Case c : {Case{3, 8, 3}, Case{30, 4, 4}, Case{1, 16, 1}, Case{0, 4, 0}, Case{12, 13, 12}}) {
    SCOPED_TRACE(std::to_string(c.items) + " items, limit " + std::to_string(c.limit));
    AskedSource source(Items(c.items, [](int i) { return "d" + std::to_string(i); }));
    Recording recording;
    const auto spans = recording.Run(source, c.limit, std::chrono::milliseconds(5));
    EXPECT_EQ(spans.size(), static_cast<std::size_t>(c.items));
    EXPECT_LE(Workers(spans), c.most);
    EXPECT_LE(recording.Peak(), static_cast<int>(c.most));
    // The calling thread always asks; no worker is started for nothing.
    EXPECT_LE(source.askers.size(), std::max<std::size_t>(c.most, 1));
  }
}

TEST(Scheduler, ItemsTheSourceGainsWhileWorkersRunAreTaken) {
  // A list that grows by one item each time one finishes, up to ten.
  class GrowingSource : public WorkSource {
   public:
    std::optional<WorkItem> Take() override {
      std::lock_guard lock(mutex);
      if (next >= length) return std::nullopt;
      const int i = next++;
      return WorkItem{i, "s" + std::to_string(i), "d" + std::to_string(i)};
    }
    std::size_t Waiting() override {
      std::lock_guard lock(mutex);
      return static_cast<std::size_t>(length - next);
    }
    void Grow() {
      std::lock_guard lock(mutex);
      if (length < 10) ++length;
    }
    std::mutex mutex;
    int next = 0, length = 1;
  } source;
  Recording recording;
  recording.onFinished = [&](const WorkItem&) { source.Grow(); };
  EXPECT_EQ(recording.Run(source, 4).size(), 10u);
}

// Cores without a worker are lent to the conversions in flight, and only
// those: a lone picture gets every other core, a full batch none until
// workers run out of items, and nothing stays lent after the run.
TEST(Scheduler, LendsTheCoresNoWorkerHolds) {
  struct Case {
    int items;
    unsigned limit;
    int lentWhileAllRun;  // the count once the first min(items, limit) run together
  };
  for (const Case c : {Case{1, 4, 3}, Case{3, 8, 5}, Case{12, 4, 0}, Case{4, 4, 0}}) {
    SCOPED_TRACE(std::to_string(c.items) + " items, limit " + std::to_string(c.limit));
    const int together = std::min(c.items, static_cast<int>(c.limit));
    std::atomic<int> arrived{0}, overLent{0}, lentTogether{-100};
    Recording recording;
    recording.onStarted = [&](const WorkItem& item) {
      // Never more lent than the cores no conversion holds.
      if (SpareWorkers() > static_cast<int>(c.limit) - recording.Running()) ++overLent;
      if (item.index >= together) return;
      ++arrived;
      const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (arrived < together && std::chrono::steady_clock::now() < giveUp)
        std::this_thread::sleep_for(std::chrono::microseconds(100));
      // The others hold their workers until the first has looked.
      if (item.index == 0) lentTogether = SpareWorkers();
      while (lentTogether == -100 && std::chrono::steady_clock::now() < giveUp)
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    };
    FixedWorkSource source(Items(c.items, [](int i) { return "d" + std::to_string(i); }));
    recording.Run(source, c.limit, std::chrono::milliseconds(2));
    EXPECT_EQ(lentTogether.load(), c.lentWhileAllRun);
    EXPECT_EQ(overLent.load(), 0);
    EXPECT_EQ(SpareWorkers(), 0);
  }
}

}  // namespace
}  // namespace pixmill

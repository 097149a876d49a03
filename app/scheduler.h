// Converting many files at once: one scheduler for the window's batch job
// and pixmill-convert. It takes items from a WorkSource in list order and
// runs them on up to one worker per core, with one rule that keeps the
// outcome of a one-at-a-time run: items with the same destination run one
// after the other in list order, so the later one's output is what stays.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "engine/status.h"

namespace pixmill {

struct WorkItem {
  int index = 0;            // place in the list, from 0
  std::string source;       // path bytes as listed
  std::string destination;  // path bytes of the output
};

// Where a run takes its items, in list order. The scheduler calls it from
// its workers, one call at a time (never two at once), so a source needs no
// lock of its own; a call may block, e.g. to read a window's list.
class WorkSource {
 public:
  virtual ~WorkSource() = default;
  // The next item in list order; nothing when there is none (now). A list
  // that grows during the run may give more items after saying nothing, as
  // long as some worker is still running.
  virtual std::optional<WorkItem> Take() = 0;
  // How many items Take would give now, one after the other (a lower bound
  // will do); decides how many more workers are started.
  virtual std::size_t Waiting() = 0;
};

// A fixed list of items.
class FixedWorkSource : public WorkSource {
 public:
  explicit FixedWorkSource(std::vector<WorkItem> items) : items_(std::move(items)) {}
  std::optional<WorkItem> Take() override;
  std::size_t Waiting() override { return items_.size() - next_; }

 private:
  std::vector<WorkItem> items_;
  std::size_t next_ = 0;
};

// What a run does with each item, all called on the worker that runs it.
// `convert` must be safe to call from several threads at once (the engine
// entry points are); `started` and `finished` are called without any of the
// scheduler's locks held.
struct SchedulerHooks {
  std::function<void(const WorkItem&)> started;  // may be empty
  std::function<ConvertStatus(const WorkItem&)> convert;
  std::function<void(const WorkItem&, ConvertStatus)> finished;  // may be empty
};

// The number of cores, at least 1.
unsigned DefaultWorkerCount();

// Runs every item the source gives and returns when all have ended. The
// calling thread is one of the workers; more are started, up to
// `maxWorkers` at a time (0: DefaultWorkerCount()), only while the source
// has items waiting, so a run never has more workers than items. An item
// whose destination (ASCII case folded, for file systems that ignore case)
// is being written waits for it and then runs on the worker that wrote it;
// its worker meanwhile takes the next item. Cores without a worker (fewer
// items left than workers) are lent to the conversions still running, which
// may split their work over them (engine/spare_workers.h); the run never
// keeps more than `maxWorkers` cores busy, give or take one piece of such
// work when a growing source brings a new item.
void RunScheduled(WorkSource& source, const SchedulerHooks& hooks, unsigned maxWorkers = 0);

}  // namespace pixmill

// Converting many files at once: one scheduler for the window's batch job
// and pixmill-convert. It takes items from a WorkSource in list order and
// runs them on up to one worker per core, with two rules that keep the
// outcome of a one-at-a-time run in list order in which every source is read
// as it was when the run began:
// - items with the same destination write one after the other in list
//   order, so the later one's output is what stays;
// - an item's output never replaces a file that another item has yet to
//   read: its write waits until that item has read its source.
// An output that is the same file as a source of the run, its own or
// another item's, does not replace that source at all unless the run was
// told it may (SourceOutputs).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "engine/existing_output.h"
#include "engine/report.h"
#include "engine/source_read.h"
#include "engine/status.h"

namespace pixmill {

struct WorkItem {
  int index = 0;            // place in the list, from 0
  std::string source;       // path bytes as listed
  std::string destination;  // path bytes of the output
  // The destination is the same file as a source of the run (its own or
  // another item's), which must stay: set by the scheduler before the item
  // starts, under SourceOutputs::Keep.
  bool keepsSource = false;
};

// What a run does with an output that is the same file as one of its
// sources.
enum class SourceOutputs {
  Keep,     // the source stays; the item is marked keepsSource
  Replace,  // the output replaces it once every item that reads it has
};

// The existing-output rule an item converts with: one that keeps a source
// takes a numbered name where `rule` would replace (skip and rename never
// replace anyway).
ExistingOutput ItemRule(const WorkItem& item, ExistingOutput rule);

// After the conversion of an item that kept a source and wrote under a
// numbered name: the report's note that says so, first among its notes.
void NoteKeptSource(const WorkItem& item, ConversionReport& report);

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

// What a run does with each item. `convert` runs on a worker and must be
// safe to call from several threads at once (the engine entry points are);
// `started` and `finished` are called without any of the scheduler's locks
// held, `finished` on the worker or on the thread that published the
// item's output, with the conversion's report (engine/report.h) as that
// thread's own, for it to take. An engine output (engine/target_file.h) is
// published with others, after its conversion: its data on the disk, its
// name given, its folder synced, and only then is its item `finished`, with
// the status and report of that publishing; the worker converts the next
// item meanwhile. A conversion through the engine tells the scheduler when
// it has read its source through the hook `convert` is handed (the
// request's sourceRead) and may wait there for its turn to write; one that does not is taken to read its source
// when it ends. An item that failed for want of a file descriptor while
// other items were running is tried again later, on fewer workers, and only
// its last attempt is `finished`; `started` is called for each attempt.
struct SchedulerHooks {
  std::function<void(const WorkItem&)> started;  // may be empty
  std::function<ConvertStatus(const WorkItem&, SourceReadHook sourceRead)> convert;
  std::function<void(const WorkItem&, ConvertStatus)> finished;  // may be empty
};

// What makes two destinations one file for the scheduler: the path with
// ASCII letters folded, for file systems that ignore case.
std::string DestinationKey(const std::string& destination);

// The number of cores, at least 1.
unsigned DefaultWorkerCount();

// Runs every item the source gives and returns when all have ended. The
// calling thread is one of the workers; more are started, up to
// `maxWorkers` at a time (0: DefaultWorkerCount()), only while the source
// has items waiting, so a run never has more workers than items; a worker
// that waits for its turn to write does not count. Items with the same
// destination (ASCII case folded, for file systems that ignore case) run one
// after the other. Sources and destinations are compared as files (see
// platform::FileIdentity), so every spelling of one file is the same. The
// scheduler takes every item the source has at once, so that it knows the
// sources of the items after the one it starts.
// Cores without a converting worker (fewer items left than workers, or
// workers waiting to write) are lent to the conversions still running,
// which may split their work over them (engine/spare_workers.h).
// Under SourceOutputs::Keep an item whose destination is a source of the
// run is marked keepsSource before it starts, also when the item that reads
// that source comes later in the list; an item already started when such a
// later one is taken keeps the older rule of waiting for the read.
void RunScheduled(WorkSource& source, const SchedulerHooks& hooks, unsigned maxWorkers = 0,
                  SourceOutputs sourceOutputs = SourceOutputs::Keep);

}  // namespace pixmill

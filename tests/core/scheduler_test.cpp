// The scheduler shared by the window's job and pixmill-convert, with a
// converter that only records when each item ran on which thread.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <unistd.h>
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "app/scheduler.h"
#include "engine/file_util.h"
#include "engine/report.h"
#include "engine/source_read.h"
#include "engine/spare_workers.h"
#include "engine/target_file.h"
#include "platform/platform.h"
#include "support/test_support.h"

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
    hooks.convert = [&](const WorkItem& item, SourceReadHook) {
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
  // The first item to start, whichever it is, waits for a second one to run
  // beside it, however late a loaded machine starts the other workers (under
  // Wine one worker may take item 1 and finish the rest before the worker
  // that took item 0 converts at all); a scheduler that runs distinct
  // destinations one at a time lets it go after ten seconds.
  std::atomic<bool> oneStarted{false};
  recording.onStarted = [&](const WorkItem&) {
    if (oneStarted.exchange(true)) return;
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (recording.Running() < 2 && std::chrono::steady_clock::now() < giveUp)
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

// Items on real files with a stand-in conversion: it reads the source's
// bytes, says so (as the engine does once it has loaded a picture), then
// writes "<index>(<what it read>)" through a work file renamed over the
// destination. Sleeps on both sides of the read let items overlap.
struct Step {
  const char* source;
  const char* destination;
};

struct Outcome {
  std::map<int, std::string> read;            // by item
  std::map<std::string, std::string> files;  // the folder's files afterwards
  bool operator==(const Outcome&) const = default;
};

void WriteText(const std::string& path, const std::string& text) {
  test::WriteFile(path, test::Bytes(text.begin(), text.end()));
}

std::string ReadText(const std::string& path) {
  const test::Bytes bytes = test::ReadFile(path);
  return std::string(bytes.begin(), bytes.end());
}

// `initial`: every file's content before the run. The stand-in replaces
// whatever is at its destination, so the runs that use it let outputs
// replace sources.
Outcome RunOnFiles(const std::vector<Step>& steps, const std::map<std::string, std::string>& initial,
                   unsigned workers) {
  test::ScratchDir dir;
  for (const auto& [name, content] : initial) WriteText(dir.File(name), content);
  std::vector<WorkItem> items;
  for (const Step& s : steps)
    items.push_back({static_cast<int>(items.size()), dir.File(s.source), dir.File(s.destination)});
  FixedWorkSource source(items);
  std::mutex mutex;
  Outcome outcome;
  SchedulerHooks hooks;
  hooks.convert = [&](const WorkItem& item, SourceReadHook sourceRead) {
    std::this_thread::sleep_for(std::chrono::microseconds(300 * (item.index % 3)));
    const std::string read = ReadText(item.source);
    sourceRead();
    std::this_thread::sleep_for(std::chrono::microseconds(300));
    const std::string work = item.destination + ".work" + std::to_string(item.index);
    WriteText(work, std::to_string(item.index) + "(" + read + ")");
    platform::ReplaceFile(work, item.destination);  // std::rename cannot replace on Windows
    std::lock_guard lock(mutex);
    outcome.read[item.index] = read;
    return Converted;
  };
  RunScheduled(source, hooks, workers, SourceOutputs::Replace);
  for (const std::string& name : dir.Entries()) outcome.files[name] = ReadText(dir.File(name));
  return outcome;
}

// The one-at-a-time walk in list order with every source read as it was at
// the start: what the scheduler must give. "./" is dropped from names.
Outcome Walk(const std::vector<Step>& steps, const std::map<std::string, std::string>& initial) {
  const auto file = [](std::string name) { return name.rfind("./", 0) == 0 ? name.substr(2) : name; };
  Outcome outcome;
  outcome.files = initial;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const std::string read = initial.at(file(steps[i].source));
    outcome.read[static_cast<int>(i)] = read;
    outcome.files[file(steps[i].destination)] = std::to_string(i) + "(" + read + ")";
  }
  return outcome;
}

std::string Describe(const Outcome& o) {
  std::string text = "read:";
  for (const auto& [i, r] : o.read) text += " " + std::to_string(i) + "=" + r;
  text += "; files:";
  for (const auto& [n, c] : o.files) text += " " + n + "=" + c;
  return text;
}

TEST(Scheduler, NoSourceIsReplacedBeforeItsItemHasReadIt) {
  struct Case {
    const char* name;
    std::vector<Step> steps;
    std::map<std::string, std::string> initial;
  };
  const Case cases[] = {
      // The later item reads the file the earlier one writes, and both write
      // it: the later one's output stays, made from the original.
      {"photo.bmp and photo.Png into photo.Png",
       {{"photo.bmp", "photo.Png"}, {"photo.Png", "photo.Png"}},
       {{"photo.bmp", "B"}, {"photo.Png", "P"}}},
      {"an earlier item replaces a later one's source",
       {{"a.bmp", "b.png"}, {"b.png", "b.jpg"}},
       {{"a.bmp", "A"}, {"b.png", "P"}}},
      {"a later item replaces an earlier one's source",
       {{"b.png", "b.jpg"}, {"a.bmp", "b.png"}},
       {{"a.bmp", "A"}, {"b.png", "P"}}},
      {"a chain, each output the next item's source",
       {{"a", "b"}, {"b", "c"}, {"c", "d"}, {"d", "e"}},
       {{"a", "A"}, {"b", "B"}, {"c", "C"}, {"d", "D"}}},
      {"one file listed twice, written over itself",
       {{"a.png", "a.png"}, {"a.png", "a.png"}},
       {{"a.png", "A"}}},
      {"the source spelled another way than the destination",
       {{"x.bmp", "y.png"}, {"./y.png", "y.jpg"}},
       {{"x.bmp", "X"}, {"y.png", "Y"}}},
      {"unrelated items beside a pair",
       {{"m", "n"}, {"p.bmp", "p.png"}, {"q", "r"}, {"p.png", "p.png"}, {"s", "t"}},
       {{"m", "M"}, {"p.bmp", "B"}, {"p.png", "P"}, {"q", "Q"}, {"s", "S"}}},
  };
  for (const Case& c : cases) {
    const Outcome expected = Walk(c.steps, c.initial);
    for (unsigned workers : {1u, 2u, 8u}) {
      SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(workers) + " workers");
      for (int round = 0; round < 5; ++round) {
        const Outcome got = RunOnFiles(c.steps, c.initial, workers);
        ASSERT_EQ(got, expected) << Describe(got) << "\nwanted " << Describe(expected);
      }
    }
  }
}

// The items whose destination is the same file as a source of the run, its
// own or another item's, whichever comes first in the list: by default the
// scheduler marks them to keep that source, and lets no item wait for them;
// a run that may replace sources marks none.
TEST(Scheduler, AnOutputThatIsASourceOfTheRunIsMarkedToKeepIt) {
  const bool caseBlind = [] {
    test::ScratchDir probe;
    return test::IgnoresCase(probe.Path());
  }();
  struct Case {
    const char* name;
    std::vector<Step> steps;
    std::vector<const char*> files;  // there before the run
    std::set<int> kept;
  };
  const Case cases[] = {
      {"a source converted into its own name", {{"x.Jpg", "x.Jpg"}}, {"x.Jpg"}, {0}},
      {"the same name in another letter case", {{"IMG.jpg", "IMG.Jpg"}}, {"IMG.jpg"},
       caseBlind ? std::set<int>{0} : std::set<int>{}},
      {"photo.bmp and photo.Png into photo.Png",
       {{"photo.bmp", "photo.Png"}, {"photo.Png", "photo.Png"}}, {"photo.bmp", "photo.Png"}, {0, 1}},
      {"an earlier item's output is a later one's source",
       {{"a.bmp", "b.png"}, {"b.png", "b.jpg"}}, {"a.bmp", "b.png"}, {0}},
      {"a later item's output is an earlier one's source",
       {{"b.png", "b.jpg"}, {"a.bmp", "b.png"}}, {"a.bmp", "b.png"}, {1}},
      {"the source spelled another way", {{"x.bmp", "y.png"}, {"./y.png", "y.jpg"}},
       {"x.bmp", "y.png"}, {0}},
      {"a file there before that no item reads", {{"a.bmp", "old.png"}}, {"a.bmp", "old.png"}, {}},
      {"twins into a new name", {{"a.bmp", "n.png"}, {"a.gif", "n.png"}}, {"a.bmp", "a.gif"}, {}},
  };
  for (const Case& c : cases) {
    for (SourceOutputs rule : {SourceOutputs::Keep, SourceOutputs::Replace}) {
      SCOPED_TRACE(std::string(c.name) + (rule == SourceOutputs::Keep ? "" : ", replacing sources"));
      test::ScratchDir dir;
      for (const char* name : c.files) WriteText(dir.File(name), name);
      std::vector<WorkItem> items;
      for (const Step& s : c.steps)
        items.push_back({static_cast<int>(items.size()), dir.File(s.source), dir.File(s.destination)});
      FixedWorkSource source(items);
      std::mutex mutex;
      std::set<int> kept;
      SchedulerHooks hooks;
      hooks.convert = [&](const WorkItem& item, SourceReadHook) {
        std::lock_guard lock(mutex);
        if (item.keepsSource) kept.insert(item.index);
        return Converted;
      };
      RunScheduled(source, hooks, 4, rule);
      EXPECT_EQ(kept, rule == SourceOutputs::Keep ? c.kept : std::set<int>{});
    }
  }
}

// A hard link is the file it links: an output at its name keeps the
// source named the other way.
TEST(Scheduler, AHardLinkOfASourceIsThatSource) {
  test::ScratchDir dir;
  WriteText(dir.File("a.png"), "A");
  WriteText(dir.File("b.bmp"), "B");
  std::error_code error;
  std::filesystem::create_hard_link(dir.File("a.png"), dir.File("a.Bmp"), error);
  ASSERT_FALSE(error) << error.message();
  FixedWorkSource source({{0, dir.File("a.png"), dir.File("x.Bmp")}, {1, dir.File("b.bmp"), dir.File("a.Bmp")}});
  std::set<int> kept;
  SchedulerHooks hooks;
  hooks.convert = [&](const WorkItem& item, SourceReadHook) {
    if (item.keepsSource) kept.insert(item.index);
    return Converted;
  };
  RunScheduled(source, hooks, 1);
  EXPECT_EQ(kept, std::set<int>{1});
}

// A source whose name is a link: the link and the file it leads to are
// both that source.
TEST(Scheduler, ALinkedSourceIsProtectedUnderBothNames) {
  PIXMILL_SKIP_ON_WINDOWS("symbolic links need rights Windows does not give by default");
#ifndef _WIN32
  for (unsigned workers : {1u, 8u}) {
    for (const char* replaced : {"link.png", "target.png"}) {
      SCOPED_TRACE(std::string(replaced) + ", " + std::to_string(workers) + " workers");
      test::ScratchDir dir;
      WriteText(dir.File("target.png"), "T");
      WriteText(dir.File("a.bmp"), "A");
      ASSERT_EQ(::symlink("target.png", dir.File("link.png").c_str()), 0);
      FixedWorkSource source({{0, dir.File("a.bmp"), dir.File(replaced)},
                              {1, dir.File("link.png"), dir.File("out.jpg")}});
      std::string readByLink;
      SchedulerHooks hooks;
      hooks.convert = [&](const WorkItem& item, SourceReadHook sourceRead) {
        const std::string read = ReadText(item.source);
        if (item.index == 1) readByLink = read;
        sourceRead();
        const std::string work = item.destination + ".work";
        WriteText(work, read + "'");
        platform::ReplaceFile(work, item.destination);  // std::rename cannot replace on Windows
        return Converted;
      };
      RunScheduled(source, hooks, workers, SourceOutputs::Replace);
      EXPECT_EQ(readByLink, "T");
    }
  }
#endif
}

// A pool of descriptors smaller than the workers want: a conversion that
// finds the pool empty fails as the engine does on EMFILE.
class DescriptorPool {
 public:
  explicit DescriptorPool(int size) : free_(size) {}
  ConvertStatus Convert(int needed, std::chrono::microseconds hold) {
    BeginReport();
    if ((free_ -= needed) < 0) {
      free_ += needed;
      ReportFailure(FailureCause::TooManyOpenFiles);
      return SourceUnreadable;
    }
    std::this_thread::sleep_for(hold);
    free_ += needed;
    return Converted;
  }

 private:
  std::atomic<int> free_;
};

TEST(Scheduler, RunningOutOfDescriptorsGoesOnWithFewerWorkers) {
  DescriptorPool pool(3);
  FixedWorkSource source(Items(40, [](int i) { return "d" + std::to_string(i); }));
  std::mutex mutex;
  std::map<int, std::vector<ConvertStatus>> finished;
  SchedulerHooks hooks;
  hooks.convert = [&](const WorkItem& item, SourceReadHook) {
    // Item 7 needs more than the whole pool: no worker alone converts it.
    return pool.Convert(item.index == 7 ? 4 : 1, std::chrono::milliseconds(2));
  };
  hooks.finished = [&](const WorkItem& item, ConvertStatus status) {
    std::lock_guard lock(mutex);
    finished[item.index].push_back(status);
  };
  RunScheduled(source, hooks, 8);
  ASSERT_EQ(finished.size(), 40u);
  for (const auto& [index, statuses] : finished) {
    SCOPED_TRACE(index);
    EXPECT_EQ(statuses, std::vector<ConvertStatus>{index == 7 ? SourceUnreadable : Converted});
  }
}

TEST(Scheduler, OtherFailuresAreNotTriedAgain) {
  FixedWorkSource source(Items(12, [](int i) { return "d" + std::to_string(i); }));
  std::atomic<int> calls{0};
  SchedulerHooks hooks;
  hooks.convert = [&](const WorkItem&, SourceReadHook) {
    ++calls;
    BeginReport();
    ReportFailure(FailureCause::NoSpace);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return WriteFailed;
  };
  RunScheduled(source, hooks, 4);
  EXPECT_EQ(calls, 12);
}


// The items of one destination end in list order, hooks included: a front
// end names the item whose output stands from the order of `finished`, so
// the next item with that destination may not finish while the hook of the
// one before it still runs.
TEST(Scheduler, OneDestinationsItemsFinishInListOrder) {
  FixedWorkSource source(Items(6, [](int i) { return i % 2 == 0 ? "out/a" : "out/b"; }));
  std::mutex mutex;
  std::vector<int> finished;
  SchedulerHooks hooks;
  hooks.convert = [](const WorkItem&, SourceReadHook) { return Converted; };
  hooks.finished = [&](const WorkItem& item, ConvertStatus) {
    if (item.index < 2) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::lock_guard lock(mutex);
    finished.push_back(item.index);
  };
  RunScheduled(source, hooks, 4);
  std::vector<int> evens, odds;
  for (int index : finished) (index % 2 == 0 ? evens : odds).push_back(index);
  EXPECT_EQ(evens, (std::vector<int>{0, 2, 4}));
  EXPECT_EQ(odds, (std::vector<int>{1, 3, 5}));
}


// Engine outputs are published after their conversions, in batches: when
// an item is finished its output is under its name, with the status and
// report of the publishing (a name taken under skip: Skipped), and the items
// of one destination still write and finish in list order, on one worker or
// many.
TEST(Scheduler, EngineOutputsAreInPlaceWhenTheirItemsFinish) {
  for (unsigned workers : {1u, 4u}) {
    for (ExistingOutput rule : {ExistingOutput::Replace, ExistingOutput::Skip}) {
      SCOPED_TRACE(std::to_string(workers) + " workers, rule " + std::to_string(static_cast<int>(rule)));
      test::ScratchDir dir;
      // Items 0..29 write their own files, 30..35 take turns on two names.
      std::vector<WorkItem> items;
      for (int i = 0; i < 36; ++i) {
        const std::string name = i < 30 ? "own" + std::to_string(i) : i % 2 ? "odd" : "even";
        items.push_back({i, "s" + std::to_string(i), dir.File(name)});
      }
      FixedWorkSource source(items);
      std::mutex mutex;
      std::map<std::string, std::vector<int>> finishedAt;  // by destination
      std::map<int, std::string> seen;  // what each finished item found at its name
      std::map<int, ConvertStatus> statuses;
      SchedulerHooks hooks;
      hooks.convert = [&](const WorkItem& item, SourceReadHook) {
        BeginReport();
        TargetFile output(item.destination, rule);
        if (!output.Reserve()) return WriteFailed;
        Stream stream = OpenOutputStream(output.WorkPath());
        const std::string text = std::to_string(item.index);
        if (!stream || std::fputs(text.c_str(), stream.get()) < 0 || !FinishStream(stream)) return WriteFailed;
        return output.Commit();
      };
      hooks.finished = [&](const WorkItem& item, ConvertStatus status) {
        const ConversionReport report = TakeReport();
        std::lock_guard lock(mutex);
        finishedAt[item.destination].push_back(item.index);
        seen[item.index] = ReadText(item.destination);
        statuses[item.index] = status;
        EXPECT_EQ(report.cause, FailureCause::None) << item.index;
      };
      RunScheduled(source, hooks, workers);

      ASSERT_EQ(statuses.size(), items.size());
      for (int i = 0; i < 30; ++i) {
        EXPECT_EQ(statuses[i], Converted) << i;
        EXPECT_EQ(seen[i], std::to_string(i)) << i;
      }
      EXPECT_EQ(finishedAt[dir.File("even")], (std::vector<int>{30, 32, 34}));
      EXPECT_EQ(finishedAt[dir.File("odd")], (std::vector<int>{31, 33, 35}));
      for (int i = 30; i < 36; ++i) {
        const bool first = i < 32;
        // Skip: the first of a name writes it, the later ones find it taken.
        EXPECT_EQ(statuses[i], rule == ExistingOutput::Skip && !first ? Skipped : Converted) << i;
        EXPECT_EQ(seen[i], std::to_string(rule == ExistingOutput::Skip && !first ? i % 2 + 30 : i)) << i;
      }
      std::vector<std::string> left = test::ScratchDir::EntriesOf(dir.Path());
      EXPECT_EQ(left.size(), 32u);  // no work file stays
    }
  }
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

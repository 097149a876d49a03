#include "app/scheduler.h"

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <vector>

#include "codecs/codec_threads.h"
#include "engine/image.h"
#include "engine/report.h"
#include "engine/source_read.h"
#include "engine/spare_workers.h"
#include "engine/target_file.h"
#include "platform/platform.h"

namespace pixmill {

std::string DestinationKey(const std::string& destination) {
  std::string key = destination;
  for (char& c : key)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return key;
}

ExistingOutput ItemRule(const WorkItem& item, ExistingOutput rule) {
  return item.keepsSource && rule == ExistingOutput::Replace ? ExistingOutput::Rename : rule;
}

void NoteKeptSource(const WorkItem& item, ConversionReport& report) {
  if (!item.keepsSource || report.writtenAs.empty()) return;
  report.notes.insert(report.notes.begin(), ReportNote{NoteKind::SourceKept, 0});
}

namespace {

// The files an item reads: the one it opens and, for a link, the link
// itself, which a write to the link's name replaces.
std::vector<std::string> SourceFiles(const std::string& source) {
  std::vector<std::string> files;
  if (auto target = platform::FileIdentity(source, /*followLink=*/true)) files.push_back(*target);
  if (auto name = platform::FileIdentity(source, /*followLink=*/false);
      name && (files.empty() || *name != files.front()))
    files.push_back(*name);
  return files;
}

// The order in which items were taken: list order.
using Seq = std::uint64_t;

struct Entry {
  Seq seq = 0;
  WorkItem item;
  std::string destinationKey;
  // The file the output replaces, when one is there: a rename replaces the
  // name, so a link is not followed.
  std::optional<std::string> replacedFile;
  std::vector<std::string> sourceFiles;
  bool sourceRead = false;
  // Behind an earlier item with its destination, and awaited by none: left
  // out of the items looked through for one to start.
  bool parked = false;
};

class ScheduledRun {
 public:
  ScheduledRun(WorkSource& source, const SchedulerHooks& hooks, unsigned maxWorkers,
               SourceOutputs sourceOutputs)
      : source_(source), hooks_(hooks), limit_(maxWorkers), cores_(maxWorkers),
        keepSources_(sourceOutputs == SourceOutputs::Keep) {}

  // Every core the run may use and no converting worker holds is lent to
  // the conversions in flight (engine/spare_workers.h): all but one while
  // the calling thread is the only worker, none while every worker has a
  // picture; all are taken back when the run ends.
  void Run() {
    StartPublisher();
    for (std::size_t finished = ~std::size_t{0};;) {
      {
        std::lock_guard lock(mutex_);
        ++workers_;
        UpdateLending();
      }
      Work();
      JoinSpawnedWorkers();
      std::unique_lock lock(mutex_);
      published_.wait(lock, [&] { return publishing_ == 0; });
      // What the last publishing let start (an item behind one just
      // published, with its destination) gets another round; a round that
      // ended nothing ends the run.
      if (waiting_.empty() || finished_ == finished) break;
      finished = finished_;
    }
    StopPublisher();
    std::lock_guard lock(mutex_);
    LendSpareWorkers(-lent_);
    lent_ = 0;
  }

 private:
  // What the source-read hook of one conversion reaches.
  struct Attempt {
    ScheduledRun* run;
    Seq seq;
    bool read = false;
  };

  void Work(bool spawned = false) {
    const StoreReuseScope reuse;  // one picture's stores serve the next
    std::unique_lock lock(mutex_);
    if (spawned) --starting_;
    for (;;) {
      const std::optional<Seq> seq = TakeStartable();
      if (!seq) {
        // The run's own worker stays while outputs wait to be published:
        // their items' ends may let others start.
        if (spawned || publishing_ == 0) break;
        ++gated_;
        UpdateLending();
        changed_.wait(lock);
        --gated_;
        UpdateLending();
        continue;
      }
      const WorkItem item = unfinished_.at(*seq).item;
      const bool publishLater = publisher_.joinable() && renamer_.joinable();
      lock.unlock();

      if (hooks_.started) hooks_.started(item);
      Attempt attempt{this, *seq};
      ConvertStatus status;
      std::unique_ptr<TargetFile> output;
      {
        std::optional<PublishLaterScope> later;
        if (publishLater) later.emplace();
        BeginReport();  // a check that fails before the engine starts one leaves no stale cause
        status = hooks_.convert(item, SourceReadHook{&ScheduledRun::SourceWasRead, &attempt});
        if (later) output = later->Take();
      }
      ConversionReport report = TakeReport();
      const bool lackedDescriptor =
          status != Converted && LastFailureCause() == FailureCause::TooManyOpenFiles;

      lock.lock();
      if (lackedDescriptor && publishing_ > 0) {
        // The outputs waiting to be published hold descriptors: once they
        // are published the item is tried again, on as many workers.
        TryAgainLater(*seq);
        const std::size_t queued = queued_;
        published_.wait(lock, [&] { return publishedCount_ >= queued; });
        continue;
      }
      if (lackedDescriptor && Busy() > 1) {
        // Other workers hold descriptors now: the item goes back to its
        // place in the list, and the run goes on with one worker fewer,
        // this one; a later attempt on fewer workers may well succeed.
        TryAgainLater(*seq);
        limit_ = Busy() - 1;
        break;
      }
      // Whatever waited for this item to read its source may go on; the
      // next item with its destination waits until `finished` has returned,
      // so one destination's items finish in list order.
      MarkSourceRead(unfinished_.at(*seq));
      if (output && status == Converted) {
        // Ends once the publisher has put it on the disk under its name.
        toPublish_.push_back({*seq, item, std::move(report), std::move(output), status});
        ++publishing_;
        ++queued_;
        publish_.notify_all();
        published_.wait(lock, [&] { return publishing_ < mostUnpublished_; });
      } else {
        lock.unlock();
        output.reset();
        ResumeReport(std::move(report));
        if (hooks_.finished) hooks_.finished(item, status);
        lock.lock();
        Finish(*seq);
      }
      if (Busy() > limit_) break;  // a worker that waited to write came back
    }
    --workers_;
    UpdateLending();
  }

  // Outputs published together: their data goes to the disk at once (the
  // waits for it in parallel, sharing the device's flushes), then they are
  // renamed, then each of their folders is synced once, and
  // only then are their items `finished` (a line saying "Converted" names
  // a file on the disk). Two threads of their own do it, one syncing a batch
  // while the other renames the one before, so workers go on converting
  // meanwhile; what comes while a batch waits for the disk is the next. At
  // most mostUnpublished_ outputs wait, each holding its descriptor (and
  // lock), so a run keeps few open.
  struct Unpublished {
    Seq seq;
    WorkItem item;
    ConversionReport report;
    std::unique_ptr<TargetFile> output;
    ConvertStatus status = Converted;
  };
  // A quarter of the descriptors the process may have, at most 1024.
  static std::size_t MostUnpublished() {
    return std::clamp<std::size_t>(platform::OpenFileLimit() / 4, 8, 1024);
  }

  void StartPublisher() {
    try {
      renamer_ = std::thread([this] { RenameAll(); });
    } catch (const std::system_error&) {
      return;  // no thread for it: each worker publishes its own output
    }
    try {
      publisher_ = std::thread([this] { SyncAll(); });
    } catch (const std::system_error&) {
      StopPublisher();
    }
  }

  void StopPublisher() {
    {
      std::lock_guard lock(mutex_);
      stopPublishing_ = true;
      publish_.notify_all();
    }
    if (publisher_.joinable()) publisher_.join();
    if (renamer_.joinable()) renamer_.join();
  }

  // The first stage: each batch's data on the disk, while the batch before
  // is renamed.
  void SyncAll() {
    std::unique_lock lock(mutex_);
    for (;;) {
      publish_.wait(lock, [&] { return stopPublishing_ || !toPublish_.empty(); });
      if (toPublish_.empty()) return;
      std::vector<Unpublished> batch = std::move(toPublish_);
      toPublish_.clear();
      lock.unlock();
      SyncBatch(batch);
      lock.lock();
      synced_.push_back(std::move(batch));
      publish_.notify_all();
    }
  }

  // The second: renamed, folders synced, items ended, batch after batch.
  void RenameAll() {
    std::unique_lock lock(mutex_);
    for (;;) {
      publish_.wait(lock, [&] { return !synced_.empty() || (stopPublishing_ && publishing_ == 0); });
      if (synced_.empty()) return;
      std::vector<Unpublished> batch = std::move(synced_.front());
      synced_.pop_front();
      lock.unlock();
      PublishBatch(batch);
      lock.lock();
      for (const Unpublished& done : batch) Finish(done.seq);
      publishing_ -= batch.size();
      publishedCount_ += batch.size();
      published_.notify_all();
    }
  }

  // Every output's writes start at once; then each waits for its own (and
  // the flush they share), in parallel.
  void SyncBatch(std::vector<Unpublished>& batch) {
    for (Unpublished& waiting : batch) waiting.output->StartWriteback();
    InParts(batch, [](Unpublished& waiting, std::size_t) { waiting.output->SyncData(); });
  }

  // Runs `step(output, part)` for each of the batch, in parts on threads of
  // their own when the batch is large; returns how many parts.
  template <class Step>
  std::size_t InParts(std::vector<Unpublished>& batch, const Step& step) {
    const std::size_t parts = std::clamp<std::size_t>(batch.size() / kEachPart, 1, std::max(1u, cores_));
    const auto run = [&](std::size_t part) {
      for (std::size_t i = part; i < batch.size(); i += parts) step(batch[i], part);
    };
    std::vector<std::thread> helpers;
    for (std::size_t part = 1; part < parts; ++part) {
      try {
        helpers.emplace_back(run, part);
      } catch (const std::system_error&) {
        run(part);  // no thread: this one does it
      }
    }
    run(0);
    for (std::thread& helper : helpers) helper.join();
    return parts;
  }

  static constexpr std::size_t kEachPart = 16;  // outputs at least, per thread

  // Without the lock; the items' `finished` hooks included.
  void PublishBatch(std::vector<Unpublished>& batch) {
    // The renames in parallel: each one alone (over a replaced file, say) may
    // take longer than the file's conversion took. Each descriptor goes
    // before the folders' syncs.
    std::vector<PublishedFolders> folders(std::min<std::size_t>(batch.size(), std::max(1u, cores_)));
    const std::size_t parts = InParts(batch, [&](Unpublished& waiting, std::size_t part) {
      ResumeReport(std::move(waiting.report));
      waiting.status = waiting.output->Commit();
      waiting.report = TakeReport();
      folders[part].Add(*waiting.output);
      waiting.output.reset();
    });
    for (std::size_t part = 1; part < parts; ++part) folders[0].Add(std::move(folders[part]));
    folders[0].Sync();
    for (Unpublished& done : batch) {
      ResumeReport(std::move(done.report));
      if (hooks_.finished) hooks_.finished(done.item, done.status);
      TakeReport();
    }
  }

  // Called with the lock held whenever the count of converting workers
  // changes.
  void UpdateLending() {
    const int idle = std::max(0, static_cast<int>(cores_) - static_cast<int>(Busy()));
    LendSpareWorkers(idle - lent_);
    lent_ = idle;
  }

  // Workers converting, not counting those waiting for their turn to write.
  unsigned Busy() const { return workers_ - gated_; }

  static void SourceWasRead(void* context) {
    auto* attempt = static_cast<Attempt*>(context);
    if (attempt->read) return;
    attempt->read = true;
    try {
      attempt->run->WaitForTurnToWrite(attempt->seq);
    } catch (...) {
      // No lock to be had: the write goes ahead rather than never.
    }
  }

  // The item has read its source; it now waits until its write replaces
  // nothing another item has yet to read, and until the items before it
  // with its destination have ended.
  void WaitForTurnToWrite(Seq seq) {
    std::unique_lock lock(mutex_);
    MarkSourceRead(unfinished_.at(seq));
    if (MayWrite(seq)) return;
    ++gated_;
    UpdateLending();
    AddWorkers();  // what this one waits for needs a worker
    if (noMoreThreads_ && Busy() == 0 && starting_ == 0) {
      // No thread to be had for the items this one may wait for: writing
      // now is better than waiting for ever.
      --gated_;
      UpdateLending();
      return;
    }
    changed_.wait(lock, [&] { return MayWrite(seq); });
    --gated_;
    UpdateLending();
  }

  // Called with the lock held, as are all below.
  void MarkSourceRead(Entry& entry) {
    if (entry.sourceRead) return;
    entry.sourceRead = true;
    for (const std::string& file : entry.sourceFiles) EraseFrom(unread_, file, entry.seq);
    changed_.notify_all();
    AddWorkers();
  }

  static void EraseFrom(std::unordered_map<std::string, std::set<Seq>>& index, const std::string& key,
                        Seq seq) {
    const auto found = index.find(key);
    if (found == index.end()) return;
    found->second.erase(seq);
    if (found->second.empty()) index.erase(found);
  }

  // Whether any item but `seq` is listed under `key`.
  static bool OthersUnder(const std::unordered_map<std::string, std::set<Seq>>& index,
                          const std::string& key, Seq seq) {
    const auto found = index.find(key);
    if (found == index.end()) return false;
    const std::set<Seq>& items = found->second;
    return items.size() > 1 || (items.size() == 1 && *items.begin() != seq);
  }

  // The item's write may go ahead: it is the first unfinished one with its
  // destination, and no other item has yet to read the file it replaces.
  bool MayWrite(Seq seq) const {
    const Entry& entry = unfinished_.at(seq);
    const auto writers = writers_.find(entry.destinationKey);
    if (writers == writers_.end() || *writers->second.begin() != seq) return false;
    return !entry.replacedFile || !OthersUnder(unread_, *entry.replacedFile, seq);
  }

  // Another item waits for this one to read its source.
  bool Awaited(Seq seq) const {
    const Entry& entry = unfinished_.at(seq);
    if (entry.sourceRead) return false;
    return std::any_of(entry.sourceFiles.begin(), entry.sourceFiles.end(),
                       [&](const std::string& file) { return OthersUnder(replacers_, file, seq); });
  }

  // An item starts when it can run to its end, or when others wait for it
  // to read its source (it then waits for its turn to write): every wait
  // is for an item earlier in list order or for a read, which never waits,
  // so no set of items waits in a circle.
  bool Startable(Seq seq) const { return MayWrite(seq) || Awaited(seq); }

  std::optional<Seq> TakeStartable() {
    TakeFromSource();
    for (auto it = waiting_.begin(); it != waiting_.end(); ++it) {
      if (!Startable(*it)) continue;
      const Seq seq = *it;
      waiting_.erase(it);
      AddWorkers();
      return seq;
    }
    return std::nullopt;
  }

  // Every item the source has now, so that an item is never started before
  // the scheduler knows whether a later one reads the file it replaces.
  void TakeFromSource() {
    while (std::optional<WorkItem> taken = source_.Take()) {
      const Seq seq = nextSeq_++;
      Entry& entry = unfinished_[seq];
      entry.seq = seq;
      entry.destinationKey = DestinationKey(taken->destination);
      entry.replacedFile = platform::FileIdentity(taken->destination, /*followLink=*/false);
      entry.sourceFiles = SourceFiles(taken->source);
      entry.item = std::move(*taken);
      writers_[entry.destinationKey].insert(seq);
      if (entry.replacedFile) replacers_[*entry.replacedFile].insert(seq);
      for (const std::string& file : entry.sourceFiles) unread_[file].insert(seq);
      if (keepSources_) KeepSources(entry);
      entry.parked = *writers_[entry.destinationKey].begin() != seq && !Awaited(seq);
      if (!entry.parked) waiting_.insert(seq);
      // Whoever has yet to read the file this one replaces is awaited now.
      if (entry.replacedFile)
        for (Seq reader : unread_[*entry.replacedFile]) Unpark(unfinished_.at(reader));
    }
  }

  // A new item's sources are kept from its own output and from those of
  // the items not started yet; its own output is kept from every source of
  // the run so far. A kept item replaces nothing, so nothing waits for it.
  void KeepSources(Entry& entry) {
    for (const std::string& file : entry.sourceFiles) {
      runSources_.insert(file);
      const auto writers = replacers_.find(file);
      if (writers == replacers_.end()) continue;
      for (Seq writer : std::vector<Seq>(writers->second.begin(), writers->second.end()))
        if (writer == entry.seq || NotStarted(writer)) KeepSource(unfinished_.at(writer));
    }
    if (entry.replacedFile && runSources_.count(*entry.replacedFile)) KeepSource(entry);
  }

  void KeepSource(Entry& entry) {
    entry.item.keepsSource = true;
    if (!entry.replacedFile) return;
    EraseFrom(replacers_, *entry.replacedFile, entry.seq);
    entry.replacedFile.reset();
  }

  bool NotStarted(Seq seq) const { return unfinished_.at(seq).parked || waiting_.count(seq) != 0; }

  void Unpark(Entry& entry) {
    if (!entry.parked) return;
    entry.parked = false;
    waiting_.insert(entry.seq);
  }

  void Finish(Seq seq) {
    ++finished_;
    Entry& entry = unfinished_.at(seq);
    MarkSourceRead(entry);
    EraseFrom(writers_, entry.destinationKey, seq);
    if (entry.replacedFile) EraseFrom(replacers_, *entry.replacedFile, seq);
    const std::string key = entry.destinationKey;
    unfinished_.erase(seq);
    // The next item with this destination is the first one now.
    if (const auto next = writers_.find(key); next != writers_.end()) {
      Unpark(unfinished_.at(*next->second.begin()));
    }
    changed_.notify_all();
  }

  void TryAgainLater(Seq seq) {
    Entry& entry = unfinished_.at(seq);
    if (entry.sourceRead) {
      // What has not replaced its source yet must wait for it again.
      entry.sourceRead = false;
      for (const std::string& file : entry.sourceFiles) unread_[file].insert(seq);
    }
    waiting_.insert(seq);
  }

  // Starts a worker for every item that could start now and that no worker
  // started before will take, all at once: a chain in which each new worker
  // starts the next would queue every start behind the address-space work
  // (mappings, page faults) of the workers already converting.
  void AddWorkers() {
    std::size_t wanted = source_.Waiting();
    for (Seq seq : waiting_) {
      if (wanted > starting_ + limit_) break;  // enough to fill every place
      if (Startable(seq)) ++wanted;
    }
    for (wanted = wanted > starting_ ? wanted - starting_ : 0; wanted > 0 && Busy() < limit_;
         --wanted) {
      try {
        spawned_.emplace_back([this] { Work(/*spawned=*/true); });
      } catch (const std::system_error&) {
        noMoreThreads_ = true;
        return;  // no more threads to be had: the running workers carry on
      }
      ++workers_;
      ++starting_;
      UpdateLending();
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
      if (worker.joinable()) worker.join();  // one of an earlier round is joined already
    }
  }

  WorkSource& source_;
  const SchedulerHooks& hooks_;
  unsigned limit_;  // at most this many workers busy; lowered when descriptors run out
  const unsigned cores_;  // the cores the run may keep busy, lent when no worker holds them
  int lent_ = 0;          // of those, lent now
  const bool keepSources_;  // no output replaces a source of the run
  std::set<std::string> runSources_;  // the files of every source taken so far
  std::mutex mutex_;
  std::condition_variable changed_;  // an item read its source or ended
  unsigned workers_ = 0;
  unsigned gated_ = 0;        // workers waiting for their turn to write
  std::size_t starting_ = 0;  // workers started that have not yet taken an item
  bool noMoreThreads_ = false;
  Seq nextSeq_ = 0;
  std::map<Seq, Entry> unfinished_;  // a map: entries stay where they are
  std::set<Seq> waiting_;  // taken, not started (again)
  // Unfinished items by destination, by the file their output replaces, and
  // by the files of their source not yet read.
  std::unordered_map<std::string, std::set<Seq>> writers_, replacers_, unread_;
  std::deque<std::thread> spawned_;  // a deque: stable while others are joined
  std::size_t finished_ = 0;  // items ended
  std::thread publisher_, renamer_;  // the two stages of publishing
  std::deque<std::vector<Unpublished>> synced_;  // batches on the disk, to be renamed
  std::condition_variable publish_;    // an output came to be published, or the run ends
  std::condition_variable published_;  // a batch was published
  std::vector<Unpublished> toPublish_;
  std::size_t publishing_ = 0;  // outputs queued or being published
  std::size_t queued_ = 0, publishedCount_ = 0;  // since the run began
  bool stopPublishing_ = false;
  const std::size_t mostUnpublished_ = MostUnpublished();
};

}  // namespace

std::optional<WorkItem> FixedWorkSource::Take() {
  if (next_ >= items_.size()) return std::nullopt;
  return std::move(items_[next_++]);
}

unsigned DefaultWorkerCount() { return std::max(1u, std::thread::hardware_concurrency()); }

void RunScheduled(WorkSource& source, const SchedulerHooks& hooks, unsigned maxWorkers,
                  SourceOutputs sourceOutputs) {
  const unsigned workers = maxWorkers ? maxWorkers : DefaultWorkerCount();
  // Several workers already use the cores: a codec library's own pool per
  // picture would only add threads competing for them.
  SetCodecThreads(workers > 1 ? 1 : 0);
  ScheduledRun(source, hooks, workers, sourceOutputs).Run();
}

}  // namespace pixmill

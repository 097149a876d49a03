// The output of a conversion is written under a hidden temporary name in the
// target's folder and renamed over the target only once it is complete, so
// no failed conversion leaves a truncated file under the target's name and a
// target that existed before stays untouched.
//
// A target whose name is taken is replaced, left alone or written under a
// numbered name, by the rule the TargetFile was made with (ExistingOutput);
// the last two commit with a rename that never replaces, so a file that
// appears at the name while the conversion runs is never lost.
//
// Every step goes by name inside a handle on the target's folder, opened
// when the run starts (OutputFolderHold) or else when the file starts: a
// folder moved, removed or replaced by a link meanwhile makes the file fail
// (FolderReplaced) instead of sending it somewhere else.
//
// A commit puts the work file's data on the disk before its rename, and the
// folder's entries follow once the folder's hold and its files are done, so
// a power loss just after "Converted" leaves the output whole. A batch runner
// publishes many at once instead (PublishLaterScope): their data written
// together and waited for in parallel, their renames, then each of their
// folders once.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "engine/existing_output.h"
#include "engine/file_util.h"
#include "engine/status.h"
#include "platform/platform.h"

namespace pixmill {

// Work files are named prefix + process id + "-" + counter + suffix.
inline constexpr const char* kWorkFilePrefix = ".pixmill-";
inline constexpr const char* kWorkFileSuffix = ".part";

struct HeldFolder;

// A run's handle on one output folder, opened once: while it lives, every
// TargetFile whose target lies directly in `folder` works through it. A
// folder that cannot be held (missing, or a link where none may be) makes
// those targets fail, with its reason.
class OutputFolderHold {
 public:
  // `folder` as the targets name it (with or without its last separator;
  // empty for the current folder). A link there is followed only with
  // `followLink`: the folder a user names may be one, what we create below
  // it never is.
  OutputFolderHold(const std::string& folder, bool followLink);
  // The folder `below` (one level, or several joined by separators) inside
  // `parent`'s, opened level by level from it, never through a link.
  OutputFolderHold(const OutputFolderHold& parent, const std::string& below);
  ~OutputFolderHold();
  OutputFolderHold(const OutputFolderHold&) = delete;
  OutputFolderHold& operator=(const OutputFolderHold&) = delete;

  bool Held() const;

 private:
  std::shared_ptr<HeldFolder> held_;
};

// The highest number a numbered name is tried with (合影_9999.Bmp).
inline constexpr int kLastOutputNumber = 9999;

// `name` with `_number` before its extension (the text from its last point,
// unless that starts the name): 合影.Bmp, 2 → 合影_2.Bmp.
std::string NumberedName(const std::string& name, int number);

// Under Skip, whether something is at `target` already, so the conversion
// can be skipped before anything is decoded. Allocates nothing under the
// other rules and never throws: without memory for the test, false (the
// commit checks again).
bool SkipsExistingOutput(const char* target, ExistingOutput rule);

class TargetFile {
 public:
  TargetFile(std::string target, ExistingOutput rule);
  ~TargetFile();  // removes the work file unless it was committed
  TargetFile(const TargetFile&) = delete;
  TargetFile& operator=(const TargetFile&) = delete;

  // Creates the work file exclusively beside the target and keeps it open
  // (and locked) until the end. False when no such file could be made (for
  // example a missing or read-only folder), or when under Replace the target
  // is one we must not replace (a folder, a read-only file); the report
  // says why.
  bool Reserve();
  const std::string& WorkPath() const { return work_; }
  // Gives the finished work file the target's name: over what is there
  // (Replace), only where nothing is (Skip: Skipped when something is), or
  // under the first free of the name and its numbered names (Rename; the
  // report's writtenAs holds a numbered one). WriteFailed when the folder
  // was replaced, the name no longer holds the file we created, no name was
  // free or the rename failed; the report says why.
  // Under a PublishLaterScope on this thread, hands the finished work file
  // over to the scope and returns Converted; the Commit of what the scope
  // gives says how it ended.
  ConvertStatus Commit();

  // For a batch runner that publishes many outputs together: starts the
  // work file's data on its way to the disk, so that the later SyncData of
  // many such files share their waits.
  void StartWriteback();
  // The work file's data on the disk; once done, Commit does not sync again
  // (on failure it tries again, and says why).
  void SyncData();

 private:
  friend class PublishedFolders;
  TargetFile(TargetFile&& other) noexcept;
  bool TargetReplaceable();
  ConvertStatus CommitWithoutReplacing();
  // The work file's data on the disk before a rename gives it the target's
  // name; else a power loss soon after can leave the name with no data.
  bool SyncWorkFile();
  void Published();

  std::string target_;
  ExistingOutput rule_;
  std::string name_;      // the target's name inside its folder
  std::string workName_;  // the work file's name inside the folder
  std::string work_;      // folder path + workName_
  std::shared_ptr<HeldFolder> folder_;
  platform::NativeFile file_ = platform::kNoFile;
  bool committed_ = false;
  bool synced_ = false;
};

// Installed by a batch runner around a conversion: a TargetFile committed
// on this thread meanwhile is handed over, complete and still open (and
// locked), for the runner to publish with others. Nests: the innermost
// scope takes the file.
class PublishLaterScope {
 public:
  PublishLaterScope();
  ~PublishLaterScope();  // what is still held is removed, as an uncommitted work file is
  PublishLaterScope(const PublishLaterScope&) = delete;
  PublishLaterScope& operator=(const PublishLaterScope&) = delete;

  // The work file handed over since the scope began, if any.
  std::unique_ptr<TargetFile> Take() { return std::move(handed_); }

 private:
  friend class TargetFile;
  PublishLaterScope* previous_;
  std::unique_ptr<TargetFile> handed_;
};

// The folders a batch of committed outputs published names in, each synced
// once when Sync is called (the entries a folder's hold would sync as it
// goes), which may be after the outputs themselves were let go.
class PublishedFolders {
 public:
  // Never throws: without memory for the list, the folder is synced now.
  void Add(const TargetFile& output);
  // Never throws either: without memory, `other`'s are synced now.
  void Add(PublishedFolders&& other);
  void Sync();

 private:
  std::vector<std::shared_ptr<HeldFolder>> folders_;
};

// The stream every writer writes its output through. For the work file of
// a running conversion it is a stream over the descriptor that created the
// file, so whatever is put at that name meanwhile (a link to someone else's
// file) is never written through. Any other path (a writer used on its own)
// is created or emptied without following a link.
Stream OpenOutputStream(const std::string& path);

}  // namespace pixmill

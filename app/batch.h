// One batch for pixmill-convert and the window: the sources a run lists
// (folders with or without their sub-folders), where below the output folder
// each output goes, the sub-folders made for them and the holds on every
// output folder of the run. Below the output folder nothing is made or
// written through a link, for either front end alike.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/target_file.h"

namespace pixmill {

// One source, and where below the output folder its output goes: the
// sub-folder path of the source relative to the folder argument that held
// it ("" for a file named directly or lying in the folder itself).
struct Source {
  std::string path;
  std::string subfolder;
  bool operator==(const Source&) const = default;
};

// Expands folders into their listed files, in name order, with
// `recursive` also the files of their sub-folders (each folder's files
// before its sub-folders; a linked sub-folder is not followed, so a link
// loop cannot recurse). Files are taken as given. Folders that cannot be
// read are reported in `errors`, and so are, folder by folder, the images
// whose paths are too long for the file calls to reach them (the walk
// itself goes by folder handles, so no depth stops it).
std::vector<Source> ExpandInputs(const std::vector<std::string>& inputs, bool recursive,
                                 std::vector<std::string>& errors);

// outputDir joined with a Source's sub-folder.
std::string OutputFolderFor(const std::string& outputDir, const std::string& subfolder);

// Creates the sub-folder levels below outputDir that do not exist yet, each
// inside a handle on the level before, never through a link (a link at
// outputDir itself is followed: the user named it). False, with the
// system's error, when a level cannot be made or is no folder of its own.
bool MakeOutputSubfolder(const std::string& outputDir, const std::string& subfolder);

// The run's holds on its output folders: outputDir itself for the whole
// run (a link there is followed: the user named it), and each sub-folder
// below it (never through a link) from its first file's start to its last
// file's end, so a run over a large tree keeps few descriptors open. A
// folder's entries reach the disk as its hold goes, on the worker that ended
// its last file (outputDir's at the end of the run). Thread-safe.
class FolderHolds {
 public:
  explicit FolderHolds(const std::string& outputDir);
  // `subfolderOf`: the sub-folder ("" for outputDir itself) of each item,
  // by item index.
  FolderHolds(const std::string& outputDir, const std::vector<std::string>& subfolderOf);
  // Item `item` writes into `subfolder`. A list that grows during the run
  // says so for each item as it is taken; saying it again changes nothing
  // unless the sub-folder changed. A sub-folder whose expected items have
  // all ended is let go, and held again for a later one.
  void Expect(int item, const std::string& subfolder);
  void Starting(int item);
  void Ended(int item);

 private:
  struct Held {
    std::size_t left = 0;  // items not ended yet
    std::unique_ptr<OutputFolderHold> hold;
  };
  // The item's sub-folder's entry, or nullptr for outputDir itself.
  Held* HeldFor(int item);

  OutputFolderHold root_;
  std::mutex mutex_;
  std::map<int, std::string> subfolderOf_;  // guarded by mutex_
  std::map<std::string, Held> held_;        // guarded by mutex_
};

// The sub-folder below `scanRoot` (a folder ending in a separator) that
// holds `source`, without its last separator: "2024/夏" for
// scanRoot/2024/夏/a.jpg; "" when the source lies in scanRoot itself, not
// below it, or scanRoot is empty.
std::string MirroredSubfolder(const std::string& source, const std::string& scanRoot);

}  // namespace pixmill

// Small file helpers shared by the engine and the application.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "engine/source_file.h"
#include "engine/stream.h"
#include "platform/platform.h"

namespace pixmill {


// Opens `path` as a binary stream ("rb", ...) with a large buffer of its
// own; empty on failure. Writers open their output with OpenOutputStream
// (engine/target_file.h) instead.
Stream OpenStream(const std::string& path, const char* mode);

// A reader's view of the one buffered stream over the source the loader
// opened, rewound to its start; closing it leaves the stream and the source
// open. Every reader opens its input so, never by the source's name, and a
// file the readers refuse one after the other is read from the disk once.
// Empty (the cause reported) on failure.
Stream OpenStream(const SourceFile& source);

// Takes ownership of an open stream and gives it the large buffer of a
// reader or a writer; empty for nullptr.
Stream AdoptStream(std::FILE* stream, bool forWriting);

// Flushes and closes a stream a writer made. The last buffered bytes reach
// the file only here, so false (a failed flush or close) is a failed write.
// The stream is closed in every case.
bool FinishStream(Stream& stream);

// 1 when a search for the path finds an entry (file or folder), else 0.
int FileExists(const std::string& path);

// 1 when nothing is there or it was deleted; 0 when the deletion failed.
int DeleteIfExists(const std::string& path);

// Seeks to an absolute offset, also past 2 GiB where `long` is 32 bits.
bool SeekTo(std::FILE* stream, std::uint64_t offset);

// 1 when the path, less one trailing separator, is a folder.
int IsDirectory(const std::string& path);

// Length of an open stream; leaves it at offset 0. 0 for no stream or when
// the seek to the end fails.
std::uint64_t FileLength(std::FILE* stream);

// The first name prefix + n + ".tmp" in the temporary folder that is not
// taken, or nothing. n counts up from where the last search in the same
// folder ended (0 at first), wrapping round: a name just freed is found
// again at once, while a pile of leftovers is skipped only once.
std::optional<std::string> MakeTempFileName(const std::string& prefix);

// Creates a new file exclusively (platform::CreateExclusiveFile) and takes
// the lock that marks it live. A file that a sweep took from us between the
// two steps makes the name count as taken, so the caller tries another.
platform::CreateResult CreateLiveFile(const std::string& path, platform::NativeFile& file,
                                      bool ownerOnly);
// The same for `name` inside a held folder.
platform::CreateResult CreateLiveFileIn(const platform::FolderRef& folder, const std::string& name,
                                        platform::NativeFile& file, bool ownerOnly);

}  // namespace pixmill

// Our thin layer over the operating system. The engine and the application
// reach files, memory maps, folders and processes only through this header,
// so that a second implementation (Windows) can sit beside the POSIX one.
#pragma once

#include <cstddef>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "platform/path_text.h"

namespace pixmill::platform {

// ---- Temporary folder ------------------------------------------------------

// POSIX: TMPDIR when it names a directory, else "/tmp". Windows: the
// folder GetTempPathA reports (TMP, TEMP, USERPROFILE, the Windows folder).
// Never ends in a separator unless it is a root ("/", "C:\\").
std::string TempFolder();

// ---- Backing files and mapped blocks ---------------------------------------

#ifdef _WIN32
using NativeFile = void*;  // a HANDLE
inline constexpr NativeFile kNoFile = nullptr;
#else
using NativeFile = int;
inline constexpr NativeFile kNoFile = -1;
#endif

enum class CreateResult { Created, NameTaken, Failed };

// Creates a new file for reading and writing that must not exist yet: never
// follows a symbolic link, never opens an existing file, owner-only access.
// `hidden` asks for the system's hidden marking where it has one (POSIX has
// none beyond a leading dot in the name, which the caller chooses; Windows
// sets the hidden attribute). Other processes keep off a live file by its
// lock (TryLockFile).
CreateResult CreateExclusiveFile(const std::string& path, NativeFile& file,
                                 bool hidden, bool ownerOnly = true);

void CloseFile(NativeFile& file);

// Grows the file to `size` bytes (the new bytes read as zero) and maps the
// whole of it for reading and writing. Returns nullptr on failure.
std::uint8_t* MapWholeFile(NativeFile file, std::size_t size);

// Sets the length of a file mapped whole at `view` (`oldSize` bytes) to
// `newSize`, new bytes reading as zero, and maps the whole of it again,
// moving the view when it must grow and cannot in place. nullptr on failure,
// with the old view unmapped.
std::uint8_t* ResizeMappedFile(NativeFile file, std::uint8_t* view, std::size_t oldSize,
                               std::size_t newSize);

// Schedules the range for writing back without waiting for the disk.
void FlushView(void* address, std::size_t bytes);

void UnmapView(void* address, std::size_t bytes);

// Whether a fresh block of `bytes` could be had right now (within an
// address-space limit, the commit limit): one is taken from the system and
// handed straight back. For libraries that end the process when their own
// allocation fails, asked before they are given a job of that size.
bool MemoryObtainable(std::size_t bytes);

// ---- Files and folders -----------------------------------------------------

struct EntryAttributes {
  bool directory = false;
  bool readOnly = false;
  bool hidden = false;
  // The four marks a folder scan looks at. POSIX has none of them, so they
  // stand for what they mean there: system for an entry that is neither a
  // regular file nor a folder, archive for a regular file. Windows reports
  // the file system's own attributes.
  bool system = false;
  bool archive = false;
  bool link = false;     // reached through a symbolic link (or reparse point)
  bool special = false;  // neither a regular file nor a folder: pipe, socket, device
};

struct DirectoryEntry {
  std::string name;  // the entry's own name, without its folder
  EntryAttributes attributes;
};

// Looks up one path (without following a final symbolic link's absence:
// a dangling link is still found). Empty optional when nothing is there.
std::optional<EntryAttributes> FindEntry(const std::string& path);

// Lists a folder's entries in the file system's own order, without "." and
// "..". Empty optional when the folder cannot be searched.
std::optional<std::vector<DirectoryEntry>> ListDirectory(const std::string& folder);

bool RemoveFile(const std::string& path);

// What stands at a source's path, as OpenSourceFile found it.
enum class SourceKind {
  File,          // a regular file, now open
  Missing,       // nothing is there
  DanglingLink,  // a symbolic link whose target is missing (or a loop of links)
  Folder,
  Special,       // a pipe, socket or device
  Failed,        // could not be opened (LastErrorNumber says why)
};

// Opens the regular file at `path` for reading, once, for every reader of a
// conversion: the open never waits (a pipe swapped in after a look would
// wait for a writer forever; POSIX opens without blocking and clears that
// afterwards), the open handle itself is checked, and a device named
// directly is never opened at all. `file` is kNoFile unless File.
SourceKind OpenSourceFile(const std::string& path, NativeFile& file);

// A binary read stream over a second handle to `file`, at its start. Closing
// the stream leaves `file` open. nullptr on failure.
std::FILE* OpenReadStreamOnFile(NativeFile file);

// Opens a binary stream for writing, creating the file or emptying it ("wb"),
// never through a symbolic link, and without truncating a file that is
// already empty (a truncation to zero makes some file systems, ext4's
// replace-by-truncate rule, push the whole file to disk when it is closed).
std::FILE* OpenWriteStream(const std::string& path);

// The same for a file this process already has open: a binary write stream
// over a second handle to `file`, emptied and at its start. Closing the
// stream leaves `file` open. nullptr on failure.
std::FILE* OpenWriteStreamOnFile(NativeFile file);

// ---- Live files ------------------------------------------------------------

// Tries to take the advisory lock that marks an open file as in use. It is
// held until `file` (and every handle made from it) is closed. False when
// another open handle, in this process or another, holds it.
bool TryLockFile(NativeFile file);

// True when `path` names the very file `file` has open; a symbolic link at
// `path` is not followed (and so never matches).
bool IsSameFile(NativeFile file, const std::string& path);

// The file system's own name of the file at `path` (device and file number),
// equal for every path that reaches the same file: other letter case where
// the file system ignores it, "./a" beside "a", a hard link. With
// `followLink` a final symbolic link stands for its target. Empty when
// nothing is there.
std::optional<std::string> FileIdentity(const std::string& path, bool followLink);

// Removes the file that `file` has open at `path` and closes `file`, in the
// order that keeps its lock until the name is gone, so no sweep and no new
// owner can come in between.
void RemoveAndClose(NativeFile& file, const std::string& path);

// Removes the regular file at `path` when it belongs to the user the process
// runs as and no open handle holds its lock (TryLockFile). A symbolic link
// there is left alone, never followed. True when the file was removed.
bool RemoveIfUnheld(const std::string& path);

// 64-bit positioning of a stream (fseeko/ftello, _fseeki64/_ftelli64).
bool SeekStream(std::FILE* stream, std::uint64_t offset);
// Seeks to the end and gives the position there; nothing on failure.
std::optional<std::uint64_t> StreamLength(std::FILE* stream);
// The size of the regular file a read stream is on, asked of the file
// rather than found by a seek (which drops what the stream has buffered);
// nothing for any other kind of file or on failure.
std::optional<std::uint64_t> RegularFileSize(std::FILE* stream);

// Gives the open `file` the access rights of the regular file at `existing`
// (a link there is not followed). True when they were given or nothing of
// the kind is there.
bool CopyAccessRights(NativeFile file, const std::string& existing);

// Renames `from` over `to`, replacing it in one step. `from` loses the hidden
// marking it was created with. Windows: the move is on the disk when it
// returns (write-through), so the folder needs no SyncFolder after it.
bool ReplaceFile(const std::string& from, const std::string& to);

// ---- Durability ------------------------------------------------------------

// A rename publishes a file under its real name; without these, a power loss
// soon after can leave the name on the disk and the data not (an empty file
// in place of the output). A file's data goes to the disk before the rename
// that publishes it, its folder's entries after the last rename there.

// Waits until the data of `file`, and what is needed to read it back (its
// length), is on the disk (fdatasync; Windows: FlushFileBuffers). Every
// handle of the file counts, so a stream over a second one must be closed
// or flushed first.
bool SyncFileData(NativeFile file);
// SyncFileData for a write stream, after flushing its buffer.
bool SyncStream(std::FILE* stream);

// Starts writing the file's data to the disk without waiting (Linux:
// sync_file_range), so that the SyncFileData of many files finished together
// finds most of it written: their writes go to the disk at once, and each
// sync waits for little more than the flush the others share. Does nothing
// where there is no such call.
void StartWriteback(NativeFile file);

// How many files the process may have open at once (POSIX: the soft
// RLIMIT_NOFILE; Windows: a count no run comes near).
std::size_t OpenFileLimit();

// ---- Output folders held by a handle ---------------------------------------

// A folder that files are created, checked, renamed and removed in by their
// names, through a handle opened once, never through the folder's path again
// (POSIX: the *at calls on a descriptor). On Windows the handle, held
// without delete sharing, keeps the folder from being moved or removed
// while it is open, and the steps go by `path` + name. `path` is the
// folder's path as given, ending in a separator, or empty for the current
// folder; handle kNoFile means the folder could not be held.
struct FolderRef {
  NativeFile handle = kNoFile;
  std::string path;
};

// Opens a handle on the folder at `path` (empty: the current folder). With
// `followLink` false a symbolic link or junction there is refused; links
// in the path's earlier levels are followed either way. kNoFile on failure
// (LastErrorNumber says why).
NativeFile OpenFolder(const std::string& path, bool followLink);

// Opens the folder `name` inside `parent`, never through a symbolic link or
// junction. kNoFile on failure.
NativeFile OpenSubfolder(const FolderRef& parent, const std::string& name);

// True while `folder.path` still leads to the folder the handle holds: false
// once it was renamed, removed or replaced, by a link to another folder too.
bool IsSameFolder(const FolderRef& folder);

// CreateExclusiveFile for `name` inside `folder`.
CreateResult CreateExclusiveFileIn(const FolderRef& folder, const std::string& name, NativeFile& file,
                                   bool hidden, bool ownerOnly);
// IsSameFile for `name` inside `folder`.
bool IsSameFileIn(const FolderRef& folder, const std::string& name, NativeFile file);
// RemoveAndClose for `name` inside `folder`.
void RemoveAndCloseIn(const FolderRef& folder, const std::string& name, NativeFile& file);
// CopyAccessRights from `existing` inside `folder`.
bool CopyAccessRightsIn(NativeFile file, const FolderRef& folder, const std::string& existing);
// ReplaceFile of `from` over `to`, both inside `folder`.
bool ReplaceFileIn(const FolderRef& folder, const std::string& from, const std::string& to);
// Renames `from` to `to`, both inside `folder`, only while nothing is at
// `to`, in one step: a file that appears at `to` at any moment before is
// never replaced (NameTaken, and `from` stays where it was). `from` loses
// the hidden marking it was created with. Windows: written through, as
// ReplaceFile.
enum class MoveResult { Moved, NameTaken, Failed };
MoveResult MoveFileNoReplaceIn(const FolderRef& folder, const std::string& from, const std::string& to);

// Waits until the folder's entries (names created, renamed or removed in
// it) are on the disk. POSIX: fsync of the folder, which needs the right to
// list it (false without). Windows: nothing to do, every move is written
// through (ReplaceFile, MoveFileNoReplaceIn).
bool SyncFolder(const FolderRef& folder);
// SyncFolder for the folder at `path` (empty: the current folder).
bool SyncFolderAt(const std::string& path);

// What stands at a name where an output is to go.
enum class TargetKind {
  Nothing,
  File,          // replaceable: a regular file we may write, or a link (replaced itself)
  ReadOnlyFile,  // POSIX: no write bit for its owner; Windows: the read-only attribute
  Folder,
};
TargetKind InspectTargetIn(const FolderRef& folder, const std::string& name);

// Lists the folder `folder` holds (its handle, not its path: POSIX reads
// it through the descriptor, so a folder of any depth can be listed), in the
// file system's own order, without "." and "..". Windows lists by
// `folder.path` while the handle still holds that folder. Empty optional
// when the folder cannot be listed.
std::optional<std::vector<DirectoryEntry>> ListFolderIn(const FolderRef& folder);

// Creates the folder `name` inside `parent`: POSIX by the handle (mkdirat),
// Windows by `parent.path` + name while the handle still holds that folder.
// NameTaken when something is there already, a link included (whether it
// may be used is for OpenSubfolder to say).
CreateResult MakeSubfolderIn(const FolderRef& parent, const std::string& name);

// Creates one folder level. True when it was created.
bool MakeDirectory(const std::string& path);

// The longest path, in bytes, that the file calls take (POSIX: PATH_MAX less
// its terminating NUL; Windows: MAX_PATH less it, for the code-page calls).
#ifdef _WIN32
inline constexpr std::size_t kLongestPath = 259;
#else
inline constexpr std::size_t kLongestPath = PATH_MAX - 1;
#endif

// The folder that holds the running program, without a trailing separator.
std::string ProgramDirectory();

// `path` with the short (8.3) names of its existing part spelled out, as
// GetTempPathA may give C:\Users\ZHANGS~1\... where the program's own path
// is long; unchanged where that fails, and on POSIX.
std::string LongPathName(const std::string& path);

unsigned long ProcessId();

// True when the stream is a terminal that shows a line redrawn in place
// (carriage return and erase-line escapes).
bool IsTerminal(std::FILE* stream);

// Keeps the program's own standard error apart from the libraries': from
// here on, what a library prints there by itself (a decoder's traces of a
// damaged file, with no hook to turn them off) goes nowhere, while the
// returned stream, and the sanitizers' reports, reach the standard error the
// program was started with. Gives `stderr` itself where there is no need
// (Windows, whose libraries are built without such traces) or no way.
std::FILE* SetLibraryOutputAside();

// ---- Code page -------------------------------------------------------------

// (The code page itself and the character rules of paths: path_text.h.)
// Every path is a text in the process's code page. Literals that become
// paths are written in UTF-8 in the sources and pass through here. On
// Windows the programs' texts are UTF-8 whatever the ANSI code page (each
// system call converts to UTF-16, win32_text.h), so a literal is returned as
// it is; POSIX file names are the locale's bytes, the UTF-8 bytes themselves
// under a UTF-8 locale.
std::string FromUtf8(const std::string& utf8);

// A text an older version wrote in the system's ANSI code page (GBK under
// code page 936) as our texts are: Windows converts it to UTF-8, POSIX
// returns it as it is (its texts were and are the locale's).
std::string FromSystemCodePage(const std::string& text);

// std::fopen of `path` (on Windows through its UTF-16 name, so any name and
// a long path open).
std::FILE* OpenFileStream(const std::string& path, const char* mode);

// The process's current folder; empty when it cannot be read.
std::string CurrentFolder();

// The value of the environment variable `name` in the texts of our paths;
// empty when it is not set.
std::string EnvironmentText(const char* name);

// The system's words for the error of the last call that failed.
std::string LastErrorText();
// The error of the last call that failed as a C error number (errno;
// Windows: the system error mapped onto its errno counterpart, EIO for one
// without any).
int LastErrorNumber();

// Makes sure the standard input, output and error are open, so no file the
// process opens later takes their place; one that was closed stays unusable
// (writing to it fails).
void KeepStandardStreamsOpen();

// ---- Ending on a request ---------------------------------------------------

// Arranges that a request to end the process (POSIX: SIGINT, SIGTERM,
// SIGHUP, SIGQUIT) runs `cleanup` on a thread of its own, where it may take
// locks, and then ends the process as that request ends it by default. A
// write to a broken pipe, or one past the file-size limit (SIGXFSZ), fails
// instead of ending the process (EPIPE, EFBIG). Windows: a crash ends the
// process without the system's error box or debugger report. Call before
// any thread starts: the threads started later inherit the arrangement.
void WatchEndRequests(void (*cleanup)());

// Ends the process as an unhandled write to a broken pipe does by default.
[[noreturn]] void EndAsBrokenPipe();

// ---- Processes -------------------------------------------------------------

// Starts the system's file browser on `folder`, passing the folder as one
// argument and running no shell (xdg-open; Windows: explorer.exe, waiting at
// most a second for it to be ready for input). Does not wait for it to end.
// True when started.
bool OpenInFileBrowser(const std::string& folder);

#ifdef _WIN32
// The command line OpenInFileBrowser runs: explorer.exe and the folder as one
// quoted argument, its backslashes before the closing quote doubled so the
// quote stays a quote (a trail byte 0x5C is no backslash).
std::string FileBrowserCommandLine(const std::string& folder);
#endif

}  // namespace pixmill::platform

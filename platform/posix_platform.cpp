// POSIX implementation of the platform layer.
#include "platform/platform.h"
#include "platform/system_code_page.h"

#include <dirent.h>
#include <fcntl.h>
#include <langinfo.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <cctype>
#include <limits>
#include <memory>
#include <thread>

extern char** environ;

namespace pixmill::platform {

namespace {

constexpr std::size_t kPopulateLimit = std::size_t{512} << 20;
// 2 MiB: one large folio, and a hold short enough not to stall others.
constexpr std::size_t kPopulateStep = std::size_t{2} << 20;

bool IsDirectoryPath(const char* path) {
  struct stat st {};
  return path && *path && stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

EntryAttributes AttributesOf(const struct stat& st, const std::string& name, bool readOnly) {
  EntryAttributes a;
  a.directory = S_ISDIR(st.st_mode);
  a.archive = S_ISREG(st.st_mode);
  a.system = !a.directory && !a.archive;
  a.special = a.system;
  a.hidden = !name.empty() && name[0] == '.';
  a.readOnly = readOnly;
  return a;
}

EntryAttributes AttributesOf(const struct stat& st, const std::string& name, const std::string& path) {
  const bool readOnly = ::access(path.c_str(), W_OK) != 0 && errno == EACCES;
  return AttributesOf(st, name, readOnly);
}

// The entry's own name: "a/b/" names b.
std::string EntryName(const std::string& path) { return BaseName(WithoutTrailingSeparators(path)); }

}  // namespace

std::string TempFolder() {
  const char* dir = std::getenv("TMPDIR");
  return WithoutTrailingSeparators(IsDirectoryPath(dir) ? dir : "/tmp");
}

CreateResult CreateExclusiveFile(const std::string& path, NativeFile& file,
                                 bool /*hidden*/, bool ownerOnly) {
  file = kNoFile;
  const mode_t mode = ownerOnly ? 0600 : 0666;
  const int fd = ::open(path.c_str(),
                        O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd >= 0) {
    file = fd;
    return CreateResult::Created;
  }
  return errno == EEXIST ? CreateResult::NameTaken : CreateResult::Failed;
}

void CloseFile(NativeFile& file) {
  if (file != kNoFile) ::close(file);
  file = kNoFile;
}

namespace {

bool FitsFileOffset(std::size_t size) {
  return static_cast<unsigned long long>(size) <=
         static_cast<unsigned long long>(std::numeric_limits<off_t>::max());
}

// Every page of a store is written, so faulting them in with one call is far
// cheaper than one fault per page. Very large stores are left to fault on
// demand, so memory is not taken all at once for a picture that may fail
// after a few rows. Large folios (where the file system has them) make the
// populating, the unmapping and the unlinking several times cheaper than with
// single pages; where the kernel offers neither, the pages simply fault one
// at a time.
void PrepareForWriting(std::uint8_t* start, std::size_t bytes) {
#ifdef MADV_HUGEPAGE
  ::madvise(start, bytes, MADV_HUGEPAGE);
#endif
#ifdef MADV_POPULATE_WRITE
  if (bytes > kPopulateLimit) return;
  // In steps: populating holds the process's address-space lock, and one
  // long hold stalls every other thread's mmap, munmap and thread start
  // (and, queued behind those, every page fault) for its whole length.
  for (std::size_t done = 0; done < bytes; done += kPopulateStep)
    ::madvise(start + done, std::min(kPopulateStep, bytes - done), MADV_POPULATE_WRITE);
#endif
}

std::size_t PageFloor(std::size_t bytes) {
  const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  return bytes & ~(page - 1);
}

}  // namespace

std::uint8_t* MapWholeFile(NativeFile file, std::size_t size) {
  if (file == kNoFile || size == 0 || !FitsFileOffset(size)) return nullptr;
  // posix_fallocate reserves the blocks, so a full disk fails here rather
  // than as a SIGBUS on first touch of the mapping.
  if (const int rc = posix_fallocate(file, 0, static_cast<off_t>(size)); rc != 0) {
    errno = rc;
    return nullptr;
  }
  void* view = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, file, 0);
  if (view == MAP_FAILED) return nullptr;
  PrepareForWriting(static_cast<std::uint8_t*>(view), size);
  return static_cast<std::uint8_t*>(view);
}

std::uint8_t* ResizeMappedFile(NativeFile file, std::uint8_t* view, std::size_t oldSize,
                               std::size_t newSize) {
  if (file == kNoFile || !view || oldSize == 0) return nullptr;
  if (newSize == oldSize) return view;
  const bool grows = newSize > oldSize;
  const bool resized =
      newSize != 0 && FitsFileOffset(newSize) &&
      (grows ? posix_fallocate(file, 0, static_cast<off_t>(newSize)) == 0
             : ::ftruncate(file, static_cast<off_t>(newSize)) == 0);
  void* moved = resized ? ::mremap(view, oldSize, newSize, MREMAP_MAYMOVE) : MAP_FAILED;
  if (moved == MAP_FAILED) {
    ::munmap(view, oldSize);
    return nullptr;
  }
  auto* bytes = static_cast<std::uint8_t*>(moved);
  // Only the pages that were not mapped before need faulting in.
  if (grows) {
    const std::size_t from = PageFloor(oldSize);
    PrepareForWriting(bytes + from, newSize - from);
  }
  return bytes;
}

void FlushView(void* address, std::size_t bytes) {
  if (!address || bytes == 0) return;
  // msync needs a page-aligned start.
  const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  const auto start = reinterpret_cast<std::uintptr_t>(address) & ~(page - 1);
  const auto end = reinterpret_cast<std::uintptr_t>(address) + bytes;
  ::msync(reinterpret_cast<void*>(start), end - start, MS_ASYNC);
}

void UnmapView(void* address, std::size_t bytes) {
  if (address && bytes) ::munmap(address, bytes);
}

bool MemoryObtainable(std::size_t bytes) {
  if (bytes == 0) return true;
  // Mapped as malloc maps a large block: counted against RLIMIT_AS and the
  // overcommit rule alike, and never touched.
  void* block = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (block == MAP_FAILED) return false;
  ::munmap(block, bytes);
  return true;
}

std::optional<EntryAttributes> FindEntry(const std::string& path) {
  if (path.empty()) return std::nullopt;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 && ::lstat(path.c_str(), &st) != 0)
    return std::nullopt;
  return AttributesOf(st, EntryName(path), path);
}

std::optional<std::vector<DirectoryEntry>> ListDirectory(const std::string& folder) {
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), ::closedir);
  if (!dir) return std::nullopt;
  const std::string prefix = WithTrailingSeparatorByte(folder);
  std::vector<DirectoryEntry> entries;
  while (const dirent* d = ::readdir(dir.get())) {
    const std::string name = d->d_name;
    if (name == "." || name == "..") continue;
    const std::string path = prefix + name;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 && ::lstat(path.c_str(), &st) != 0) continue;
    EntryAttributes attributes = AttributesOf(st, name, path);
    struct stat own {};
    attributes.link = d->d_type == DT_LNK ||
                      (d->d_type == DT_UNKNOWN && ::lstat(path.c_str(), &own) == 0 && S_ISLNK(own.st_mode));
    entries.push_back({name, attributes});
  }
  return entries;
}

bool RemoveFile(const std::string& path) { return ::unlink(path.c_str()) == 0; }

bool SeekStream(std::FILE* stream, std::uint64_t offset) {
  if (offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) return false;
  return ::fseeko(stream, static_cast<off_t>(offset), SEEK_SET) == 0;
}

std::optional<std::uint64_t> StreamLength(std::FILE* stream) {
  if (::fseeko(stream, 0, SEEK_END) != 0) return std::nullopt;
  const off_t end = ::ftello(stream);
  if (end < 0) return std::nullopt;
  return static_cast<std::uint64_t>(end);
}

std::optional<std::uint64_t> RegularFileSize(std::FILE* stream) {
  struct stat st {};
  if (::fstat(::fileno(stream), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return static_cast<std::uint64_t>(st.st_size);
}

namespace {

// Empties a regular file that is not empty yet, rewinds, and wraps the
// descriptor in a stream; the descriptor is closed on failure.
std::FILE* EmptiedStream(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || (S_ISREG(st.st_mode) && st.st_size != 0 && ::ftruncate(fd, 0) != 0) ||
      (S_ISREG(st.st_mode) && ::lseek(fd, 0, SEEK_SET) != 0)) {
    ::close(fd);
    return nullptr;
  }
  std::FILE* f = ::fdopen(fd, "wb");
  if (!f) ::close(fd);
  return f;
}

}  // namespace

SourceKind OpenSourceFile(const std::string& path, NativeFile& file) {
  file = kNoFile;
  struct stat st {};
  // Opening a device can act on it (a tape rewinds, a terminal becomes ours).
  if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
    return S_ISDIR(st.st_mode) ? SourceKind::Folder : SourceKind::Special;
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    const int error = errno;
    struct stat own {};
    const bool link = ::lstat(path.c_str(), &own) == 0 && S_ISLNK(own.st_mode);
    if (link && (error == ENOENT || error == ELOOP)) return SourceKind::DanglingLink;
    if (error == ENOENT || error == ENOTDIR) return SourceKind::Missing;
    errno = error;
    return SourceKind::Failed;
  }
  // What the name led to a moment ago may have been swapped since: the open
  // file itself decides.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    const bool folder = S_ISDIR(st.st_mode);
    ::close(fd);
    return folder ? SourceKind::Folder : SourceKind::Special;
  }
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    const int error = errno;
    ::close(fd);
    errno = error;
    return SourceKind::Failed;
  }
  file = fd;
  return SourceKind::File;
}

std::FILE* OpenReadStreamOnFile(NativeFile file) {
  if (file == kNoFile) return nullptr;
  const int fd = ::fcntl(file, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return nullptr;
  // The copy shares the position with `file` and with the streams before it.
  std::FILE* f = ::lseek(fd, 0, SEEK_SET) == 0 ? ::fdopen(fd, "rb") : nullptr;
  if (!f) {
    const int error = errno;
    ::close(fd);
    errno = error;
  }
  return f;
}

std::FILE* OpenWriteStream(const std::string& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666);
  return fd < 0 ? nullptr : EmptiedStream(fd);
}

std::FILE* OpenWriteStreamOnFile(NativeFile file) {
  if (file == kNoFile) return nullptr;
  const int fd = ::fcntl(file, F_DUPFD_CLOEXEC, 0);
  return fd < 0 ? nullptr : EmptiedStream(fd);
}

bool TryLockFile(NativeFile file) {
  // flock, not fcntl: its lock belongs to the open file, so it conflicts
  // with a second open of the same file in this very process too, and
  // closing some other descriptor of the file does not drop it.
  if (file == kNoFile) return false;
  int rc;
  while ((rc = ::flock(file, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
  }
  return rc == 0;
}

bool IsSameFile(NativeFile file, const std::string& path) {
  struct stat open {}, named {};
  return file != kNoFile && ::fstat(file, &open) == 0 && ::lstat(path.c_str(), &named) == 0 &&
         open.st_dev == named.st_dev && open.st_ino == named.st_ino;
}

std::optional<std::string> FileIdentity(const std::string& path, bool followLink) {
  struct stat st {};
  if ((followLink ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st)) != 0) return std::nullopt;
  return std::to_string(st.st_dev) + ':' + std::to_string(st.st_ino);
}

void RemoveAndClose(NativeFile& file, const std::string& path) {
  ::unlink(path.c_str());
  CloseFile(file);
}

bool RemoveIfUnheld(const std::string& path) {
  struct stat named {};
  if (::lstat(path.c_str(), &named) != 0 || !S_ISREG(named.st_mode) || named.st_uid != ::geteuid())
    return false;
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  // The name is checked again once the lock is ours: a live owner locks its
  // file right after creating it and then makes sure the name is still its
  // own, so between the two of us exactly one wins.
  const bool removable = IsSameFile(fd, path) && TryLockFile(fd) && IsSameFile(fd, path) &&
                         ::unlink(path.c_str()) == 0;
  ::close(fd);
  return removable;
}

bool CopyAccessRights(NativeFile file, const std::string& existing) {
  struct stat st {};
  if (::lstat(existing.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return true;
  // The permission bits only: a replaced set-user-ID program does not make
  // our picture one.
  return ::fchmod(file, st.st_mode & 0777) == 0;
}

bool ReplaceFile(const std::string& from, const std::string& to) {
  return ::rename(from.c_str(), to.c_str()) == 0;
}

// ---- Durability ------------------------------------------------------------

bool SyncFileData(NativeFile file) {
  if (file == kNoFile) return false;
  int rc;
  while ((rc = ::fdatasync(file)) != 0 && errno == EINTR) {
  }
  return rc == 0;
}

bool SyncStream(std::FILE* stream) {
  return stream && std::fflush(stream) == 0 && SyncFileData(::fileno(stream));
}

std::size_t OpenFileLimit() {
  struct rlimit limit {};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
    return std::numeric_limits<std::size_t>::max();
  return static_cast<std::size_t>(limit.rlim_cur);
}

void StartWriteback(NativeFile file) {
#ifdef __linux__
  while (::sync_file_range(file, 0, 0, SYNC_FILE_RANGE_WRITE) != 0 && errno == EINTR) {
  }
#else
  (void)file;
#endif
}

// ---- Output folders held by a handle ---------------------------------------

namespace {

// O_PATH: a folder we may write but not list (mode 0333) can still be held.
#ifdef O_PATH
constexpr int kFolderOpen = O_PATH | O_DIRECTORY | O_CLOEXEC;
#else
constexpr int kFolderOpen = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
#endif

int DirectoryOf(const FolderRef& folder) {
  return folder.handle == kNoFile ? AT_FDCWD : folder.handle;
}

}  // namespace

NativeFile OpenFolder(const std::string& path, bool followLink) {
  const int fd = ::open(path.empty() ? "." : path.c_str(), kFolderOpen | (followLink ? 0 : O_NOFOLLOW));
  return fd < 0 ? kNoFile : fd;
}

NativeFile OpenSubfolder(const FolderRef& parent, const std::string& name) {
  if (parent.handle == kNoFile) return kNoFile;
  const int fd = ::openat(parent.handle, name.c_str(), kFolderOpen | O_NOFOLLOW);
  return fd < 0 ? kNoFile : fd;
}

bool IsSameFolder(const FolderRef& folder) {
  struct stat held {}, named {};
  return folder.handle != kNoFile && ::fstat(folder.handle, &held) == 0 &&
         ::stat(folder.path.empty() ? "." : folder.path.c_str(), &named) == 0 &&
         held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

CreateResult CreateExclusiveFileIn(const FolderRef& folder, const std::string& name, NativeFile& file,
                                   bool /*hidden*/, bool ownerOnly) {
  file = kNoFile;
  const int fd = ::openat(DirectoryOf(folder), name.c_str(),
                          O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, ownerOnly ? 0600 : 0666);
  if (fd >= 0) {
    file = fd;
    return CreateResult::Created;
  }
  return errno == EEXIST ? CreateResult::NameTaken : CreateResult::Failed;
}

bool IsSameFileIn(const FolderRef& folder, const std::string& name, NativeFile file) {
  struct stat open {}, named {};
  return file != kNoFile && ::fstat(file, &open) == 0 &&
         ::fstatat(DirectoryOf(folder), name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
         open.st_dev == named.st_dev && open.st_ino == named.st_ino;
}

void RemoveAndCloseIn(const FolderRef& folder, const std::string& name, NativeFile& file) {
  ::unlinkat(DirectoryOf(folder), name.c_str(), 0);
  CloseFile(file);
}

bool CopyAccessRightsIn(NativeFile file, const FolderRef& folder, const std::string& existing) {
  struct stat st {};
  if (::fstatat(DirectoryOf(folder), existing.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
      !S_ISREG(st.st_mode))
    return true;
  return ::fchmod(file, st.st_mode & 0777) == 0;
}

bool ReplaceFileIn(const FolderRef& folder, const std::string& from, const std::string& to) {
  return ::renameat(DirectoryOf(folder), from.c_str(), DirectoryOf(folder), to.c_str()) == 0;
}

MoveResult MoveFileNoReplaceIn(const FolderRef& folder, const std::string& from, const std::string& to) {
  const int dir = DirectoryOf(folder);
  if (::renameat2(dir, from.c_str(), dir, to.c_str(), RENAME_NOREPLACE) == 0) return MoveResult::Moved;
  if (errno == EEXIST) return MoveResult::NameTaken;
  // File systems without the flag (some network and FUSE ones): a hard link
  // is made only where no name is, and then the work name goes.
  if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return MoveResult::Failed;
  if (::linkat(dir, from.c_str(), dir, to.c_str(), 0) != 0)
    return errno == EEXIST ? MoveResult::NameTaken : MoveResult::Failed;
  ::unlinkat(dir, from.c_str(), 0);
  return MoveResult::Moved;
}

namespace {

// fsync of a folder through a descriptor that may read it: a held one is
// opened O_PATH, on which fsync fails.
bool SyncFolderFrom(int at, const char* name) {
  const int fd = ::openat(at, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  int rc;
  while ((rc = ::fsync(fd)) != 0 && errno == EINTR) {
  }
  ::close(fd);
  return rc == 0;
}

}  // namespace

bool SyncFolder(const FolderRef& folder) {
  return folder.handle != kNoFile && SyncFolderFrom(folder.handle, ".");
}

bool SyncFolderAt(const std::string& path) {
  return SyncFolderFrom(AT_FDCWD, path.empty() ? "." : path.c_str());
}

TargetKind InspectTargetIn(const FolderRef& folder, const std::string& name) {
  struct stat st {};
  if (::fstatat(DirectoryOf(folder), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
    return TargetKind::Nothing;
  if (S_ISDIR(st.st_mode)) return TargetKind::Folder;
  // The owner's write bit, not access(): root may write anything, and the
  // bit is still the owner's word that the file stays as it is.
  if (S_ISREG(st.st_mode) && (st.st_mode & S_IWUSR) == 0) return TargetKind::ReadOnlyFile;
  return TargetKind::File;
}

std::optional<std::vector<DirectoryEntry>> ListFolderIn(const FolderRef& folder) {
  if (folder.handle == kNoFile) return std::nullopt;
  // A descriptor of its own for the listing (the held one may be O_PATH,
  // and closedir closes what it was given).
  const int fd = ::openat(folder.handle, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::fdopendir(fd), ::closedir);
  if (!dir) {
    ::close(fd);
    return std::nullopt;
  }
  std::vector<DirectoryEntry> entries;
  while (const dirent* d = ::readdir(dir.get())) {
    const std::string name = d->d_name;
    if (name == "." || name == "..") continue;
    struct stat st {}, own {};
    // A dangling link is still an entry; one gone since the read is not.
    if (::fstatat(folder.handle, name.c_str(), &st, 0) != 0 &&
        ::fstatat(folder.handle, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
      continue;
    const bool readOnly = ::faccessat(folder.handle, name.c_str(), W_OK, 0) != 0 && errno == EACCES;
    EntryAttributes attributes = AttributesOf(st, name, readOnly);
    attributes.link = d->d_type == DT_LNK ||
                      (d->d_type == DT_UNKNOWN &&
                       ::fstatat(folder.handle, name.c_str(), &own, AT_SYMLINK_NOFOLLOW) == 0 &&
                       S_ISLNK(own.st_mode));
    entries.push_back({name, attributes});
  }
  return entries;
}

CreateResult MakeSubfolderIn(const FolderRef& parent, const std::string& name) {
  if (parent.handle == kNoFile) return CreateResult::Failed;
  if (::mkdirat(parent.handle, name.c_str(), 0777) == 0) return CreateResult::Created;
  return errno == EEXIST ? CreateResult::NameTaken : CreateResult::Failed;
}

bool MakeDirectory(const std::string& path) { return ::mkdir(path.c_str(), 0777) == 0; }

std::string ProgramDirectory() {
  std::string buffer(PATH_MAX, '\0');
  const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
  if (n <= 0) return ".";
  buffer.resize(static_cast<std::size_t>(n));
  const std::size_t slash = LastSeparator(buffer);
  if (slash == std::string::npos) return ".";
  return slash == 0 ? std::string("/") : buffer.substr(0, slash);
}

std::string LongPathName(const std::string& path) { return path; }

unsigned long ProcessId() { return static_cast<unsigned long>(::getpid()); }

bool IsTerminal(std::FILE* stream) { return ::isatty(::fileno(stream)) != 0; }

// Present when the program is built with a sanitizer, whose reports then
// follow the program's own standard error.
extern "C" void __sanitizer_set_report_fd(void* fd) __attribute__((weak));

std::FILE* SetLibraryOutputAside() {
  std::fflush(stderr);
  const int own = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
  if (own < 0) return stderr;
  std::FILE* kept = ::fdopen(own, "w");
  const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (!kept || null < 0 || ::dup2(null, STDERR_FILENO) < 0) {
    if (null >= 0) ::close(null);
    if (kept) std::fclose(kept); else ::close(own);
    return stderr;
  }
  ::close(null);
  std::setvbuf(kept, nullptr, _IONBF, 0);  // unbuffered, as stderr is
  if (__sanitizer_set_report_fd) __sanitizer_set_report_fd(reinterpret_cast<void*>(static_cast<std::intptr_t>(own)));
  return kept;
}

// ---- Code page -------------------------------------------------------------

std::string FromUtf8(const std::string& utf8) { return utf8; }

std::string FromSystemCodePage(const std::string& text) { return text; }

std::FILE* OpenFileStream(const std::string& path, const char* mode) { return std::fopen(path.c_str(), mode); }

std::string CurrentFolder() {
  std::vector<char> buffer(4096);
  while (!::getcwd(buffer.data(), buffer.size())) {
    if (errno != ERANGE || buffer.size() > (1u << 20)) return "";
    buffer.resize(buffer.size() * 2);
  }
  return buffer.data();
}

std::string EnvironmentText(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

namespace {

bool ContainsNoCase(const std::string& haystack, const char* needle) {
  std::string h;
  for (char c : haystack)
    if (c != '-' && c != '_') h += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return h.find(needle) != std::string::npos;
}

CodePage CodePageOfCharset(const std::string& charset) {
  if (ContainsNoCase(charset, "GB18030") || ContainsNoCase(charset, "GBK") ||
      ContainsNoCase(charset, "CP936"))
    return CodePage::Gbk;
  if (ContainsNoCase(charset, "UTF8")) return CodePage::Utf8;
  return CodePage::SingleByte;
}

}  // namespace

CodePage DetectedCodePage() {
  // nl_langinfo answers for the locale the program has set; a program that
  // never called setlocale still runs in "C", so fall back to what the
  // environment asks for.
  const char* codeset = nl_langinfo(CODESET);
  if (codeset && std::strcmp(codeset, "ANSI_X3.4-1968") != 0) return CodePageOfCharset(codeset);
  for (const char* var : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char* value = std::getenv(var);
    if (value && *value) return CodePageOfCharset(value);
  }
  return CodePage::SingleByte;
}

bool IsSystemLeadByte(unsigned char byte) {
  return DetectedCodePage() == CodePage::Gbk && IsGbkLeadByte(byte);
}

std::string LastErrorText() { return std::strerror(errno); }

int LastErrorNumber() { return errno; }

void KeepStandardStreamsOpen() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // Read-only, so a write to a closed output still fails.
    const int null = ::open("/dev/null", O_RDONLY);
    if (null >= 0 && null != fd) {
      ::dup2(null, fd);
      ::close(null);
    }
  }
}

// ---- Ending on a request ---------------------------------------------------

namespace {

constexpr int kEndRequests[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

sigset_t EndRequestSet() {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : kEndRequests) sigaddset(&set, sig);
  return set;
}

// Raises the signal again with its default action, from a thread that has
// it blocked: it is delivered, and ends the process, once unblocked.
[[noreturn]] void EndBySignal(int sig) {
  ::signal(sig, SIG_DFL);
  sigset_t one;
  sigemptyset(&one);
  sigaddset(&one, sig);
  ::raise(sig);
  ::pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
  _exit(128 + sig);  // not reached
}

}  // namespace

void WatchEndRequests(void (*cleanup)()) {
  // Blocked in every thread, the requests wait for sigwait on the watcher,
  // so the clean-up runs as ordinary code rather than in a signal handler.
  static const sigset_t set = EndRequestSet();
  if (::pthread_sigmask(SIG_BLOCK, &set, nullptr) != 0) return;
  ::signal(SIGPIPE, SIG_IGN);
  // A write past `ulimit -f` then fails with EFBIG like any failed write:
  // that file fails, and the run goes on and cleans up after itself.
  ::signal(SIGXFSZ, SIG_IGN);
  std::thread([cleanup] {
    for (;;) {
      int sig = 0;
      if (::sigwait(&set, &sig) != 0) continue;
      cleanup();
      EndBySignal(sig);
    }
  }).detach();
}

void EndAsBrokenPipe() { EndBySignal(SIGPIPE); }

// ---- Processes -------------------------------------------------------------

bool OpenInFileBrowser(const std::string& folder) {
  // The browser is started from a short-lived intermediate process so that
  // it is re-parented at once and never lingers as our zombie. Everything the
  // child needs is prepared before fork: a threaded parent must not allocate
  // in the child.
  char program[] = "xdg-open";
  std::string arg = folder;
  char* argv[] = {program, arg.data(), nullptr};
  // The browser gets the default signal handling back: the end requests
  // we block and the broken pipe and file-size signals we ignore are ours
  // only.
  posix_spawnattr_t attributes;
  if (posix_spawnattr_init(&attributes) != 0) return false;
  sigset_t none, defaults = EndRequestSet();
  sigemptyset(&none);
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGXFSZ);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  const pid_t intermediate = ::fork();
  if (intermediate < 0) {
    posix_spawnattr_destroy(&attributes);
    return false;
  }
  if (intermediate == 0) {
    pid_t child = 0;
    const int rc = posix_spawnp(&child, program, nullptr, &attributes, argv, environ);
    _exit(rc == 0 ? 0 : 1);
  }
  posix_spawnattr_destroy(&attributes);
  int status = 0;
  while (::waitpid(intermediate, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace pixmill::platform

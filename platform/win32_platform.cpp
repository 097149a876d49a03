// Windows implementation of the platform layer. Every path is UTF-8 inside
// the programs, whatever the system's code page; each call converts it to
// UTF-16 (SystemPath) and calls the wide (W) function, so any name the file
// system holds, and a path past MAX_PATH, is reached.
#include "platform/platform.h"
#include "platform/system_code_page.h"
#include "platform/win32_text.h"

#include <windows.h>
#include <shellapi.h>
// Ours is platform::ReplaceFile, not the Win32 macro for ReplaceFileA.
#undef ReplaceFile

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cwchar>
#include <memory>

namespace pixmill::platform {

namespace {

struct HandleCloser {
  void operator()(HANDLE h) const {
    if (h && h != INVALID_HANDLE_VALUE) ::CloseHandle(h);
  }
};
using UniqueHandle = std::unique_ptr<void, HandleCloser>;

struct FindCloser {
  void operator()(HANDLE h) const {
    if (h && h != INVALID_HANDLE_VALUE) ::FindClose(h);
  }
};
using FindHandle = std::unique_ptr<void, FindCloser>;

EntryAttributes AttributesOf(DWORD a) {
  EntryAttributes e;
  e.directory = (a & FILE_ATTRIBUTE_DIRECTORY) != 0;
  e.readOnly = (a & FILE_ATTRIBUTE_READONLY) != 0;
  e.hidden = (a & FILE_ATTRIBUTE_HIDDEN) != 0;
  e.system = (a & FILE_ATTRIBUTE_SYSTEM) != 0;
  e.archive = (a & FILE_ATTRIBUTE_ARCHIVE) != 0;
  // Junctions and symbolic links: a recursive walk must not follow them.
  e.link = (a & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  // A directory search meets files and folders only; devices and pipes
  // live in their own name spaces.
  e.special = false;
  return e;
}

// A name FindFirstFileA would take as a pattern rather than as itself.
bool HasWildcard(const std::string& path) {
  return path.find_first_of("*?") != std::string::npos;
}

// The security of a store: a protected DACL with one entry, full access for
// the user the process runs as. Built once; nullptr when the token cannot be
// read, and the store is then not made.
class OwnerOnlySecurity {
 public:
  static SECURITY_ATTRIBUTES* Get() {
    static OwnerOnlySecurity security;
    return security.ready_ ? &security.attributes_ : nullptr;
  }

 private:
  OwnerOnlySecurity() {
    HANDLE token = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return;
    UniqueHandle owned(token);
    DWORD bytes = 0;
    ::GetTokenInformation(token, TokenUser, nullptr, 0, &bytes);
    if (bytes == 0) return;
    user_.reset(new BYTE[bytes]);
    if (!::GetTokenInformation(token, TokenUser, user_.get(), bytes, &bytes)) return;
    PSID sid = reinterpret_cast<TOKEN_USER*>(user_.get())->User.Sid;
    const DWORD aclBytes = sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) + ::GetLengthSid(sid);
    acl_.reset(new BYTE[aclBytes]);
    auto* acl = reinterpret_cast<PACL>(acl_.get());
    ready_ = ::InitializeAcl(acl, aclBytes, ACL_REVISION) &&
             ::AddAccessAllowedAce(acl, ACL_REVISION, FILE_ALL_ACCESS, sid) &&
             ::InitializeSecurityDescriptor(&descriptor_, SECURITY_DESCRIPTOR_REVISION) &&
             ::SetSecurityDescriptorDacl(&descriptor_, TRUE, acl, FALSE) &&
             ::SetSecurityDescriptorControl(&descriptor_, SE_DACL_PROTECTED, SE_DACL_PROTECTED);
    attributes_ = {sizeof(SECURITY_ATTRIBUTES), &descriptor_, FALSE};
  }

  std::unique_ptr<BYTE[]> user_;
  std::unique_ptr<BYTE[]> acl_;
  SECURITY_DESCRIPTOR descriptor_{};
  SECURITY_ATTRIBUTES attributes_{};
  bool ready_ = false;
};

}  // namespace

std::string TempFolder() {
  const DWORD length = ::GetTempPathW(0, nullptr);
  if (length == 0) return "";
  std::wstring folder(length + 1, L'\0');
  const DWORD written = ::GetTempPathW(length + 1, folder.data());
  if (written == 0 || written > length) return "";
  folder.resize(written);
  return WithoutTrailingSeparators(Utf8(folder));
}

CreateResult CreateExclusiveFile(const std::string& path, NativeFile& file, bool hidden,
                                 bool ownerOnly) {
  file = kNoFile;
  SECURITY_ATTRIBUTES* security = nullptr;
  if (ownerOnly && !(security = OwnerOnlySecurity::Get())) return CreateResult::Failed;
  // CREATE_NEW fails on any name that is taken, a link too, so nothing is
  // followed. FILE_SHARE_DELETE, as a POSIX descriptor allows: a work file
  // is renamed into place while we still hold it, and the window's close
  // removes the files that are open at that moment (the names go when the
  // process ends). Other processes' clean-up keeps off live files by their
  // lock (TryLockFile), not by the sharing mode.
  const HANDLE h = ::CreateFileW(SystemPath(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, security,
                                 CREATE_NEW, hidden ? FILE_ATTRIBUTE_HIDDEN : FILE_ATTRIBUTE_NORMAL,
                                 nullptr);
  if (h != INVALID_HANDLE_VALUE) {
    file = h;
    return CreateResult::Created;
  }
  const DWORD error = ::GetLastError();
  return error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS ? CreateResult::NameTaken
                                                                     : CreateResult::Failed;
}

void CloseFile(NativeFile& file) {
  if (file != kNoFile) ::CloseHandle(file);
  file = kNoFile;
}

namespace {

constexpr DWORD kZeroBlock = 1 << 20;

// Fills [from, size) with zero bytes by writing them: space the system
// cannot give shows as a failed write.
bool WriteZeros(NativeFile file, std::uint64_t from, std::uint64_t size) {
  static const std::unique_ptr<char[]> zeros(new char[kZeroBlock]());
  LARGE_INTEGER at;
  at.QuadPart = static_cast<LONGLONG>(from);
  if (!::SetFilePointerEx(file, at, nullptr, FILE_BEGIN)) return false;
  for (std::uint64_t left = size - from; left > 0;) {
    const DWORD chunk = left < kZeroBlock ? static_cast<DWORD>(left) : kZeroBlock;
    DWORD written = 0;
    if (!::WriteFile(file, zeros.get(), chunk, &written, nullptr)) return false;
    // A write that takes nothing more has met the end of the space; one
    // that takes part goes on, so the error is the system's own.
    if (written == 0) {
      ::SetLastError(ERROR_DISK_FULL);
      return false;
    }
    left -= written;
  }
  return true;
}

// Gives the file the disk space of `size` bytes before anything maps it: a
// mapping of a file whose space the system cannot find later faults on a
// write to it, and the process dies. The allocation request reserves the
// clusters where the file system can; where the space is still not there
// afterwards (a file system that only records the length), the bytes are
// written.
bool ReserveSpace(NativeFile file, std::uint64_t size) {
  FILE_STANDARD_INFO standard{};
  if (!::GetFileInformationByHandleEx(file, FileStandardInfo, &standard, sizeof standard)) return false;
  const auto length = static_cast<std::uint64_t>(standard.EndOfFile.QuadPart);
  if (size <= length) return true;
  FILE_ALLOCATION_INFO allocation{};
  allocation.AllocationSize.QuadPart = static_cast<LONGLONG>(size);
  ::SetFileInformationByHandle(file, FileAllocationInfo, &allocation, sizeof allocation);
  if (::GetFileInformationByHandleEx(file, FileStandardInfo, &standard, sizeof standard) &&
      static_cast<std::uint64_t>(standard.AllocationSize.QuadPart) >= size) {
    FILE_END_OF_FILE_INFO end{};
    end.EndOfFile.QuadPart = static_cast<LONGLONG>(size);
    return ::SetFileInformationByHandle(file, FileEndOfFileInfo, &end, sizeof end) != 0;
  }
  return WriteZeros(file, length, size);
}

}  // namespace

std::uint8_t* MapWholeFile(NativeFile file, std::size_t size) {
  if (file == kNoFile || size == 0) return nullptr;
  const auto size64 = static_cast<std::uint64_t>(size);
  // A full disk fails here, not as a page fault on the first write.
  if (!ReserveSpace(file, size64)) return nullptr;
  UniqueHandle mapping(::CreateFileMappingW(file, nullptr, PAGE_READWRITE,
                                            static_cast<DWORD>(size64 >> 32),
                                            static_cast<DWORD>(size64 & 0xFFFFFFFFu), nullptr));
  if (!mapping) return nullptr;
  // The view holds the mapping open, so its handle goes now.
  void* view = ::MapViewOfFile(mapping.get(), FILE_MAP_WRITE, 0, 0, 0);
  return static_cast<std::uint8_t*>(view);
}

std::uint8_t* ResizeMappedFile(NativeFile file, std::uint8_t* view, std::size_t oldSize,
                               std::size_t newSize) {
  if (file == kNoFile || !view || oldSize == 0) return nullptr;
  if (newSize == oldSize) return view;
  ::UnmapViewOfFile(view);
  if (newSize == 0) return nullptr;
  // A file shrinks only while no view of it is mapped; a new mapping of a
  // larger size grows it with zero bytes.
  if (newSize < oldSize) {
    LARGE_INTEGER end;
    end.QuadPart = static_cast<LONGLONG>(newSize);
    if (!::SetFilePointerEx(file, end, nullptr, FILE_BEGIN) || !::SetEndOfFile(file))
      return nullptr;
  }
  return MapWholeFile(file, newSize);
}

void FlushView(void* address, std::size_t bytes) {
  // Hands the dirty pages to the system for writing; no FlushFileBuffers,
  // so nothing waits for the disk.
  if (address && bytes) ::FlushViewOfFile(address, bytes);
}

void UnmapView(void* address, std::size_t bytes) {
  if (address && bytes) ::UnmapViewOfFile(address);
}

bool MemoryObtainable(std::size_t bytes) {
  if (bytes == 0) return true;
  // Committed, so charged against the commit limit, and never touched.
  void* block = ::VirtualAlloc(nullptr, bytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
  if (!block) return false;
  ::VirtualFree(block, 0, MEM_RELEASE);
  return true;
}

std::optional<EntryAttributes> FindEntry(const std::string& path) {
  if (path.empty() || HasWildcard(path)) return std::nullopt;
  WIN32_FIND_DATAW data;
  FindHandle search(::FindFirstFileW(SystemPath(path).c_str(), &data));
  if (search.get() != INVALID_HANDLE_VALUE) {
    EntryAttributes found = AttributesOf(data.dwFileAttributes);
    // "\\.\" (either separator in each place) names a device or a pipe
    // ("\\.\pipe\x" is found by a search).
    found.special = path.size() >= 4 && IsSeparator(path[0]) && IsSeparator(path[1]) &&
                    path[2] == '.' && IsSeparator(path[3]);
    return found;
  }
  // Roots and names with a trailing separator have no search entry of
  // their own.
  const DWORD attributes = ::GetFileAttributesW(SystemPath(path).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return std::nullopt;
  return AttributesOf(attributes);
}

std::optional<std::vector<DirectoryEntry>> ListDirectory(const std::string& folder) {
  if (folder.empty() || HasWildcard(folder)) return std::nullopt;
  const std::string pattern = JoinPath(folder, "*.*");
  WIN32_FIND_DATAW data;
  FindHandle search(::FindFirstFileW(SystemPath(pattern).c_str(), &data));
  if (search.get() == INVALID_HANDLE_VALUE) {
    // An empty folder still has "." and ".."; only a drive root can be
    // empty of both.
    if (::GetLastError() == ERROR_FILE_NOT_FOUND && FindEntry(folder)) return std::vector<DirectoryEntry>{};
    return std::nullopt;
  }
  std::vector<DirectoryEntry> entries;
  do {
    const std::string name = Utf8(data.cFileName);
    if (name == "." || name == "..") continue;
    entries.push_back({name, AttributesOf(data.dwFileAttributes)});
  } while (::FindNextFileW(search.get(), &data));
  return entries;
}

bool RemoveFile(const std::string& path) { return ::DeleteFileW(SystemPath(path).c_str()) != 0; }

bool SeekStream(std::FILE* stream, std::uint64_t offset) {
  if (offset > static_cast<std::uint64_t>(INT64_MAX)) return false;
  return ::_fseeki64(stream, static_cast<__int64>(offset), SEEK_SET) == 0;
}

std::optional<std::uint64_t> StreamLength(std::FILE* stream) {
  if (::_fseeki64(stream, 0, SEEK_END) != 0) return std::nullopt;
  const __int64 end = ::_ftelli64(stream);
  if (end < 0) return std::nullopt;
  return static_cast<std::uint64_t>(end);
}

std::optional<std::uint64_t> RegularFileSize(std::FILE* stream) {
  struct _stat64 st {};
  if (::_fstat64(::_fileno(stream), &st) != 0 || (st.st_mode & _S_IFMT) != _S_IFREG) return std::nullopt;
  return static_cast<std::uint64_t>(st.st_size);
}

namespace {

// A binary write stream that takes over the handle; nullptr (and the handle
// still ours) on failure.
std::FILE* WriteStreamOn(UniqueHandle& h) {
  const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(h.get()), _O_WRONLY | _O_BINARY);
  if (fd < 0) return nullptr;
  h.release();  // the descriptor owns it now
  std::FILE* f = ::_fdopen(fd, "wb");
  if (!f) ::_close(fd);
  return f;
}

}  // namespace

std::FILE* OpenWriteStream(const std::string& path) {
  // OPEN_ALWAYS rather than the run-time's CREATE_ALWAYS: that refuses a
  // hidden file, and our work files are hidden. The link itself is opened,
  // never what it points at, and refused below.
  UniqueHandle h(::CreateFileW(SystemPath(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                               nullptr, OPEN_ALWAYS,
                               FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (h.get() == INVALID_HANDLE_VALUE) return nullptr;
  BY_HANDLE_FILE_INFORMATION info;
  if (!::GetFileInformationByHandle(h.get(), &info) ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
    return nullptr;
  if ((info.nFileSizeHigh != 0 || info.nFileSizeLow != 0) && !::SetEndOfFile(h.get()))
    return nullptr;
  return WriteStreamOn(h);
}

SourceKind OpenSourceFile(const std::string& path, NativeFile& file) {
  file = kNoFile;
  if (path.empty() || HasWildcard(path)) return SourceKind::Missing;
  // "\\.\" names a device or a pipe; opening one can act on it.
  if (path.rfind("\\\\.\\", 0) == 0) return SourceKind::Special;
  // The sharing the run-time's own fopen grants; a pipe's open never waits
  // (a busy one fails), and the type check below refuses it.
  UniqueHandle h(::CreateFileW(SystemPath(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                               nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (h.get() == INVALID_HANDLE_VALUE) {
    const DWORD error = ::GetLastError();
    // Without backup semantics a folder refuses to open; a link (reparse
    // point) whose target is gone is still there itself.
    const DWORD attributes = ::GetFileAttributesW(SystemPath(path).c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
      return SourceKind::Folder;
    const bool missing = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ||
                         error == ERROR_INVALID_NAME || error == ERROR_CANT_RESOLVE_FILENAME;
    if (missing && attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT))
      return SourceKind::DanglingLink;
    if (missing && attributes == INVALID_FILE_ATTRIBUTES) return SourceKind::Missing;
    ::SetLastError(error);
    return SourceKind::Failed;
  }
  BY_HANDLE_FILE_INFORMATION info;
  if (::GetFileType(h.get()) != FILE_TYPE_DISK || !::GetFileInformationByHandle(h.get(), &info))
    return SourceKind::Special;
  if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return SourceKind::Folder;
  file = h.release();
  return SourceKind::File;
}

std::FILE* OpenReadStreamOnFile(NativeFile file) {
  HANDLE copy = nullptr;
  if (file == kNoFile || !::DuplicateHandle(::GetCurrentProcess(), file, ::GetCurrentProcess(),
                                            &copy, 0, FALSE, DUPLICATE_SAME_ACCESS))
    return nullptr;
  UniqueHandle h(copy);
  // The copy shares the position with `file` and with the streams before it.
  const LARGE_INTEGER start{};
  if (!::SetFilePointerEx(h.get(), start, nullptr, FILE_BEGIN)) return nullptr;
  const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(h.get()), _O_RDONLY | _O_BINARY);
  if (fd < 0) return nullptr;
  h.release();  // the descriptor owns it now
  std::FILE* f = ::_fdopen(fd, "rb");
  if (!f) ::_close(fd);
  return f;
}

std::FILE* OpenWriteStreamOnFile(NativeFile file) {
  HANDLE copy = nullptr;
  if (file == kNoFile || !::DuplicateHandle(::GetCurrentProcess(), file, ::GetCurrentProcess(),
                                            &copy, 0, FALSE, DUPLICATE_SAME_ACCESS))
    return nullptr;
  UniqueHandle h(copy);
  const LARGE_INTEGER start{};
  if (!::SetFilePointerEx(h.get(), start, nullptr, FILE_BEGIN) || !::SetEndOfFile(h.get()))
    return nullptr;
  return WriteStreamOn(h);
}

bool TryLockFile(NativeFile file) {
  // Byte-range locks bar reads and writes of their range, so the lock sits
  // on the last possible byte, far past any data.
  OVERLAPPED at{};
  at.Offset = 0xFFFFFFFEu;
  at.OffsetHigh = 0x7FFFFFFFu;
  return file != kNoFile &&
         ::LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at) != 0;
}

bool IsSameFile(NativeFile file, const std::string& path) {
  // A file someone deleted while we hold it lingers until our handle
  // closes; it is no longer the file at that name.
  FILE_STANDARD_INFO standard{};
  if (file == kNoFile ||
      !::GetFileInformationByHandleEx(file, FileStandardInfo, &standard, sizeof standard) ||
      standard.DeletePending)
    return false;
  UniqueHandle named(::CreateFileW(SystemPath(path).c_str(), 0,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                   OPEN_EXISTING,
                                   FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS,
                                   nullptr));
  BY_HANDLE_FILE_INFORMATION a, b;
  return file != kNoFile && named.get() != INVALID_HANDLE_VALUE &&
         ::GetFileInformationByHandle(file, &a) && ::GetFileInformationByHandle(named.get(), &b) &&
         (b.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0 &&
         a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
         a.nFileIndexLow == b.nFileIndexLow;
}

std::optional<std::string> FileIdentity(const std::string& path, bool followLink) {
  const DWORD link = followLink ? 0 : FILE_FLAG_OPEN_REPARSE_POINT;
  UniqueHandle file(::CreateFileW(SystemPath(path).c_str(), 0,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, link | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  BY_HANDLE_FILE_INFORMATION info;
  if (file.get() == INVALID_HANDLE_VALUE || !::GetFileInformationByHandle(file.get(), &info))
    return std::nullopt;
  return std::to_string(info.dwVolumeSerialNumber) + ':' + std::to_string(info.nFileIndexHigh) +
         ':' + std::to_string(info.nFileIndexLow);
}

void RemoveAndClose(NativeFile& file, const std::string& path) {
  // Closed first: the name then goes at once, not when the handle closes.
  CloseFile(file);
  ::DeleteFileW(SystemPath(path).c_str());
}

bool RemoveIfUnheld(const std::string& path) {
  // A live file's owner holds its lock, so the lock below fails while the
  // owner lives; a link is opened as itself and refused.
  // LockFileEx needs read or write access on the handle.
  UniqueHandle h(::CreateFileW(SystemPath(path).c_str(), GENERIC_READ | DELETE | FILE_READ_ATTRIBUTES,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  BY_HANDLE_FILE_INFORMATION info;
  if (h.get() == INVALID_HANDLE_VALUE || !::GetFileInformationByHandle(h.get(), &info) ||
      (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0 ||
      !TryLockFile(h.get()))
    return false;
  FILE_DISPOSITION_INFO disposition{TRUE};
  return ::SetFileInformationByHandle(h.get(), FileDispositionInfo, &disposition,
                                      sizeof disposition) != 0;
}

// A new file takes its rights from its folder's inherited ACL, as the file
// it replaces did; nothing to copy.
bool CopyAccessRights(NativeFile, const std::string&) { return true; }

namespace {

bool Unhide(const std::string& path) {
  const DWORD attributes = ::GetFileAttributesW(SystemPath(path).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return false;
  return !(attributes & FILE_ATTRIBUTE_HIDDEN) ||
         ::SetFileAttributesW(SystemPath(path).c_str(), (attributes & ~FILE_ATTRIBUTE_HIDDEN) | FILE_ATTRIBUTE_ARCHIVE);
}

}  // namespace

bool ReplaceFile(const std::string& from, const std::string& to) {
  return Unhide(from) &&
         ::MoveFileExW(SystemPath(from).c_str(), SystemPath(to).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

// ---- Durability ------------------------------------------------------------

bool SyncFileData(NativeFile file) { return file != kNoFile && ::FlushFileBuffers(file) != 0; }

bool SyncStream(std::FILE* stream) {
  if (!stream || std::fflush(stream) != 0) return false;
  const auto h = reinterpret_cast<HANDLE>(::_get_osfhandle(::_fileno(stream)));
  return h != INVALID_HANDLE_VALUE && SyncFileData(h);
}

// FlushFileBuffers writes and waits in one call.
void StartWriteback(NativeFile) {}

// Handles are limited by memory alone.
std::size_t OpenFileLimit() { return 1 << 16; }

// ---- Output folders held by a handle ---------------------------------------

namespace {

// Read and write sharing but no delete sharing: while we hold the folder,
// nobody can move it away or remove it. (The listing right makes the open
// count in the sharing checks; one for the attributes alone would not.) A
// junction or symbolic link is opened as itself when it must not be
// followed, and refused.
HANDLE OpenFolderHandle(const std::string& path, bool followLink) {
  const HANDLE h = ::CreateFileW(SystemPath(path.empty() ? "." : path).c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_BACKUP_SEMANTICS | (followLink ? 0 : FILE_FLAG_OPEN_REPARSE_POINT),
                                 nullptr);
  if (h == INVALID_HANDLE_VALUE) return kNoFile;
  BY_HANDLE_FILE_INFORMATION info;
  const bool folder = ::GetFileInformationByHandle(h, &info) &&
                      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
                      (followLink || (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0);
  if (folder) return h;
  ::CloseHandle(h);
  ::SetLastError(ERROR_DIRECTORY);
  return kNoFile;
}

std::string Inside(const FolderRef& folder, const std::string& name) { return folder.path + name; }

}  // namespace

NativeFile OpenFolder(const std::string& path, bool followLink) { return OpenFolderHandle(path, followLink); }

NativeFile OpenSubfolder(const FolderRef& parent, const std::string& name) {
  if (parent.handle == kNoFile || !IsSameFolder(parent)) return kNoFile;
  return OpenFolderHandle(Inside(parent, name), false);
}

bool IsSameFolder(const FolderRef& folder) {
  if (folder.handle == kNoFile) return false;
  UniqueHandle named(::CreateFileW(SystemPath(folder.path.empty() ? "." : folder.path).c_str(), FILE_READ_ATTRIBUTES,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                   OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  BY_HANDLE_FILE_INFORMATION a, b;
  return named.get() != INVALID_HANDLE_VALUE && ::GetFileInformationByHandle(folder.handle, &a) &&
         ::GetFileInformationByHandle(named.get(), &b) &&
         a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
         a.nFileIndexLow == b.nFileIndexLow;
}

CreateResult CreateExclusiveFileIn(const FolderRef& folder, const std::string& name, NativeFile& file,
                                   bool hidden, bool ownerOnly) {
  return CreateExclusiveFile(Inside(folder, name), file, hidden, ownerOnly);
}

bool IsSameFileIn(const FolderRef& folder, const std::string& name, NativeFile file) {
  return IsSameFile(file, Inside(folder, name));
}

void RemoveAndCloseIn(const FolderRef& folder, const std::string& name, NativeFile& file) {
  RemoveAndClose(file, Inside(folder, name));
}

bool CopyAccessRightsIn(NativeFile file, const FolderRef& folder, const std::string& existing) {
  return CopyAccessRights(file, Inside(folder, existing));
}

bool ReplaceFileIn(const FolderRef& folder, const std::string& from, const std::string& to) {
  return ReplaceFile(Inside(folder, from), Inside(folder, to));
}

MoveResult MoveFileNoReplaceIn(const FolderRef& folder, const std::string& from, const std::string& to) {
  const std::string source = Inside(folder, from);
  if (!Unhide(source)) return MoveResult::Failed;
  // Without MOVEFILE_REPLACE_EXISTING the move fails on any name that is
  // taken, in the file system's own letter case rules.
  if (::MoveFileExW(SystemPath(source).c_str(), SystemPath(Inside(folder, to)).c_str(), MOVEFILE_WRITE_THROUGH)) return MoveResult::Moved;
  const DWORD error = ::GetLastError();
  return error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS ? MoveResult::NameTaken
                                                                       : MoveResult::Failed;
}

// The moves into a folder are written through; its entries are on the disk.
bool SyncFolder(const FolderRef& folder) { return folder.handle != kNoFile; }

bool SyncFolderAt(const std::string&) { return true; }

TargetKind InspectTargetIn(const FolderRef& folder, const std::string& name) {
  const DWORD attributes = ::GetFileAttributesW(SystemPath(Inside(folder, name)).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return TargetKind::Nothing;
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) return TargetKind::Folder;
  if (attributes & FILE_ATTRIBUTE_READONLY) return TargetKind::ReadOnlyFile;
  return TargetKind::File;
}

std::optional<std::vector<DirectoryEntry>> ListFolderIn(const FolderRef& folder) {
  if (!IsSameFolder(folder)) return std::nullopt;
  return ListDirectory(folder.path.empty() ? "." : folder.path);
}

CreateResult MakeSubfolderIn(const FolderRef& parent, const std::string& name) {
  // The handle, held without delete sharing, keeps the folder from being
  // replaced by a junction between the check and the creation.
  if (!IsSameFolder(parent)) return CreateResult::Failed;
  if (::CreateDirectoryW(SystemPath(Inside(parent, name)).c_str(), nullptr)) return CreateResult::Created;
  const DWORD error = ::GetLastError();
  return error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS ? CreateResult::NameTaken
                                                                     : CreateResult::Failed;
}

bool MakeDirectory(const std::string& path) { return ::CreateDirectoryW(SystemPath(path).c_str(), nullptr) != 0; }

std::string ProgramDirectory() {
  std::wstring wide(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = ::GetModuleFileNameW(nullptr, wide.data(), static_cast<DWORD>(wide.size()));
    if (n == 0) return ".";
    if (n < wide.size()) {
      wide.resize(n);
      break;
    }
    wide.resize(wide.size() * 2);
  }
  std::string buffer = Utf8(wide);
  // A program started by a prefixed long path reports it so.
  if (buffer.rfind("\\\\?\\", 0) == 0 && buffer.rfind("\\\\?\\UNC\\", 0) != 0) buffer.erase(0, 4);
  const std::size_t cut = LastSeparator(buffer);
  return cut == std::string::npos ? "." : buffer.substr(0, cut);
}

std::string LongPathName(const std::string& path) {
  const std::wstring wide = Wide(path);
  const DWORD length = ::GetLongPathNameW(wide.c_str(), nullptr, 0);
  if (length == 0) return path;
  std::wstring full(length, L'\0');
  const DWORD written = ::GetLongPathNameW(wide.c_str(), full.data(), length);
  if (written == 0 || written >= length) return path;
  full.resize(written);
  return Utf8(full);
}

unsigned long ProcessId() { return ::GetCurrentProcessId(); }

bool IsTerminal(std::FILE* stream) {
  const HANDLE h = reinterpret_cast<HANDLE>(::_get_osfhandle(::_fileno(stream)));
  DWORD mode = 0;
  if (h == INVALID_HANDLE_VALUE || !::GetConsoleMode(h, &mode)) return false;
  // The progress line redraws itself with escape sequences, which a console
  // shows as text unless it is asked to interpret them.
  return (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0 ||
         ::SetConsoleMode(h, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}

std::FILE* SetLibraryOutputAside() { return stderr; }

// ---- Code page -------------------------------------------------------------

// Our texts are UTF-8 on every system locale; literals stay as they are.
std::string FromUtf8(const std::string& utf8) { return utf8; }

std::string FromSystemCodePage(const std::string& text) {
  if (text.empty()) return text;
  const int length = static_cast<int>(text.size());
  const int wideLength = ::MultiByteToWideChar(CP_ACP, 0, text.data(), length, nullptr, 0);
  if (wideLength <= 0) return text;
  std::wstring wide(static_cast<std::size_t>(wideLength), L'\0');
  ::MultiByteToWideChar(CP_ACP, 0, text.data(), length, wide.data(), wideLength);
  return Utf8(wide);
}

std::FILE* OpenFileStream(const std::string& path, const char* mode) {
  return ::_wfopen(SystemPath(path).c_str(), Wide(mode).c_str());
}

std::string CurrentFolder() {
  const DWORD length = ::GetCurrentDirectoryW(0, nullptr);
  if (length == 0) return "";
  std::wstring folder(length, L'\0');
  const DWORD written = ::GetCurrentDirectoryW(length, folder.data());
  if (written == 0 || written >= length) return "";
  folder.resize(written);
  return Utf8(folder);
}

std::vector<std::string> CommandLineArguments() {
  int count = 0;
  LPWSTR* wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  std::vector<std::string> arguments;
  if (!wide) return arguments;
  for (int i = 1; i < count; ++i) arguments.push_back(Utf8(wide[i]));
  ::LocalFree(wide);
  return arguments;
}

std::string EnvironmentText(const char* name) {
  const wchar_t* value = ::_wgetenv(Wide(name).c_str());
  return Utf8(value);
}

// Whatever the ANSI code page, the programs' own texts are UTF-8, in which
// no byte of a character is a separator or a point.
CodePage DetectedCodePage() { return CodePage::Utf8; }

bool IsSystemLeadByte(unsigned char) { return false; }

// ---- UTF-16 at the boundary ------------------------------------------------

std::wstring Wide(const std::string& utf8) {
  if (utf8.empty()) return {};
  const int length = static_cast<int>(utf8.size());
  const int wideLength = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), length, nullptr, 0);
  if (wideLength <= 0) return {};
  std::wstring wide(static_cast<std::size_t>(wideLength), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), length, wide.data(), wideLength);
  return wide;
}

std::string Utf8(const wchar_t* wide, std::size_t length) {
  if (!wide || length == 0) return {};
  const int wideLength = static_cast<int>(length);
  const int narrowLength = ::WideCharToMultiByte(CP_UTF8, 0, wide, wideLength, nullptr, 0, nullptr, nullptr);
  if (narrowLength <= 0) return {};
  std::string narrow(static_cast<std::size_t>(narrowLength), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, wide, wideLength, narrow.data(), narrowLength, nullptr, nullptr);
  return narrow;
}

std::string Utf8(const std::wstring& wide) { return Utf8(wide.data(), wide.size()); }

std::string Utf8(const wchar_t* wide) { return wide ? Utf8(wide, std::wcslen(wide)) : std::string(); }

namespace {

// CreateDirectory's limit: MAX_PATH less an 8.3 name.
constexpr std::size_t kClassicPathLimit = MAX_PATH - 12;

}  // namespace

std::wstring SystemPath(const std::string& path) {
  std::wstring wide = Wide(path);
  if (wide.size() < kClassicPathLimit || wide.rfind(L"\\\\?\\", 0) == 0 || wide.rfind(L"\\\\.\\", 0) == 0)
    return wide;
  // The prefix turns off the name rules ('/' as a separator, "." and ".."
  // and a relative path): the full path applies them first.
  const DWORD length = ::GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (length == 0) return wide;
  std::wstring full(length, L'\0');
  const DWORD written = ::GetFullPathNameW(wide.c_str(), length, full.data(), nullptr);
  if (written == 0 || written >= length) return wide;
  full.resize(written);
  if (full.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
}

// ---- Processes -------------------------------------------------------------

std::string LastErrorText() {
  wchar_t text[512] = {};
  const DWORD length = ::FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                        nullptr, ::GetLastError(), 0, text, 512, nullptr);
  std::string result = Utf8(text, length);
  while (!result.empty() && (result.back() == '\n' || result.back() == '\r' || result.back() == '.'))
    result.pop_back();
  return result;
}

int LastErrorNumber() {
  switch (::GetLastError()) {
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: return ENOSPC;
    case ERROR_ACCESS_DENIED:
    case ERROR_WRITE_PROTECT:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION: return EACCES;
    case ERROR_FILENAME_EXCED_RANGE:
    case ERROR_BUFFER_OVERFLOW: return ENAMETOOLONG;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME: return ENOENT;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS: return EEXIST;
    case ERROR_DIRECTORY: return ENOTDIR;
    case ERROR_TOO_MANY_OPEN_FILES: return EMFILE;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY: return ENOMEM;
    default: return EIO;
  }
}

void KeepStandardStreamsOpen() {}

namespace {

void (*endCleanup)() = nullptr;

// Runs on a thread the system starts for the console event.
BOOL WINAPI OnConsoleEvent(DWORD) {
  if (endCleanup) endCleanup();
  ::ExitProcess(STATUS_CONTROL_C_EXIT);
}

}  // namespace

void WatchEndRequests(void (*cleanup)()) {
  // A crash ends the process quietly, with its exit code: no error box
  // waits for a click, and no debugger report (Wine's) reaches the standard
  // output that scripts read.
  ::SetErrorMode(::GetErrorMode() | SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
  endCleanup = cleanup;
  ::SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

// A failed write to a closed pipe has no signal here; end as a failure.
void EndAsBrokenPipe() { ::ExitProcess(ERROR_BROKEN_PIPE); }

std::string FileBrowserCommandLine(const std::string& folder) {
  // Backslashes are literal inside quotes except right before a quote,
  // where 2n of them stand for n.
  std::size_t trailing = 0;
  for (std::size_t start : CharacterStarts(folder))
    trailing = folder[start] == '\\' ? trailing + 1 : 0;
  return "explorer.exe \"" + folder + std::string(trailing, '\\') + "\"";
}

bool OpenInFileBrowser(const std::string& folder) {
  // The program by its full name: a bare name would be searched for in the
  // current folder first.
  std::wstring windows(MAX_PATH, L'\0');
  const UINT length = ::GetWindowsDirectoryW(windows.data(), MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return false;
  windows.resize(length);
  const std::wstring program = Wide(JoinPath(Utf8(windows), "explorer.exe"));
  std::wstring commandLine = Wide(FileBrowserCommandLine(folder));
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESHOWWINDOW;
  startup.wShowWindow = SW_SHOWNORMAL;
  PROCESS_INFORMATION process{};
  if (!::CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &process))
    return false;
  ::WaitForInputIdle(process.hProcess, 1000);
  ::CloseHandle(process.hThread);
  ::CloseHandle(process.hProcess);
  return true;
}

}  // namespace pixmill::platform

/*
 * Gives the tests a private temporary folder, small files and pictures with known content, and a
 * way to run a program and catch its output. ScratchDir points the process's temporary-folder
 * variable at a fresh folder, then puts the old value back and removes the tree when it is
 * destroyed. That variable belongs to the whole process, so scratch folders that overlap must be
 * destroyed in the reverse order of their creation. The system-specific helpers come in two sets
 * with the same signatures, one for Windows and one for POSIX, and the code after them uses
 * either.
 */
#include "support/test_support.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <fstream>

#include "engine/byte_reader.h"
#include "codecs/loader.h"
#include "platform/platform.h"
#include "platform/win32_text.h"

namespace pixmill::test {

namespace {

// A folder of its own, not a link to one: a tree is never left through a
// link while it is removed.
bool IsRealFolder(const std::string& path) {
#ifdef _WIN32
  const DWORD a = ::GetFileAttributesW(platform::SystemPath(path).c_str());
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) &&
         !(a & FILE_ATTRIBUTE_REPARSE_POINT);
#else
  // lstat describes a link itself where stat would follow it, so a link to a folder answers false
  // here and RemoveTree does not descend into its target.
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
#endif
}

// Paths here may hold GBK bytes, which std::filesystem would read as
// another encoding: the folder is emptied through the platform layer.
void RemoveTree(const std::string& path) {
  // Files and links end the recursion: they are removed themselves, and what a link points to is
  // left alone.
  if (!IsRealFolder(path)) {
#ifdef _WIN32
    ::SetFileAttributesW(platform::SystemPath(path).c_str(), FILE_ATTRIBUTE_NORMAL);  // read-only files too
    if (!platform::RemoveFile(path)) ::RemoveDirectoryW(platform::SystemPath(path).c_str());  // a link to a folder
#else
    platform::RemoveFile(path);
#endif
    return;
  }
#ifndef _WIN32
  ::chmod(path.c_str(), 0700);  // a folder a test locked
#endif
  // Children go first because the system removes only empty folders. A folder that can't be listed
  // is still tried below, which works if it is empty.
  if (const auto listing = platform::ListDirectory(path))
    for (const auto& e : *listing) RemoveTree(Join(path, e.name));
#ifdef _WIN32
  ::RemoveDirectoryW(platform::SystemPath(path).c_str());
#else
  ::rmdir(path.c_str());
#endif
}

}  // namespace

std::string Native(std::string path) {
  for (char& c : path)
    if (c == '/') c = platform::kPathSeparator;
  return path;
}

// Only the name is converted, so a test can write "a/b" for a nested entry; the folder is taken as
// it stands.
std::string Join(const std::string& folder, const std::string& name) {
  return folder + platform::kPathSeparator + Native(name);
}

#ifdef _WIN32
const char* const kTempFolderVariable = "TMP";
// This changes the process's own environment block, not the copy the C runtime keeps for getenv,
// which is why GetEnv below reads through the Windows call as well.
void SetEnv(const char* name, const std::string& value) { ::SetEnvironmentVariableW(platform::Wide(name).c_str(), platform::Wide(value).c_str()); }
void UnsetEnv(const char* name) { ::SetEnvironmentVariableW(platform::Wide(name).c_str(), nullptr); }
bool MakeDir(const std::string& path) { return ::CreateDirectoryW(platform::SystemPath(path).c_str(), nullptr) != 0; }
bool MakeFolderLink(const std::string& target, const std::string& link) {
  constexpr DWORD kUnprivileged = 0x2;  // SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE
  const std::wstring linkPath = platform::SystemPath(link);
  // Windows records in the link whether it leads to a folder, so the directory flag has to be
  // given at creation.
  if (!::CreateSymbolicLinkW(linkPath.c_str(), platform::SystemPath(target).c_str(),
                             SYMBOLIC_LINK_FLAG_DIRECTORY | kUnprivileged))
    return false;
  // Wine makes a host link that Windows programs see as a plain folder, not
  // as a reparse point: no link to test with.
  const DWORD attributes = ::GetFileAttributesW(linkPath.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) return true;
  ::RemoveDirectoryW(linkPath.c_str());
  return false;
}
// False tells the caller that no unreadable folder can be had here, yet an ordinary folder is left
// at the path.
bool MakeUnreadableDir(const std::string& path) {
  MakeDir(path);
  return false;
}
// The call replaces the whole attribute set, so either choice also drops others, such as hidden.
bool MakeReadOnly(const std::string& path, bool readOnly) {
  return ::SetFileAttributesW(platform::SystemPath(path).c_str(), readOnly ? FILE_ATTRIBUTE_READONLY : FILE_ATTRIBUTE_NORMAL) != 0;
}
// Wine's ntdll exports this function and the Windows one does not. The library is loaded in every
// process, so a handle lookup is enough.
bool UnderWine() {
  const HMODULE ntdll = ::GetModuleHandleA("ntdll.dll");
  return ntdll && ::GetProcAddress(ntdll, "wine_get_version");
}
// A path that starts with a slash comes from the host system, whose root Wine shows as drive Z: by
// default. Other paths pass unchanged.
std::string HostPath(const std::string& path) { return path.rfind('/', 0) == 0 ? "Z:" + Native(path) : path; }
#else
const char* const kTempFolderVariable = "TMPDIR";
void SetEnv(const char* name, const std::string& value) { ::setenv(name, value.c_str(), 1); }
void UnsetEnv(const char* name) { ::unsetenv(name); }
bool MakeDir(const std::string& path) { return ::mkdir(path.c_str(), 0755) == 0; }
bool MakeFolderLink(const std::string& target, const std::string& link) {
  return ::symlink(target.c_str(), link.c_str()) == 0;
}
// Root reads a folder whatever its mode, so the answer is false for root even though the folder
// was made.
bool MakeUnreadableDir(const std::string& path) { return ::mkdir(path.c_str(), 0) == 0 && ::geteuid() != 0; }
bool MakeReadOnly(const std::string& path, bool readOnly) {
  return ::chmod(path.c_str(), readOnly ? 0444 : 0644) == 0;
}
bool UnderWine() { return false; }
std::string HostPath(const std::string& path) { return path; }
#endif

namespace {

std::optional<std::string> GetEnv(const char* name) {
#ifdef _WIN32
  const std::wstring wideName = platform::Wide(name);
  // With no buffer the call returns the length including the terminator, and the second call
  // returns it without: 4 and then 3 for "abc". A variable set to nothing gives 1 here, which
  // keeps it apart from a missing one.
  const DWORD length = ::GetEnvironmentVariableW(wideName.c_str(), nullptr, 0);
  if (length == 0) return std::nullopt;
  std::wstring value(length, L'\0');
  value.resize(::GetEnvironmentVariableW(wideName.c_str(), value.data(), length));
  return platform::Utf8(value);
#else
  const char* value = std::getenv(name);
  return value ? std::optional<std::string>(value) : std::nullopt;
#endif
}

}  // namespace

ScratchDir::ScratchDir() {
  // The process id in the name separates test programs running side by side, and this shared
  // counter separates folders within one process.
  static std::atomic<unsigned> counter{0};
  const std::string base = Join(platform::TempFolder(), "pixmill-test-" +
                                                            std::to_string(platform::ProcessId()) + "-");
  for (unsigned attempt = 0; path_.empty(); ++attempt) {
    const std::string candidate = base + std::to_string(counter.fetch_add(1));
    // Creating the folder is the claim on the name: it fails when the name exists, for instance as
    // a leftover of an earlier process with the same id, and the next number is tried.
    if (MakeDir(candidate)) path_ = candidate;
    if (attempt > 1000) throw std::runtime_error("no scratch folder");
  }
  // The old value is read before it is overwritten. The flag records whether there was one, so the
  // destructor can tell a variable that was unset from one that was empty.
  if (const auto old = GetEnv(kTempFolderVariable)) {
    hadTmpdir_ = true;
    oldTmpdir_ = *old;
  }
  SetEnv(kTempFolderVariable, path_);
}

ScratchDir::~ScratchDir() {
  // The variable is put back before the folder goes, so it does not name a folder that is being
  // removed.
  if (hadTmpdir_)
    SetEnv(kTempFolderVariable, oldTmpdir_);
  else
    UnsetEnv(kTempFolderVariable);
  RemoveTree(path_);
}

std::vector<std::string> ScratchDir::Entries() const { return EntriesOf(path_); }

// Listing order depends on the file system, so names are sorted to let tests compare whole lists.
// A folder that can't be listed looks the same as an empty one.
std::vector<std::string> ScratchDir::EntriesOf(const std::string& folder) {
  std::vector<std::string> names;
  if (const auto listing = platform::ListDirectory(folder))
    for (const auto& e : *listing) names.push_back(e.name);
  std::sort(names.begin(), names.end());
  return names;
}

// An empty list is how tests see that no temporary store was left behind in the scratch folder.
std::vector<std::string> ScratchDir::StoreFiles() const {
  std::vector<std::string> names;
  for (const auto& n : Entries())
    if (n.rfind(TempFilePrefix, 0) == 0) names.push_back(n);
  return names;
}

// Through the platform's open, so a name outside the ANSI code page and a
// long path work on Windows as they do for the programs.
void WriteFile(const std::string& path, const Bytes& bytes) {
  std::FILE* out = platform::OpenFileStream(path, "wb");
  // A failed open is not reported; the test notices by the file not being there.
  if (!out) return;
  if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), out);
  std::fclose(out);
}

// A file that can't be opened reads as empty, so a test that must tell the two apart needs Exists
// as well.
Bytes ReadFile(const std::string& path) {
  Bytes bytes;
  std::FILE* in = platform::OpenFileStream(path, "rb");
  if (!in) return bytes;
  unsigned char buffer[65536];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, in)) > 0;) bytes.insert(bytes.end(), buffer, buffer + n);
  std::fclose(in);
  return bytes;
}

bool Exists(const std::string& path) { return platform::FindEntry(path).has_value(); }

// Asks the folder itself, since case rules can differ between volumes of one system. The folder
// must be writable: without the probe file the answer is false.
bool IgnoresCase(const std::string& folder) {
  const std::string lower = Join(folder, ".case-probe"), upper = Join(folder, ".CASE-PROBE");
  WriteFile(lower, {1});
  const bool blind = Exists(upper);
  std::remove(lower.c_str());
  return blind;
}

// The casts wrap at 256, so red at (7, 0) is 259 - 256 = 3. The channels weigh x and y
// differently, which makes a flipped picture, swapped axes or swapped channels show in the values.
Rgb Gradient(int x, int y) {
  return {static_cast<std::uint8_t>(x * 37 + y * 11), static_cast<std::uint8_t>(y * 53 + 7),
          static_cast<std::uint8_t>((x ^ y) * 29 + 200)};
}

// The image must already exist at depth 24. Its rows hold red first, the reverse of the order
// MakeBmp writes.
void Fill24(Image& image, const PixelFn& fn) {
  for (int y = 0; y < image.Height(); ++y) {
    std::uint8_t* row = image.Row(y);
    for (int x = 0; x < image.Width(); ++x) {
      const Rgb c = fn(x, y);
      row[3 * x] = c.r;
      row[3 * x + 1] = c.g;
      row[3 * x + 2] = c.b;
    }
  }
}

void Make24(Image& image, int width, int height, const PixelFn& fn) {
  // A failed ASSERT returns from this function only, and the calling test runs on unless it checks
  // for the failure itself.
  ASSERT_EQ(image.Create(width, height, 24, 0), 1);
  Fill24(image, fn);
}

Bytes MakeBmp(int width, int height, const PixelFn& fn, const BmpOptions& o) {
  const std::uint32_t infoSize = o.coreHeader ? 12 : 40;
  const std::uint32_t offset = 14 + infoSize + o.extraBeforePixels;
  // Rows are padded to a multiple of four bytes: 3 pixels take 72 bits, (72 + 31) / 32 is 3, and
  // so 12 bytes are kept for 9 of colour.
  const std::uint32_t rowSize = ((width * 24 + 31) / 32) * 4;
  // Zero filling covers the row padding and the header fields not set below.
  Bytes file(offset + rowSize * static_cast<std::uint32_t>(height), 0);
  file[0] = static_cast<std::uint8_t>(o.signature[0]);
  file[1] = static_cast<std::uint8_t>(o.signature[1]);
  PutU32LE(&file[2], static_cast<std::uint32_t>(file.size()));
  PutU32LE(&file[10], offset);
  std::uint8_t* info = &file[14];
  PutU32LE(info, infoSize);
  if (o.coreHeader) {
    PutU16LE(info + 4, static_cast<std::uint16_t>(width));
    PutU16LE(info + 6, static_cast<std::uint16_t>(height));
    PutU16LE(info + 8, 1);
    // The bit count goes into the header as given, while the pixels are written as three bytes
    // each, so another value changes just what the header claims.
    PutU16LE(info + 10, o.bitCount);
  } else {
    PutU32LE(info + 4, static_cast<std::uint32_t>(width));
    // A negative height is how BMP marks rows stored from the top down.
    PutU32LE(info + 8, static_cast<std::uint32_t>(o.topDown ? -height : height));
    PutU16LE(info + 12, 1);
    PutU16LE(info + 14, o.bitCount);
    PutU32LE(info + 16, o.compression);
  }
  for (int i = 0; i < height; ++i) {
    // BMP rows normally run from the bottom up: with a height of 32, the first stored row is y =
    // 31.
    const int y = o.topDown ? i : height - 1 - i;
    std::uint8_t* row = &file[offset + rowSize * static_cast<std::uint32_t>(i)];
    for (int x = 0; x < width; ++x) {
      const Rgb c = fn(x, y);
      row[3 * x] = c.b;
      row[3 * x + 1] = c.g;
      row[3 * x + 2] = c.r;
    }
  }
  return file;
}

void ExpectUnreadable(const ScratchDir& dir, const std::string& name, const Bytes& bytes,
                      const std::string& what, Refusal refusal) {
  const std::string path = dir.File(name);
  WriteFile(path, bytes);
  Image image;
  EXPECT_EQ(LoadImageFile(path.c_str(), image), SourceUnreadable) << what;
  // A failing reader leaves the picture it made in the image: an empty one
  // shows that no store was ever made for it.
  if (refusal == Refusal::BeforeAPicture) {
    EXPECT_EQ(image.Width(), 0) << what;
  }
  // The image may hold a store of its own while it is alive, so it is released before the folder
  // is searched for leftovers.
  image.Release();
  EXPECT_TRUE(dir.StoreFiles().empty()) << what;
}

::testing::AssertionResult Matches24(const Image& image, int width, int height,
                                     const PixelFn& fn) {
  // Size and depth are settled first, which keeps the row reads below within the picture. After
  // that the first differing pixel ends the comparison, so a failure names one place.
  if (image.Width() != width || image.Height() != height || image.Depth() != 24)
    return ::testing::AssertionFailure()
           << "image is " << image.Width() << "x" << image.Height() << " depth " << image.Depth()
           << ", expected " << width << "x" << height << " depth 24";
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const std::uint8_t* p = image.Row(y) + 3 * x;
      const Rgb c = fn(x, y);
      if (p[0] != c.r || p[1] != c.g || p[2] != c.b)
        return ::testing::AssertionFailure()
               << "pixel (" << x << "," << y << ") is " << int(p[0]) << "," << int(p[1]) << ","
               << int(p[2]) << ", expected " << int(c.r) << "," << int(c.g) << "," << int(c.b);
    }
  return ::testing::AssertionSuccess();
}

// The arguments reach the shell as plain text, so quoting them is up to the caller. Error output
// is dropped unless errorsTo names a target, and an exit code of -1 with no output means the shell
// could not be started.
RunResult RunProgram(const std::string& program, const std::string& args,
                     const std::string& shellPrefix, const std::string& errorsTo) {
  RunResult r{-1, ""};
#ifdef _WIN32
  // cmd.exe runs the line; its own quotes around the whole keep the
  // program's quotes intact.
  static_cast<void>(shellPrefix);
  const std::string command = "\"\"" + HostPath(program) + "\" " + args + " 2>" +
                              (errorsTo.empty() ? "NUL" : errorsTo) + "\"";
  FILE* pipe = _popen(command.c_str(), "rb");
#else
  const std::string command =
      shellPrefix + program + " " + args + " 2>" + (errorsTo.empty() ? "/dev/null" : errorsTo);
  FILE* pipe = popen(command.c_str(), "r");
#endif
  if (!pipe) return r;
  std::array<char, 4096> buffer{};
  // The output is read to its end before the pipe is closed, since a program with more to say than
  // the pipe holds would otherwise be cut off or wait.
  for (std::size_t n; (n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0;)
    r.out.append(buffer.data(), n);
#ifdef _WIN32
  r.exitCode = _pclose(pipe);
  // Standard output is a text stream there: every line ends in CR LF.
  for (std::size_t at; (at = r.out.find("\r\n")) != std::string::npos;) r.out.erase(at, 1);
#else
  const int status = pclose(pipe);
  // pclose returns a wait status, not the exit code itself. A shell ended by a signal has no exit
  // code and is reported as -1.
  r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
#endif
  return r;
}

}  // namespace pixmill::test

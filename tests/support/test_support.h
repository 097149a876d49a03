// Fixtures shared by the engine tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/image.h"

// Ends a test on Windows as skipped, for a case that cannot arise there
// (a FIFO, /dev/full, a file size limit); the reason shows in the output.
#ifdef _WIN32
#define PIXMILL_SKIP_ON_WINDOWS(reason) GTEST_SKIP() << "not on Windows: " << (reason)
#else
#define PIXMILL_SKIP_ON_WINDOWS(reason) static_cast<void>(0)
#endif

namespace pixmill::test {

using Bytes = std::vector<std::uint8_t>;

// `path` with every '/' turned into the system's separator, so one literal
// serves both systems ("/pics/a.jpg" is "\\pics\\a.jpg" on Windows).
std::string Native(std::string path);
// folder + separator + Native(name).
std::string Join(const std::string& folder, const std::string& name);

// The variable the system's temporary folder follows: TMPDIR on POSIX, TMP
// on Windows (GetTempPathA reads it first).
extern const char* const kTempFolderVariable;
void SetEnv(const char* name, const std::string& value);
void UnsetEnv(const char* name);

bool MakeDir(const std::string& path);
// A link at `link` to the folder `target`: a symbolic link, on Windows one
// for a folder; false where the system refuses it or would not show it as a
// link (Wine).
bool MakeFolderLink(const std::string& target, const std::string& link);
// True when the tests run under Wine, whose file semantics differ from
// Windows's in a few places the tests name.
bool UnderWine();
// Makes a folder its owner cannot list; false when it can be listed all the
// same (root, or Windows, where a folder has no such mode).
bool MakeUnreadableDir(const std::string& path);
// Sets or clears a file's read-only mark (POSIX: mode 0444 or 0644;
// Windows: the read-only attribute). True when done.
bool MakeReadOnly(const std::string& path, bool readOnly = true);

// Whether the file system of `folder` ignores letter case in names (NTFS,
// and Wine's view of a Linux folder), found out with a file of its own.
bool IgnoresCase(const std::string& folder);

// A path of the machine that runs the tests (a Linux path under Wine, where
// "/x/y" is "Z:\\x\\y") as the program under test sees it.
std::string HostPath(const std::string& path);

// A fresh folder for one test, removed with everything in it afterwards.
// It is also the process's temporary folder (kTempFolderVariable) while the
// test runs, so pixel-store files are visible and counted per test.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::string& Path() const { return path_; }
  // A path inside the folder; '/' in `name` separates sub-folders.
  std::string File(const std::string& name) const { return Join(path_, name); }
  // Names of the entries in the folder, sorted.
  std::vector<std::string> Entries() const;
  static std::vector<std::string> EntriesOf(const std::string& folder);
  // Names of the temporary folder's pixel-store files.
  std::vector<std::string> StoreFiles() const;

 private:
  std::string path_;
  std::string oldTmpdir_;
  bool hadTmpdir_ = false;
};

// Gives each test its own scratch folder as `dir`.
class ScratchTest : public ::testing::Test {
 protected:
  ScratchDir dir;
};

void WriteFile(const std::string& path, const Bytes& bytes);
Bytes ReadFile(const std::string& path);
bool Exists(const std::string& path);

// R, G, B of pixel (x, y) for synthetic pictures.
using PixelFn = std::function<Rgb(int x, int y)>;
Rgb Gradient(int x, int y);  // a deterministic, varied test picture

// Fills a created 24-bit image from `fn`.
void Fill24(Image& image, const PixelFn& fn);
// Makes a 24-bit image of the given size from `fn`.
void Make24(Image& image, int width, int height, const PixelFn& fn = Gradient);

struct BmpOptions {
  bool topDown = false;      // negative height
  bool coreHeader = false;   // the 12-byte information header
  std::uint32_t compression = 0;
  std::uint16_t bitCount = 24;
  char signature[2] = {'B', 'M'};
  std::uint32_t extraBeforePixels = 0;  // gap between the header and the pixels
};
// An uncompressed bitmap file as bytes.
Bytes MakeBmp(int width, int height, const PixelFn& fn = Gradient, const BmpOptions& options = {});

enum class Refusal {
  AnyTime,         // the reader may fail after making the picture
  BeforeAPicture,  // the reader must fail before it makes any picture
};

// Writes `bytes` into the scratch folder as `name`, expects the loader to
// report it unreadable, and expects no pixel-store file left behind.
void ExpectUnreadable(const ScratchDir& dir, const std::string& name, const Bytes& bytes,
                      const std::string& what, Refusal refusal = Refusal::AnyTime);

// A program's exit code and standard output (standard error is dropped).
struct RunResult {
  int exitCode;
  std::string out;
};

// Runs `program` with `args` through the system's shell; `shellPrefix`
// (POSIX only) goes before the program on the shell's line; standard error
// goes to the file `errorsTo`, or nowhere. Output lines end in LF on both
// systems.
RunResult RunProgram(const std::string& program, const std::string& args,
                     const std::string& shellPrefix = "", const std::string& errorsTo = "");

// Asserts that the image is 24-bit and equals `fn` at every pixel.
::testing::AssertionResult Matches24(const Image& image, int width, int height, const PixelFn& fn);

}  // namespace pixmill::test

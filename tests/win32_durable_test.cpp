// Under Windows an output is on the disk before its name: the work file is
// flushed (FlushFileBuffers) before the move that gives it the target's name,
// and that move is written through. The program's own import table is patched
// to watch both calls. Built on Windows only (Linux: durable_commit_check.py).
#ifdef _WIN32
#include <windows.h>
// platform::ReplaceFile, not the Win32 macro for ReplaceFileA.
#undef ReplaceFile

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "engine/file_util.h"
#include "engine/target_file.h"
#include "platform/platform.h"
#include "platform/win32_text.h"
#include "support/test_support.h"

namespace pixmill {
namespace {

using test::ScratchTest;

// What the watched calls saw, in order.
struct Call {
  bool flush;            // else a move
  std::string identity;  // the flushed file, or the moved one
  DWORD moveFlags = 0;
};
std::vector<Call> calls;

std::string IdentityOf(HANDLE file) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!::GetFileInformationByHandle(file, &info)) return "?";
  return std::to_string(info.dwVolumeSerialNumber) + ':' + std::to_string(info.nFileIndexHigh) + ':' +
         std::to_string(info.nFileIndexLow);
}

using FlushFn = BOOL(WINAPI*)(HANDLE);
using MoveFn = BOOL(WINAPI*)(LPCWSTR, LPCWSTR, DWORD);
FlushFn realFlush = nullptr;
MoveFn realMove = nullptr;

BOOL WINAPI WatchedFlush(HANDLE file) {
  calls.push_back({true, IdentityOf(file)});
  return realFlush(file);
}

BOOL WINAPI WatchedMove(LPCWSTR from, LPCWSTR to, DWORD flags) {
  calls.push_back({false, platform::FileIdentity(platform::Utf8(from), false).value_or("?"), flags});
  return realMove(from, to, flags);
}

// Points the program's import of kernel32's `function` at `replacement`;
// the address it held before, or nullptr when the program imports no such
// function.
void* PatchImport(const char* function, void* replacement) {
  auto* base = reinterpret_cast<BYTE*>(::GetModuleHandleA(nullptr));
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(
      base + reinterpret_cast<const IMAGE_DOS_HEADER*>(base)->e_lfanew);
  const IMAGE_DATA_DIRECTORY& imports = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  for (auto* library = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress);
       library->Name != 0; ++library) {
    if (_stricmp(reinterpret_cast<const char*>(base + library->Name), "kernel32.dll") != 0) continue;
    auto* slot = reinterpret_cast<IMAGE_THUNK_DATA*>(base + library->FirstThunk);
    const auto* name = reinterpret_cast<const IMAGE_THUNK_DATA*>(base + library->OriginalFirstThunk);
    for (; slot->u1.Function != 0; ++slot, ++name) {
      if (IMAGE_SNAP_BY_ORDINAL(name->u1.Ordinal)) continue;
      const auto* byName = reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + name->u1.AddressOfData);
      if (std::strcmp(reinterpret_cast<const char*>(byName->Name), function) != 0) continue;
      DWORD rights = 0;
      if (!::VirtualProtect(&slot->u1.Function, sizeof slot->u1.Function, PAGE_READWRITE, &rights))
        return nullptr;
      void* old = reinterpret_cast<void*>(slot->u1.Function);
      slot->u1.Function = reinterpret_cast<ULONG_PTR>(replacement);
      ::VirtualProtect(&slot->u1.Function, sizeof slot->u1.Function, rights, &rights);
      return old;
    }
  }
  return nullptr;
}

class Win32Durable : public ScratchTest {
 protected:
  void SetUp() override {
    realFlush = reinterpret_cast<FlushFn>(PatchImport("FlushFileBuffers", reinterpret_cast<void*>(&WatchedFlush)));
    realMove = reinterpret_cast<MoveFn>(PatchImport("MoveFileExW", reinterpret_cast<void*>(&WatchedMove)));
    ASSERT_TRUE(realFlush && realMove) << "the program imports FlushFileBuffers and MoveFileExW";
    calls.clear();
  }
  void TearDown() override {
    if (realFlush) PatchImport("FlushFileBuffers", reinterpret_cast<void*>(realFlush));
    if (realMove) PatchImport("MoveFileExW", reinterpret_cast<void*>(realMove));
  }

  // The moves seen, each with whether its file was flushed before it.
  void ExpectEveryMoveFlushedFirstAndWrittenThrough(std::size_t moves) {
    std::size_t seen = 0;
    for (std::size_t i = 0; i < calls.size(); ++i) {
      if (calls[i].flush) continue;
      ++seen;
      EXPECT_NE(calls[i].moveFlags & MOVEFILE_WRITE_THROUGH, 0u) << "move " << seen;
      bool flushed = false;
      for (std::size_t j = 0; j < i; ++j) flushed |= calls[j].flush && calls[j].identity == calls[i].identity;
      EXPECT_TRUE(flushed) << "move " << seen << " of a file not flushed before it";
    }
    EXPECT_EQ(seen, moves);
  }
};

TEST_F(Win32Durable, EveryCommitFlushesTheWorkFileBeforeAWrittenThroughMove) {
  const struct {
    const char* name;
    ExistingOutput rule;
    bool taken;  // something at the target's name already
    ConvertStatus status;
    const char* published;  // the name that holds the new bytes, "" for none
  } cases[] = {
      {"replace, new", ExistingOutput::Replace, false, Converted, "out.bmp"},
      {"replace, over a file", ExistingOutput::Replace, true, Converted, "out.bmp"},
      {"rename, free", ExistingOutput::Rename, false, Converted, "out.bmp"},
      {"rename, taken", ExistingOutput::Rename, true, Converted, "out_2.bmp"},
      {"skip, free", ExistingOutput::Skip, false, Converted, "out.bmp"},
      {"skip, taken", ExistingOutput::Skip, true, Skipped, ""},
  };
  const test::Bytes written = {'n', 'e', 'w'};
  int number = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string folder = dir.File("case" + std::to_string(++number));
    ASSERT_TRUE(test::MakeDir(folder));
    const std::string target = platform::JoinPath(folder, "out.bmp");
    if (c.taken) test::WriteFile(target, {'o', 'l', 'd'});
    calls.clear();
    {
      OutputFolderHold hold(folder, /*followLink=*/true);
      TargetFile output(target, c.rule);
      ASSERT_TRUE(output.Reserve());
      Stream stream = OpenOutputStream(output.WorkPath());
      ASSERT_TRUE(stream);
      ASSERT_EQ(std::fwrite(written.data(), 1, written.size(), stream.get()), written.size());
      ASSERT_TRUE(FinishStream(stream));
      EXPECT_EQ(output.Commit(), c.status);
    }
    if (*c.published) {
      EXPECT_EQ(test::ReadFile(platform::JoinPath(folder, c.published)), written);
      ExpectEveryMoveFlushedFirstAndWrittenThrough(1);
    } else {
      // Nothing published waits for no disk.
      EXPECT_TRUE(calls.empty());
    }
  }
}

// What the window's settings file is saved with.
TEST_F(Win32Durable, ASyncedStreamReplacesAFileWrittenThrough) {
  const std::string work = dir.File("pixmill.ini.new");
  const std::string path = dir.File("pixmill.ini");
  test::WriteFile(path, {'o', 'l', 'd'});
  std::FILE* stream = platform::OpenWriteStream(work);
  ASSERT_TRUE(stream);
  ASSERT_EQ(std::fwrite("new", 1, 3, stream), 3u);
  EXPECT_TRUE(platform::SyncStream(stream));
  std::fclose(stream);
  ASSERT_TRUE(platform::ReplaceFile(work, path));
  EXPECT_EQ(test::ReadFile(path), (test::Bytes{'n', 'e', 'w'}));
  ExpectEveryMoveFlushedFirstAndWrittenThrough(1);
}

}  // namespace
}  // namespace pixmill
#endif  // _WIN32

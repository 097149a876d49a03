/*
 * Checks the platform layer against real files, environment settings and threads. The code page
 * tests force a page through an override held by a scope object, then ask how bytes and separators
 * are classified. The file tests create entries in a scratch folder and compare what the platform
 * calls report; their bodies are compiled only outside Windows. The last test counts live objects
 * to follow a per-thread slot through two nested threads.
 */
#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>

#include "platform/platform.h"
#include "platform/thread_slot.h"
#include "support/test_support.h"

namespace pixmill {
namespace {

using platform::CodePage;
using test::ScratchTest;
using PlatformFiles = ScratchTest;

// Forces a code page until the end of the block. Scopes must not be nested, as the destructor
// clears the override instead of bringing back an earlier one.
class CodePageScope {
 public:
  explicit CodePageScope(CodePage page) { platform::SetCodePageOverride(page); }
  ~CodePageScope() { platform::SetCodePageOverride(std::nullopt); }
};

TEST(CodePage, LeadBytesOnlyUnderGbk) {
  {
    CodePageScope gbk(CodePage::Gbk);
    // Lead bytes run from 0x81 to 0xFE; both ends and their outer neighbours are tried.
    EXPECT_TRUE(platform::IsLeadByte(0x81));
    EXPECT_TRUE(platform::IsLeadByte(0xFE));
    EXPECT_FALSE(platform::IsLeadByte(0x80));
    EXPECT_FALSE(platform::IsLeadByte(0xFF));
    EXPECT_FALSE(platform::IsLeadByte('a'));
  }
  CodePageScope utf8(CodePage::Utf8);
  EXPECT_FALSE(platform::IsLeadByte(0x81));
  // 0xE4 starts a three-byte UTF-8 sequence, yet it is no lead byte in the double-byte sense meant
  // here.
  EXPECT_FALSE(platform::IsLeadByte(0xE4));
}

TEST(CodePage, TrailByteIsNoSeparator) {
  // 0x95 0x5C is one GBK character whose second byte is a backslash.
  const std::string gbkName = "C:\\a\x95\x5C";
  {
    CodePageScope gbk(CodePage::Gbk);
    EXPECT_FALSE(platform::EndsWithSeparator(gbkName, '\\'));
    EXPECT_TRUE(platform::EndsWithSeparator(gbkName + "\\", '\\'));
    // The pair at 1 and 2 counts as one character, so b starts at 3. The literal is split because
    // b is a hex digit and would otherwise join the escape before it.
    EXPECT_EQ(platform::CharacterStarts("a\x95\x5C" "b"), (std::vector<std::size_t>{0, 1, 3}));
    // A lead byte at the very end has no trail: it stands alone.
    EXPECT_EQ(platform::CharacterStarts("a\x95"), (std::vector<std::size_t>{0, 1}));
  }
  CodePageScope single(CodePage::SingleByte);
  // With one byte per character, the same final 0x5C is a real backslash.
  EXPECT_TRUE(platform::EndsWithSeparator(gbkName, '\\'));
  EXPECT_TRUE(platform::EndsWithSeparator(test::Native("/tmp/")));
  EXPECT_FALSE(platform::EndsWithSeparator(""));
}

TEST_F(PlatformFiles, TempFolderFollowsTmpdir) {
  PIXMILL_SKIP_ON_WINDOWS("TMPDIR and /tmp are POSIX's; Win32Platform checks GetTempPathA");
#ifndef _WIN32
  // Holds only if TMPDIR already points at the scratch folder when the test body starts.
  EXPECT_EQ(platform::TempFolder(), dir.Path());
  // Trailing slashes are dropped from the result.
  setenv("TMPDIR", (dir.Path() + "///").c_str(), 1);
  EXPECT_EQ(platform::TempFolder(), dir.Path());
  // A folder that does not exist is passed over in favour of /tmp.
  setenv("TMPDIR", dir.File("nope").c_str(), 1);
  EXPECT_EQ(platform::TempFolder(), "/tmp");
#endif
}

TEST_F(PlatformFiles, ListingCarriesAttributes) {
  PIXMILL_SKIP_ON_WINDOWS("FIFOs, links and dot files are POSIX's; Win32Platform checks the real attributes");
#ifndef _WIN32
  test::WriteFile(dir.File("plain.jpg"), {1});
  test::WriteFile(dir.File(".hidden.png"), {1});
  ASSERT_EQ(mkdir(dir.File("sub").c_str(), 0755), 0);
  ASSERT_EQ(mkfifo(dir.File("pipe").c_str(), 0644), 0);
  // The link's target does not exist, so the listing has to describe the link itself and not fail
  // on following it.
  ASSERT_EQ(symlink("nowhere", dir.File("dangling").c_str()), 0);
  const auto listing = platform::ListDirectory(dir.Path());
  ASSERT_TRUE(listing);
  // A missing name is recorded as a failure and yields default attributes, so the end iterator is
  // not dereferenced and the other checks still run.
  auto find = [&](const std::string& name) {
    const auto it = std::find_if(listing->begin(), listing->end(),
                                 [&](const auto& e) { return e.name == name; });
    EXPECT_NE(it, listing->end()) << name;
    return it == listing->end() ? platform::EntryAttributes{} : it->attributes;
  };
  EXPECT_EQ(listing->size(), 5u) << "no . or ..";
  EXPECT_TRUE(find("plain.jpg").archive);
  EXPECT_FALSE(find("plain.jpg").hidden);
  EXPECT_TRUE(find(".hidden.png").hidden);
  EXPECT_TRUE(find("sub").directory);
  EXPECT_FALSE(find("sub").archive);
  // What is neither a regular file nor a folder is reported as system.
  EXPECT_TRUE(find("pipe").system);
  EXPECT_TRUE(find("dangling").system);
  EXPECT_FALSE(platform::ListDirectory(dir.File("nope")));
#endif
}

TEST_F(PlatformFiles, ReadOnlyMeansWeMayNotWrite) {
  PIXMILL_SKIP_ON_WINDOWS("file modes are POSIX's; Win32Platform checks the read-only attribute");
#ifndef _WIN32
  const std::string path = dir.File("locked.bmp");
  test::WriteFile(path, {1});
  ASSERT_EQ(chmod(path.c_str(), 0444), 0);
  const auto entry = platform::FindEntry(path);
  ASSERT_TRUE(entry);
  // root may write anything, so only an ordinary user sees the file locked.
  EXPECT_EQ(entry->readOnly, geteuid() != 0);
#endif
}

TEST_F(PlatformFiles, ExclusiveCreationRefusesTakenNames) {
  PIXMILL_SKIP_ON_WINDOWS("symbolic links need a privilege there; Win32Platform checks taken names");
#ifndef _WIN32
  platform::NativeFile file = platform::kNoFile;
  const std::string path = dir.File("x");
  EXPECT_EQ(platform::CreateExclusiveFile(path, file, true), platform::CreateResult::Created);
  platform::CloseFile(file);
  // Closing the file does not free its name.
  EXPECT_EQ(platform::CreateExclusiveFile(path, file, true), platform::CreateResult::NameTaken);
  // A creation that followed this dangling link would succeed and make the target, which is why
  // the target is checked afterwards.
  ASSERT_EQ(symlink(dir.File("target").c_str(), dir.File("link").c_str()), 0);
  EXPECT_EQ(platform::CreateExclusiveFile(dir.File("link"), file, true),
            platform::CreateResult::NameTaken);
  EXPECT_FALSE(test::Exists(dir.File("target")));
  // A missing parent folder is a different result from a taken name, since trying another name
  // there would not help.
  EXPECT_EQ(platform::CreateExclusiveFile(dir.File("no/dir"), file, true),
            platform::CreateResult::Failed);
#endif
}

}  // namespace
}  // namespace pixmill

namespace pixmill {
namespace {

// A thread's slot object is made on first use, is the same object for that
// thread, and is deleted when the thread ends; other threads have their own.
struct Counted {
  // Atomic because objects are made and deleted on different threads.
  static inline std::atomic<int> alive{0};
  Counted() { ++alive; }
  ~Counted() { --alive; }
  std::string text;
};

TEST(ThreadSlot, EachThreadGetsItsOwnObjectDeletedWhenTheThreadEnds) {
  // Static storage lets the outer lambda use the slot without a capture.
  static platform::ThreadSlot<Counted> slot;
  std::thread([] {
    // Find only looks; the object is made by the first Get.
    EXPECT_EQ(slot.Find(), nullptr);
    Counted* first = slot.Get();
    ASSERT_NE(first, nullptr);
    first->text = std::string(100, 'x');  // on the heap, as the strings that crashed were
    EXPECT_EQ(slot.Get(), first);
    EXPECT_EQ(Counted::alive.load(), 1);
    // Joined at once, so the inner thread's object must be gone before the next count, which
    // returns from 2 to 1.
    std::thread([&] { EXPECT_NE(slot.Get(), first); }).join();
    EXPECT_EQ(Counted::alive.load(), 1) << "the inner thread's object went with it";
  }).join();
  EXPECT_EQ(Counted::alive.load(), 0);
}

}  // namespace
}  // namespace pixmill

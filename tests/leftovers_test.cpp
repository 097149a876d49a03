// What an ended process leaves in the temporary folder and the output
// folders, and who may remove it.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <chrono>
#include <thread>

#include "codecs/convert.h"
#include "codecs/loader.h"
#include "engine/file_util.h"
#include "engine/temp_registry.h"
#include "support/test_support.h"

namespace pixmill {
namespace {

using test::Bytes;
using test::ScratchTest;
using LeftoverFiles = ScratchTest;

#ifndef _WIN32
// Holds an flock on a file from another process, as a live run does.
class LockHolder {
 public:
  explicit LockHolder(const std::string& path) {
    int ready[2];
    if (::pipe(ready) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      const int fd = ::open(path.c_str(), O_RDWR | O_CREAT, 0600);
      ::flock(fd, LOCK_EX);
      char c = 1;
      (void)!::write(ready[1], &c, 1);
      ::pause();
      _exit(0);
    }
    char c = 0;
    (void)!::read(ready[0], &c, 1);
    ::close(ready[0]);
    ::close(ready[1]);
  }
  ~LockHolder() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }

 private:
  pid_t pid_ = -1;
};

#endif

struct SweepCase {
  const char* name;
  bool removed;
};

// The stores of the temporary folder: only unheld files of our own naming.
TEST_F(LeftoverFiles, StoreSweepRemovesOnlyUnheldStoresOfOurNaming) {
  PIXMILL_SKIP_ON_WINDOWS("the live holder is a forked process with flock; a symbolic link");
#ifndef _WIN32
  const std::string victim = dir.File("victim.txt");
  test::WriteFile(victim, {'v'});
  const SweepCase cases[] = {
      {"RERURARO0.tmp", true},     {"RERURARO123.tmp", true},  {"RERURARO.tmp", false},
      {"RERURAROx.tmp", false},    {"RERURARO1.tmpx", false},  {"RERURARO1-2.tmp", false},
      {"other5.tmp", false},       {"RERURARO9.tmp", false},   // held by a live process
      {"RERURARO8.tmp", false},                                 // a link
      {"RERURARO7.tmp", false},                                 // a folder
  };
  for (const auto& c : cases) test::WriteFile(dir.File(c.name), {1});
  LockHolder live(dir.File("RERURARO9.tmp"));
  std::remove(dir.File("RERURARO8.tmp").c_str());
  ASSERT_EQ(::symlink(victim.c_str(), dir.File("RERURARO8.tmp").c_str()), 0);
  std::remove(dir.File("RERURARO7.tmp").c_str());
  ASSERT_EQ(::mkdir(dir.File("RERURARO7.tmp").c_str(), 0700), 0);
  Image alive;  // this process's own live store stays too
  ASSERT_EQ(alive.Create(4, 4, 24, 0), 1);

  SweepStaleStores();
  for (const auto& c : cases) EXPECT_EQ(test::Exists(dir.File(c.name)), !c.removed) << c.name;
  EXPECT_TRUE(test::Exists(alive.StorePath()));
  EXPECT_EQ(test::ReadFile(victim), (Bytes{'v'}));
#endif
}

TEST_F(LeftoverFiles, WorkFileSweepRemovesOnlyUnheldWorkFiles) {
  PIXMILL_SKIP_ON_WINDOWS("the live holder is a forked process with flock");
#ifndef _WIN32
  const SweepCase cases[] = {
      {".pixmill-12-0.part", true}, {".pixmill-1-77.part", true}, {".pixmill-12.part", false},
      {".pixmill--1.part", false},  {"pixmill-1-2.part", false},  {".pixmill-1-2-3.part", false},
      {".pixmill-5-5.part", false},  // held by a live process
      {"photo.Png", false},
  };
  for (const auto& c : cases) test::WriteFile(dir.File(c.name), {1});
  LockHolder live(dir.File(".pixmill-5-5.part"));
  SweepStaleWorkFiles(dir.Path());
  for (const auto& c : cases) EXPECT_EQ(test::Exists(dir.File(c.name)), !c.removed) << c.name;
#endif
}

// Leftovers that nobody holds go on every system, whatever the sweep takes
// to tell them from live files.
TEST_F(LeftoverFiles, UnheldLeftoversAreSwept) {
  const std::string store = dir.File("RERURARO5.tmp");
  const std::string work = dir.File(".pixmill-3-4.part");
  test::WriteFile(store, {1});
  test::WriteFile(work, {1});
  SweepStaleStores();
  SweepStaleWorkFiles(dir.Path());
  EXPECT_FALSE(test::Exists(store));
  EXPECT_FALSE(test::Exists(work));
}

// Only the user's own leftovers go; root can make a file of someone else.
TEST_F(LeftoverFiles, SweepLeavesOtherUsersFiles) {
  PIXMILL_SKIP_ON_WINDOWS("files are given away with chown");
#ifndef _WIN32
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a file away";
  const std::string foreign = dir.File("RERURARO4.tmp");
  test::WriteFile(foreign, {1});
  ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);
  SweepStaleStores();
  EXPECT_TRUE(test::Exists(foreign));
#endif
}

// A live store and a live work file cannot be swept, not even by their own
// process through a second handle.
TEST_F(LeftoverFiles, LiveFilesHoldTheirLock) {
  Image image;
  ASSERT_EQ(image.Create(2, 2, 24, 0), 1);
  EXPECT_FALSE(platform::RemoveIfUnheld(image.StorePath()));
  const std::string source = dir.File("s.bmp");
  test::WriteFile(source, test::MakeBmp(2, 2));
  bool held = false;
  RunConversion(source.c_str(), dir.File("o.Bmp").c_str(), 24,
                [&](const std::string& path, Image&) {
                  held = !platform::RemoveIfUnheld(path) && test::Exists(path);
                  return true;
                });
  EXPECT_TRUE(held);
}

// Leftover names are skipped once, not by every later store: each search
// starts where the last one ended, so a name freed there is reused at once.
TEST_F(LeftoverFiles, StoreNumbersContinueWhereTheLastSearchEnded) {
  for (int n = 0; n < 10; ++n) test::WriteFile(dir.File("RERURARO" + std::to_string(n) + ".tmp"), {1});
  Image first;
  ASSERT_EQ(first.Create(1, 1, 8, 0), 1);
  EXPECT_EQ(first.StorePath(), dir.File("RERURARO10.tmp"));
  first.Release();
  for (int n = 0; n < 10; ++n) std::remove(dir.File("RERURARO" + std::to_string(n) + ".tmp").c_str());
  Image again, second;
  ASSERT_EQ(again.Create(1, 1, 8, 0), 1);
  ASSERT_EQ(second.Create(1, 1, 8, 0), 1);
  EXPECT_EQ(again.StorePath(), dir.File("RERURARO10.tmp")) << "the freed name, reused";
  EXPECT_EQ(second.StorePath(), dir.File("RERURARO11.tmp"));
}

// ---- The real program ------------------------------------------------------

#ifndef _WIN32

// Starts the program with its standard output on `out` and its standard
// error on `errors` (-1: /dev/null).
pid_t StartCli(const std::vector<std::string>& args, int out = -1, int errors = -1) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(out >= 0 ? out : null, STDOUT_FILENO);
    ::dup2(errors >= 0 ? errors : null, STDERR_FILENO);
    std::vector<char*> argv{const_cast<char*>(PIXMILL_CLI)};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(PIXMILL_CLI, argv.data());
    _exit(127);
  }
  return pid;
}

int Wait(pid_t pid) {
  int status = 0;
  ::waitpid(pid, &status, 0);
  return status;
}

#endif

std::vector<std::string> Matching(const std::vector<std::string>& names, const std::string& prefix) {
  std::vector<std::string> out;
  for (const auto& n : names)
    if (n.rfind(prefix, 0) == 0) out.push_back(n);
  return out;
}

// A conversion far enough along that it holds a store and a work file.
class Converting : public ScratchTest {
 protected:
  void SetUp() override {
    source = dir.File("big.bmp");
    test::WriteFile(source, test::MakeBmp(3000, 2000));
    out = dir.File("out");
    ASSERT_TRUE(test::MakeDir(out));
  }
#ifndef _WIN32
  // Starts the program on the big source (after `before`, when given) and
  // waits until it writes.
  pid_t StartBigConversion(int stdoutTo = -1, const std::string& before = "",
                           bool waitForWork = true, int stderrTo = -1) {
    std::vector<std::string> args = {"-f", "png", "-j", "2", "-o", out};
    if (!before.empty()) args.push_back(before);
    args.push_back(source);
    args.push_back(dir.File("never-started.bmp"));
    const pid_t pid = StartCli(args, stdoutTo, stderrTo);
    for (int i = 0; waitForWork && i < 20000 && WorkFiles().empty(); ++i)
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    return pid;
  }
  void ExpectNothingLeft() {
    EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"big.bmp", "out", "small.bmp"}));
    EXPECT_EQ(test::ScratchDir::EntriesOf(out), (std::vector<std::string>{})) << "out";
  }
  // Stops the conversion once its store and work file are live, locked and
  // not only created: a run stopped between the two steps holds nothing a
  // sweep must spare. While it is stopped, our own test lock cannot race it.
  ::testing::AssertionResult StopWhileHolding(pid_t pid) {
    for (int attempt = 0; attempt < 20000; ++attempt) {
      int status = 0;
      if (::kill(pid, SIGSTOP) != 0 || ::waitpid(pid, &status, WUNTRACED) != pid ||
          !WIFSTOPPED(status))
        return ::testing::AssertionFailure() << "ended before it held its files: " << status;
      const auto stores = Stores(), work = WorkFiles();
      const bool held =
          !stores.empty() && !work.empty() &&
          std::all_of(stores.begin(), stores.end(), [&](auto& n) { return IsHeld(dir.File(n)); }) &&
          std::all_of(work.begin(), work.end(), [&](auto& n) { return IsHeld(out + "/" + n); });
      if (held) return ::testing::AssertionSuccess();
      ::kill(pid, SIGCONT);
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    return ::testing::AssertionFailure() << "never held a store and a work file";
  }
  // A SIGINT that reaches the program while its conversion holds its files,
  // however loaded the machine: sent while it is stopped there.
  ::testing::AssertionResult InterruptWhileHolding(pid_t pid) {
    if (auto held = StopWhileHolding(pid); !held) return held;
    if (::kill(pid, SIGINT) != 0 || ::kill(pid, SIGCONT) != 0) return ::testing::AssertionFailure() << "kill";
    return ::testing::AssertionSuccess();
  }
  // Whether another process holds the lock of `path`; ours, if we get it,
  // goes again at once.
  static bool IsHeld(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0;
    ::close(fd);
    return held;
  }
  void MakeSmall() { test::WriteFile(dir.File("small.bmp"), test::MakeBmp(4, 4)); }
#endif
  std::vector<std::string> Stores() const { return dir.StoreFiles(); }
  std::vector<std::string> WorkFiles() const {
    return Matching(test::ScratchDir::EntriesOf(out), ".pixmill-");
  }

  std::string source, out;
};

// Waits until the file at `path` holds `text`; false after about ten seconds.
bool WaitForText(const std::string& path, const std::string& text) {
  for (int i = 0; i < 20000; ++i) {
    const test::Bytes bytes = test::ReadFile(path);
    if (std::string(bytes.begin(), bytes.end()).find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  return false;
}

// Ctrl-C twice, a kill, a logout or a quit key in the middle of a
// conversion: the live files go, the program ends as the signal ends it,
// and no more status lines appear.
TEST_F(Converting, EndRequestsRemoveTheLiveFilesAndEndAsTheSignal) {
  PIXMILL_SKIP_ON_WINDOWS("the program is started, stopped and ended with fork and POSIX signals");
#ifndef _WIN32
  MakeSmall();
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(sig);
    const std::string lines = dir.File("lines.txt"), errors = dir.File("errors.txt");
    const int fd = ::open(lines.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int errorsFd = ::open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const pid_t pid = StartBigConversion(fd, "", true, errorsFd);
    ::close(fd);
    ::close(errorsFd);
    ASSERT_FALSE(WorkFiles().empty());
    ASSERT_FALSE(Stores().empty());
    if (sig == SIGINT) {  // the first one only stops the run from starting files
      ASSERT_TRUE(InterruptWhileHolding(pid));
      ASSERT_TRUE(WaitForText(errors, "Ctrl-C again"));
      ASSERT_TRUE(StopWhileHolding(pid));  // the second one comes while it converts
      ASSERT_EQ(::kill(pid, sig), 0);
      ASSERT_EQ(::kill(pid, SIGCONT), 0);
    } else {
      ASSERT_EQ(::kill(pid, sig), 0);
    }
    const int status = Wait(pid);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << status;
    EXPECT_TRUE(test::ReadFile(lines).empty()) << "nothing said for files not finished";
    std::remove(lines.c_str());
    std::remove(errors.c_str());
    ExpectNothingLeft();
  }
#endif
}

// A first Ctrl-C on one worker: the big file being converted finishes and
// gets its line, the small one after it never starts and gets none, and
// the run ends with status 130 and nothing of its own left but the output.
TEST_F(Converting, FirstInterruptFinishesTheFileConvertingAndStartsNoOther) {
  PIXMILL_SKIP_ON_WINDOWS("the program is started and interrupted with fork and POSIX signals");
#ifndef _WIN32
  MakeSmall();
  const std::string lines = dir.File("lines.txt"), errors = dir.File("errors.txt");
  const int fd = ::open(lines.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  const int errorsFd = ::open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  const pid_t pid = StartCli({"-f", "png", "-j", "1", "-o", out, source, dir.File("small.bmp")}, fd, errorsFd);
  ::close(fd);
  ::close(errorsFd);
  for (int i = 0; i < 20000 && WorkFiles().empty(); ++i) std::this_thread::sleep_for(std::chrono::microseconds(500));
  ASSERT_TRUE(InterruptWhileHolding(pid));
  const int status = Wait(pid);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 130);
  const test::Bytes said = test::ReadFile(lines);
  const std::string text(said.begin(), said.end());
  EXPECT_EQ(text.rfind("Converted", 0), 0u) << text;
  EXPECT_NE(text.find("big.bmp"), std::string::npos) << text;
  EXPECT_EQ(text.find("small"), std::string::npos) << "a file never started has no line: " << text;
  EXPECT_TRUE(WaitForText(errors, "interrupted, 1 not converted"));
  EXPECT_EQ(test::ScratchDir::EntriesOf(out), (std::vector<std::string>{"big.Png"}));
  const test::Bytes png = test::ReadFile(out + "/big.Png");
  ASSERT_GT(png.size(), 8u);
  EXPECT_EQ(png[1], 'P') << "a whole PNG file, renamed into place";
  EXPECT_TRUE(Stores().empty());
#endif
}

// A reader of the status lines that went away ends the program the way a
// broken pipe ends others, with the files it was writing removed.
TEST_F(Converting, BrokenStatusPipeEndsTheRunWithoutLeavingFiles) {
  PIXMILL_SKIP_ON_WINDOWS("the program is started, stopped and ended with fork and POSIX signals");
#ifndef _WIN32
  MakeSmall();
  int pipeEnds[2];
  ASSERT_EQ(::pipe(pipeEnds), 0);
  ::close(pipeEnds[0]);  // nobody reads
  // The small file's line is written while the big one is converting.
  const pid_t pid = StartBigConversion(pipeEnds[1], dir.File("small.bmp"), false);
  ::close(pipeEnds[1]);
  const int status = Wait(pid);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGPIPE) << status;
  EXPECT_TRUE(Stores().empty());
  EXPECT_TRUE(WorkFiles().empty());
  EXPECT_FALSE(test::Exists(out + "/big.Png"));
#endif
}

TEST_F(Converting, KilledRunsLeftoversAreSweptByTheNextRunButALiveRunsStay) {
  PIXMILL_SKIP_ON_WINDOWS("the program is started, stopped and ended with fork and POSIX signals");
#ifndef _WIN32
  MakeSmall();
  const std::string small = dir.File("small.bmp");

  const pid_t live = StartBigConversion();
  ASSERT_TRUE(StopWhileHolding(live));  // live, holding its files, going nowhere
  const auto liveStores = Stores();
  const auto liveWork = WorkFiles();
  ASSERT_FALSE(liveStores.empty());
  ASSERT_EQ(liveWork.size(), 1u);

  EXPECT_EQ(Wait(StartCli({"-f", "bmp", "-o", out, small})), 0);
  EXPECT_EQ(Stores(), liveStores) << "a live process's stores stay";
  EXPECT_EQ(WorkFiles(), liveWork) << "and so does its work file";

  ASSERT_EQ(::kill(live, SIGKILL), 0);
  Wait(live);
  EXPECT_EQ(Stores(), liveStores) << "a killed process removes nothing";
  EXPECT_EQ(Wait(StartCli({"-f", "bmp", "-o", out, small})), 0);
  EXPECT_TRUE(Stores().empty());
  EXPECT_TRUE(WorkFiles().empty());
  EXPECT_TRUE(test::Exists(out + "/small.Bmp"));
#endif
}

}  // namespace
}  // namespace pixmill

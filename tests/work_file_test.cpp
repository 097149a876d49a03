// The conversion frame's work file: what every writer writes through, and
// what is left when a write fails or someone meddles with the folder.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>

#include "codecs/bmp.h"
#include "codecs/convert.h"
#include "engine/report.h"
#include "engine/target_file.h"
#include "file_size_limit.h"
#include "support/test_support.h"

namespace pixmill {
namespace {

using test::Bytes;
using test::ScratchTest;
using WorkFile = ScratchTest;

struct WriterCase {
  const char* name;
  WriteStep write;
};

void PrintTo(const WriterCase& c, std::ostream* os) { *os << c.name; }

const WriterCase kWriters[] = {
    {"Bmp",
     [](const std::string& p, Image& i) {
       BmpCodec w;
       return w.OpenWrite(p, &i, 24) == 1 && w.WriteImage() == 1;
     }},
    {"Jpeg",
     [](const std::string& p, Image& i) {
       JpegCodec w;
       return w.WriteJpeg(p, &i, 75, 1, false, 0) == 1;
     }},
    {"Pcx",
     [](const std::string& p, Image& i) {
       PcxCodec w;
       return w.OpenWrite(p, &i, 24) == 1 && w.WriteImage() == 1;
     }},
    {"Png",
     [](const std::string& p, Image& i) {
       PngCodec w;
       return w.OpenWrite(p, &i, 24, 0) == 1 && w.WriteImage() == 1;
     }},
    {"Pnm",
     [](const std::string& p, Image& i) {
       PnmWriter w;
       return w.OpenWrite(p, &i, PnmPixelMap, 1) == 1 && w.WriteImage() == 1;
     }},
    {"Pic",
     [](const std::string& p, Image& i) {
       PicWriter w;
       return w.OpenWrite(p, &i, 24) == 1 && w.WriteImage() == 1;
     }},
    {"Sgi",
     [](const std::string& p, Image& i) {
       SgiWriter w;
       return w.OpenWrite(p, &i, 24, 0) == 1 && w.WriteImage() == 1;
     }},
    {"Tiff",
     [](const std::string& p, Image& i) {
       TiffCodec w;
       return w.OpenWrite(p, &i, 24) == 1 && w.WriteImage() == 1;
     }},
};

class EveryWriter : public ScratchTest, public ::testing::WithParamInterface<WriterCase> {
 protected:
  std::string Source(int width, int height) {
    const std::string path = dir.File("src.bmp");
    test::WriteFile(path, test::MakeBmp(width, height));
    return path;
  }
};

// Whoever may write the output folder can put a hard link to another file
// of ours at the work file's name between its creation and the writer's
// open. The writer must still write into the file the frame created.
TEST_P(EveryWriter, HardLinkSwappedInAtTheWorkFileIsNeverWrittenThrough) {
  PIXMILL_SKIP_ON_WINDOWS("an open work file cannot be deleted there, so no link can take its name (Win32Platform checks that)");
#ifndef _WIN32
  const std::string source = Source(32, 24);
  const std::string victim = dir.File("victim.txt"), target = dir.File("out.img");
  const Bytes precious = {'k', 'e', 'e', 'p', ' ', 'm', 'e'};
  test::WriteFile(victim, precious);
  const auto status = RunConversion(source.c_str(), target.c_str(), 24,
                                    [&](const std::string& path, Image& image) {
                                      EXPECT_EQ(::unlink(path.c_str()), 0);
                                      EXPECT_EQ(::link(victim.c_str(), path.c_str()), 0);
                                      return GetParam().write(path, image);
                                    });
  EXPECT_EQ(test::ReadFile(victim), precious);
  EXPECT_EQ(status, WriteFailed) << "the name no longer holds what was written";
  EXPECT_FALSE(test::Exists(target));
#endif
}

// As on a full disk, whether the write fails in the rows or only when the
// last buffered bytes go out: whatever the writer, the failed write leaves
// neither a target nor a work file behind.
TEST_P(EveryWriter, FailedWriteLeavesNothingBehind) {
  PIXMILL_SKIP_ON_WINDOWS("no file size limit to make a write fail");
  for (const auto& [width, height] : {std::pair{32, 32}, std::pair{800, 600}}) {
    SCOPED_TRACE(width);
    const std::string source = Source(width, height);
    const std::string target = dir.File("out.img");
    const auto status = RunConversion(source.c_str(), target.c_str(), 24,
                                      [](const std::string& path, Image& image) {
                                        test::FileSizeLimit limit(600);
                                        EXPECT_TRUE(limit.Active());
                                        return GetParam().write(path, image);
                                      });
    EXPECT_EQ(status, WriteFailed);
    EXPECT_EQ(TakeReport().cause, FailureCause::FileTooLarge) << "the write's own error is the reason";
    EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"src.bmp"}));
  }
}

TEST_P(EveryWriter, WritesThroughTheWorkFileIntoTheTarget) {
  const std::string source = Source(5, 3);
  const std::string target = dir.File("out.img");
  std::string workPath;
  const auto status = RunConversion(source.c_str(), target.c_str(), 24,
                                    [&](const std::string& path, Image& image) {
                                      workPath = path;
                                      return GetParam().write(path, image);
                                    });
  ASSERT_EQ(status, Converted);
  EXPECT_GT(test::ReadFile(target).size(), 15u);
  EXPECT_FALSE(test::Exists(workPath));
  EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"out.img", "src.bmp"}));
}

INSTANTIATE_TEST_SUITE_P(Writers, EveryWriter, ::testing::ValuesIn(kWriters),
                         [](const auto& info) { return std::string(info.param.name); });

// The work file's name must not grow with the target's: any name the file
// system takes for the output must convert.
TEST_F(WorkFile, OutputNamesUpToTheFileSystemLimitConvert) {
  PIXMILL_SKIP_ON_WINDOWS("a narrow-function path ends at MAX_PATH (260 bytes), folder included");
  const std::string source = dir.File("s.bmp");
  test::WriteFile(source, test::MakeBmp(3, 2));
  for (std::size_t length : {100u, 242u, 250u, 255u}) {
    const std::string target = dir.File(std::string(length - 4, 'n') + ".Bmp");
    EXPECT_EQ(ConvertToBmp(source.c_str(), target.c_str()), Converted) << length;
    EXPECT_EQ(test::ReadFile(target), test::MakeBmp(3, 2)) << length;
  }
}

#ifndef _WIN32
class UmaskScope {
 public:
  explicit UmaskScope(mode_t mask) : old_(::umask(mask)) {}
  ~UmaskScope() { ::umask(old_); }

 private:
  mode_t old_;
};

mode_t ModeOf(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

#endif

// A replaced output keeps who may read it; a new one gets what any newly
// created file gets under the umask.
TEST_F(WorkFile, OutputModeFollowsTheReplacedFileOrTheUmask) {
  PIXMILL_SKIP_ON_WINDOWS("file modes and the umask are POSIX's; a Windows output takes its folder's ACL");
#ifndef _WIN32
  const std::string source = dir.File("s.bmp");
  test::WriteFile(source, test::MakeBmp(3, 2));
  const struct {
    mode_t existing;  // 0: no file there yet
    mode_t umask;
    mode_t expected;
  } cases[] = {{0, 022, 0644}, {0, 077, 0600}, {0, 0, 0666},
               {0600, 022, 0600}, {0640, 077, 0640}, {0604, 0, 0604}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << std::oct << c.existing << " " << c.umask);
    const std::string target = dir.File("out.Bmp");
    std::remove(target.c_str());
    if (c.existing) {
      test::WriteFile(target, {'o', 'l', 'd'});
      ASSERT_EQ(::chmod(target.c_str(), c.existing), 0);
    }
    UmaskScope mask(c.umask);
    ASSERT_EQ(ConvertToBmp(source.c_str(), target.c_str()), Converted);
    EXPECT_EQ(ModeOf(target), c.expected);
  }
#endif
}

// What stands at the target's name and must not be replaced: the write
// fails with its reason and the thing itself stays as it was.
TEST_F(WorkFile, TargetsThatMustNotBeReplacedFailWithTheirReason) {
  const std::string source = dir.File("s.bmp");
  test::WriteFile(source, test::MakeBmp(3, 2));
  const std::string readOnly = dir.File("kept.Bmp"), folder = dir.File("folder.Bmp");
  test::WriteFile(readOnly, {'m', 'i', 'n', 'e'});
  ASSERT_TRUE(test::MakeReadOnly(readOnly));
  ASSERT_TRUE(test::MakeDir(folder));
  const struct {
    const std::string& target;
    FailureCause cause;
  } cases[] = {{readOnly, FailureCause::ReadOnlyTarget}, {folder, FailureCause::TargetIsFolder}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    EXPECT_EQ(ConvertToBmp(source.c_str(), c.target.c_str()), WriteFailed);
    EXPECT_EQ(TakeReport().cause, c.cause);
  }
  EXPECT_EQ(test::ReadFile(readOnly), (Bytes{'m', 'i', 'n', 'e'}));
  EXPECT_EQ(test::ScratchDir::EntriesOf(folder), (std::vector<std::string>{}));
  EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"folder.Bmp", "kept.Bmp", "s.bmp"}));
  test::MakeReadOnly(readOnly, false);
}

// While a run holds its output folder, the folder either cannot be moved
// (Windows: the handle keeps it) or, moved, replaced by another folder or
// by a link, takes none of the run's outputs: they fail, and neither folder
// keeps anything of them.
TEST_F(WorkFile, HeldOutputFolderMovedAwayTakesNoOutputs) {
  const std::string source = dir.File("s.bmp");
  test::WriteFile(source, test::MakeBmp(3, 2));
  const std::string out = dir.File("out"), moved = dir.File("moved");
  ASSERT_TRUE(test::MakeDir(out));
  OutputFolderHold hold(out, /*followLink=*/true);
  ASSERT_TRUE(hold.Held());
  const std::string target = test::Join(out, "a.Bmp");
  ASSERT_EQ(ConvertToBmp(source.c_str(), target.c_str()), Converted);

  if (std::rename(out.c_str(), moved.c_str()) != 0) {
    EXPECT_TRUE(test::UnderWine() || platform::kPathSeparator == '\\') << "only Windows keeps a held folder";
    EXPECT_EQ(ConvertToBmp(source.c_str(), target.c_str()), Converted);
    return;
  }
  ASSERT_TRUE(test::MakeDir(out));  // a new folder under the old name
  EXPECT_EQ(ConvertToBmp(source.c_str(), test::Join(out, "b.Bmp").c_str()), WriteFailed);
  EXPECT_EQ(TakeReport().cause, FailureCause::FolderReplaced);
  EXPECT_EQ(test::ScratchDir::EntriesOf(out), (std::vector<std::string>{}));
  EXPECT_EQ(test::ScratchDir::EntriesOf(moved), (std::vector<std::string>{"a.Bmp"}));

  // A file's own handle on a folder no run holds: a work file made before
  // the move goes with the failed commit, by its name in the folder.
  bool movedAgain = false;
  const auto status = RunConversion(source.c_str(), test::Join(moved, "c.Bmp").c_str(), 24,
                                    [&](const std::string& path, Image& image) {
                                      BmpCodec writer;
                                      const bool written = writer.OpenWrite(path, &image, 24) == 1 &&
                                                           writer.WriteImage() == 1;
                                      movedAgain = std::rename(moved.c_str(), dir.File("moved-again").c_str()) == 0;
                                      return written;
                                    });
  if (!movedAgain) {
    EXPECT_EQ(status, Converted) << "the folder could not be moved while the file was in the making";
    return;
  }
  EXPECT_EQ(status, WriteFailed);
  EXPECT_EQ(TakeReport().cause, FailureCause::FolderReplaced);
  EXPECT_EQ(test::ScratchDir::EntriesOf(dir.File("moved-again")), (std::vector<std::string>{"a.Bmp"}));
}

}  // namespace
}  // namespace pixmill

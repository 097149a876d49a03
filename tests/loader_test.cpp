/*
 * Runs conversions on real files in a scratch folder and checks the status, the bytes written, the
 * report and what stays on disk. Most tests build a source with MakeBmp, convert it and compare
 * the target with a second MakeBmp result byte for byte. Others pass their own writer to
 * RunConversion, to see the path and image a writer gets or to make it fail. The rule behind many
 * of them is that a target appears or changes only on success and that no work file or store
 * outlives the call.
 */
#include <gtest/gtest.h>
#include <cerrno>
#include <sys/stat.h>

#include <png.h>

#include "codecs/bmp.h"
#include "codecs/convert.h"
#include "codecs/loader.h"
#include "engine/report.h"
#include "support/test_support.h"

namespace pixmill {
namespace {

using test::Bytes;
using test::ScratchTest;

class Conversion : public ScratchTest {
 protected:
  // A second call with the same name overwrites the first file, so tests that need several sources
  // at once name them.
  std::string Source(const Bytes& bytes, const std::string& name = "src.bmp") {
    const std::string path = dir.File(name);
    test::WriteFile(path, bytes);
    return path;
  }
  // Everything in the folder besides the named files: leftovers.
  std::vector<std::string> Leftovers(std::initializer_list<std::string> expected) {
    // An expected file that is absent goes unnoticed here; tests check for their target
    // separately.
    std::vector<std::string> rest;
    for (const auto& e : dir.Entries())
      if (std::find(expected.begin(), expected.end(), e) == expected.end()) rest.push_back(e);
    return rest;
  }
};

TEST_F(Conversion, ReaderChainOrder) {
  const std::vector<std::string> expected = {"JPEG", "BMP",  "TIFF", "PNG", "PCX", "Photo CD",
                                            "GIF",  "BMP, every kind",   "HEIF", "WebP", "JPEG XL"};
  // Stops on a different length, so the loop below never asks for a name past the end of the
  // chain.
  ASSERT_EQ(ReaderChainLength(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(ReaderChainName(i), expected[i]);
}

TEST_F(Conversion, PipesAndDevicesAreNoImages) {
  PIXMILL_SKIP_ON_WINDOWS("no FIFOs in a Windows folder, no /dev/null");
#ifndef _WIN32
  Image image;
  // A pipe named like an image is refused without opening it, which would
  // wait for a writer forever.
  ASSERT_EQ(mkfifo(dir.File("pipe.jpg").c_str(), 0600), 0);
  EXPECT_EQ(LoadImageFile(dir.File("pipe.jpg").c_str(), image), SourceUnreadable);
  EXPECT_EQ(LoadImageFile("/dev/null", image), SourceUnreadable);
#endif
}

TEST_F(Conversion, LoadStatuses) {
  Image image;
  EXPECT_EQ(LoadImageFile(dir.File("missing").c_str(), image), SourceNotFound);
  // The loader treats a null path as a missing file, while ConvertToBmp answers BadArgument for
  // it, as StatusOrder shows.
  EXPECT_EQ(LoadImageFile(nullptr, image), SourceNotFound);
  EXPECT_EQ(LoadImageFile(dir.Path().c_str(), image), SourceUnreadable) << "a folder is no image";
  EXPECT_EQ(LoadImageFile(Source({'h', 'e', 'l', 'l', 'o'}, "x.txt").c_str(), image),
            SourceUnreadable);
  EXPECT_EQ(LoadImageFile(Source(test::MakeBmp(3, 2)).c_str(), image), Converted);
  EXPECT_TRUE(test::Matches24(image, 3, 2, test::Gradient));
}

TEST_F(Conversion, BmpToBmpKeepsEveryPixelAndTheLayout) {
  // An odd width brings in row padding: 31 pixels take 93 bytes, stored as 96, and the comparison
  // covers the 3 padding bytes too.
  const Bytes original = test::MakeBmp(31, 17);
  const std::string src = Source(original);
  const std::string dst = dir.File("out.Bmp");
  ASSERT_EQ(ConvertToBmp(src.c_str(), dst.c_str()), Converted);
  EXPECT_EQ(test::ReadFile(dst), original) << "a plain bottom-up 24-bit file comes back as it was";
  EXPECT_TRUE(Leftovers({"src.bmp", "out.Bmp"}).empty());
}

TEST_F(Conversion, GraySourceGoesThroughTheDepthStepToRgb) {
  // A gray PNG loads as 8-bit gray levels; the bitmap gets them as R = G = B.
  const std::uint8_t levels[] = {0, 60, 127, 128, 200, 255};
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  png.width = 3;
  png.height = 2;
  png.format = PNG_FORMAT_GRAY;
  const std::string src = dir.File("gray.png");
  // A row stride of 0 tells libpng that the rows are packed, here 3 bytes each. The call returns 0
  // on failure.
  ASSERT_NE(png_image_write_to_file(&png, src.c_str(), 0, levels, 0, nullptr), 0);
  const std::string dst = dir.File("out.Bmp");
  ASSERT_EQ(ConvertToBmp(src.c_str(), dst.c_str()), Converted);
  EXPECT_EQ(test::ReadFile(dst), test::MakeBmp(3, 2, [&](int x, int y) {
              // The same packed layout as the source: pixel (1, 1) is levels[4], so 200 in all
              // three channels.
              const std::uint8_t v = levels[3 * y + x];
              return Rgb{v, v, v};
            }));
}

TEST_F(Conversion, BmpWriterRefusesAnImageThatIsNot24Bit) {
  Image gray;
  ASSERT_EQ(gray.Create(4, 4, 8, 0), 1);
  BmpCodec writer;
  // A 4-pixel row holds 4 bytes at 8 bits and 12 at 24, so the writer has to refuse with 0 before
  // it touches a row.
  EXPECT_EQ(writer.OpenWrite(dir.File("o.bmp"), &gray, 24), 0)
      << "its rows are a third of what the writer would read";
}

TEST_F(Conversion, TopDownSourceIsWrittenBottomUp) {
  test::BmpOptions topDown;
  topDown.topDown = true;
  const std::string src = Source(test::MakeBmp(5, 4, test::Gradient, topDown));
  const std::string dst = dir.File("out.Bmp");
  ASSERT_EQ(ConvertToBmp(src.c_str(), dst.c_str()), Converted);
  // The expected file is made without the top-down option: the picture is the same, only the
  // stored row order changes.
  EXPECT_EQ(test::ReadFile(dst), test::MakeBmp(5, 4));
}

// The checks run in a fixed order: arguments, existence, readers, writer.
TEST_F(Conversion, StatusOrder) {
  const std::string missing = dir.File("missing.bmp");
  const std::string unreadable = Source({1, 2, 3, 4}, "junk.bmp");
  const std::string good = Source(test::MakeBmp(2, 2));
  const std::string noFolder = dir.File("no/such/folder/out.Bmp");
  const std::string dst = dir.File("out.Bmp");
  // Most calls here break two rules at once, and the status shows which check came first. This one
  // has a missing source and no target, and the argument wins.
  EXPECT_EQ(ConvertToBmp(missing.c_str(), nullptr), BadArgument);
  EXPECT_EQ(ConvertToBmp(nullptr, dst.c_str()), BadArgument);
  EXPECT_EQ(ConvertToBmp(missing.c_str(), noFolder.c_str()), SourceNotFound);
  EXPECT_EQ(ConvertToBmp(unreadable.c_str(), noFolder.c_str()), SourceUnreadable);
  EXPECT_EQ(ConvertToBmp(good.c_str(), noFolder.c_str()), WriteFailed);
  EXPECT_EQ(ConvertToBmp(good.c_str(), dir.Path().c_str()), WriteFailed) << "a folder as target";
  EXPECT_FALSE(test::Exists(dst));
  EXPECT_TRUE(Leftovers({"junk.bmp", "src.bmp"}).empty());
}

// A report belongs to one conversion: what an earlier one said never shows
// on a later one's line, and of several causes the first is the one told.
TEST_F(Conversion, EachConversionStartsAFreshReport) {
  // Left over on purpose: had the conversion below not begun a new report, this cause would show
  // in its line.
  ReportFailure(FailureCause::NoSpace);
  ASSERT_EQ(ConvertToBmp(Source(test::MakeBmp(3, 2)).c_str(), dir.File("out.bmp").c_str()),
            Converted);
  EXPECT_EQ(ReportLine(TakeReport()), "");

  BeginReport();
  ReportFailure(FailureCause::ReadOnlyTarget);
  // Comes second, so it must not replace the read-only cause. The note after it is still kept,
  // since notes are added beside the cause.
  ReportSystemFailure(ENOSPC);
  ReportNoteOf(NoteKind::PageOfPages, 3);
  const ConversionReport report = TakeReport();
  EXPECT_EQ(report.cause, FailureCause::ReadOnlyTarget);
  EXPECT_EQ(ReportLine(report), "read-only target; page 1 of 3");
  EXPECT_EQ(TakeReport().cause, FailureCause::None) << "taking the report leaves a fresh one";
}

TEST_F(Conversion, FailedConversionsLeaveAnExistingTargetAlone) {
  const std::string dst = Source({'o', 'l', 'd'}, "out.Bmp");
  Bytes cut = test::MakeBmp(4, 4);
  // The 4 rows take 12 bytes each, 48 in all. Cutting 7 leaves 41, so the header is whole and the
  // last stored row is short.
  cut.resize(cut.size() - 7);  // accepted by the BMP reader, fails in its rows
  const std::string truncated = Source(cut, "cut.bmp");
  EXPECT_EQ(ConvertToBmp(truncated.c_str(), dst.c_str()), SourceUnreadable);
  EXPECT_EQ(ConvertToBmp(dir.File("missing").c_str(), dst.c_str()), SourceNotFound);

  // A writer that dies half-way: its partial bytes never reach the target.
  const std::string good = Source(test::MakeBmp(4, 4), "good.bmp");
  std::string workPath;
  // Returning false is how a writer reports failure. The path it is given is a work file, which
  // takes the target's name only after success.
  const auto status = RunConversion(good.c_str(), dst.c_str(), 24,
                                    [&](const std::string& path, Image&) {
                                      workPath = path;
                                      test::WriteFile(path, {'p', 'a', 'r', 't'});
                                      return false;
                                    });
  EXPECT_EQ(status, WriteFailed);
  EXPECT_NE(workPath, dst);
  // The two extra characters are the separator and the leading dot, so this checks the folder and
  // the hidden name together.
  EXPECT_EQ(workPath.substr(0, dir.Path().size() + 2), dir.File(".")) << "hidden, beside it";
  EXPECT_EQ(test::ReadFile(dst), (Bytes{'o', 'l', 'd'}));
  EXPECT_TRUE(Leftovers({"out.Bmp", "cut.bmp", "good.bmp"}).empty());

  ASSERT_EQ(ConvertToBmp(good.c_str(), dst.c_str()), Converted);
  EXPECT_EQ(test::ReadFile(dst), test::MakeBmp(4, 4)) << "a success replaces it";
}

TEST_F(Conversion, WriterThatRemovesItsOwnFileIsAFailure) {
  if (test::UnderWine())
    GTEST_SKIP() << "Wine keeps a file deleted while we hold it under its name and lets it be "
                    "renamed; Windows marks it delete-pending and refuses both";
  const std::string good = Source(test::MakeBmp(2, 2));
  const std::string dst = dir.File("out.Bmp");
  const auto status = RunConversion(good.c_str(), dst.c_str(), 0,
                                    [](const std::string& path, Image&) {
                                      // The writer claims success but leaves nothing to move to
                                      // the target, so the result must not rest on its return
                                      // value alone.
                                      std::remove(path.c_str());
                                      return true;
                                    });
  EXPECT_EQ(status, WriteFailed);
  EXPECT_FALSE(test::Exists(dst));
}

TEST_F(Conversion, WritersSeeTheDepthStepResult) {
  const std::string good = Source(test::MakeBmp(3, 3));
  // Starts at 0 so that the depth check below also fails if the writer is never called.
  std::uint32_t seenDepth = 0;
  int storesDuringWrite = 0;
  RunConversion(good.c_str(), dir.File("o").c_str(), 24, [&](const std::string&, Image& image) {
    seenDepth = image.Depth();
    // Has to be counted inside the writer, because the stores are gone once RunConversion returns.
    storesDuringWrite = static_cast<int>(dir.StoreFiles().size());
    return true;
  });
  EXPECT_EQ(seenDepth, 24u);
  EXPECT_EQ(storesDuringWrite, 1) << "the loaded image's store only";
  EXPECT_TRUE(dir.StoreFiles().empty()) << "every store is gone after the call";
}

}  // namespace
}  // namespace pixmill

#include <gtest/gtest.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>
#include <sys/stat.h>
#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

#include <png.h>

#include "codecs/bmp.h"
#include "codecs/convert.h"
#include "codecs/jpeg.h"
#include "codecs/loader.h"
#include "codecs/pcx.h"
#include "codecs/png.h"
#include "codecs/tiff.h"
#include "engine/file_util.h"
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

#ifndef _WIN32
// Watches `path`, where a FIFO stands, for anyone opening it to read: a
// write-only open without blocking succeeds only while a reader has it open.
// Such a reader is let go at once (it reads an empty file) and counted.
class FifoWatch {
 public:
  explicit FifoWatch(const std::string& path)
      : thread_([this, path] {
          while (!stop_) {
            const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0) {
              ++readers_;
              ::close(fd);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
          }
        }) {}
  ~FifoWatch() { Stop(); }
  int Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    return readers_;
  }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<int> readers_{0};
  std::thread thread_;
};

// A 2 × 1 bitmap of 8-bit palette indices: only the reader of every kind of
// bitmap takes it.
Bytes PaletteBmp() {
  Bytes file(66, 0);
  const auto put32 = [&](std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) file[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
  };
  file[0] = 'B', file[1] = 'M';
  put32(2, 66), put32(10, 62), put32(14, 40), put32(18, 2), put32(22, 1);
  file[26] = 1, file[28] = 8;
  put32(46, 2);
  file[54] = 0xFF, file[58 + 1] = 0xFF;  // blue, then green
  file[63] = 1;                          // pixels 0 and 1
  return file;
}

// An image pack of mid-gray pixels, with the pack's signature.
Bytes PhotoCdPack() {
  Bytes pack(1 << 20, 0x80);
  std::memcpy(&pack[0x800], "PCD_IPI", 7);
  return pack;
}

// A 1 × 1 GIF.
const Bytes kTinyGif = {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0x80, 0, 0, 0xFF, 0, 0, 0, 0, 0,
                        ',', 0, 0, 0, 0, 1, 0, 1, 0, 0, 2, 2, 'D', 1, 0, ';'};
#endif

// Every reader of the chain reads the one file the loader opened: swapped
// for a FIFO after the open, the name is never opened again (such an open
// would wait for a writer forever), and the picture is the file's.
TEST_F(Conversion, EveryReaderReadsTheSourceOpenedOnce) {
  PIXMILL_SKIP_ON_WINDOWS("no FIFOs in a Windows folder");
#ifndef _WIN32
  const std::string bmp = Source(test::MakeBmp(6, 4));
  const auto made = [&](const char* name, auto convert) {
    const std::string path = dir.File(name);
    EXPECT_EQ(convert(bmp.c_str(), path.c_str()), Converted) << name;
    return path;
  };
  const std::string modern = test::HostPath(PIXMILL_MODERN_FIXTURES);
  const struct {
    const char* reader;
    std::string path;
    ConvertStatus status;
  } cases[] = {
      {"JPEG", made("a.jpg", [](auto s, auto t) { return ConvertToJpeg(s, t, 0, 90, 1, 0); }), Converted},
      {"BMP", bmp, Converted},
      {"TIFF", made("a.tif", [](auto s, auto t) { return ConvertToTiff(s, t, 0); }), Converted},
      {"PNG", made("a.png", [](auto s, auto t) { return ConvertToPng(s, t, 24); }), Converted},
      {"PCX", made("a.pcx", [](auto s, auto t) { return ConvertToPcx(s, t); }), Converted},
      {"Photo CD", Source(PhotoCdPack(), "a.pcd"), Converted},
      {"GIF", Source(kTinyGif, "a.gif"), Converted},
      {"BMP, every kind", Source(PaletteBmp(), "palette.bmp"), Converted},
      {"HEIF", test::Join(modern, "rgb.heic"), Converted},
      {"WebP", test::Join(modern, "lossy.webp"), Converted},
      {"JPEG XL", test::Join(modern, "lossy.jxl"), Converted},
      {"none: a text file", Source({'h', 'e', 'l', 'l', 'o', '\n'}, "notes.txt"), SourceUnreadable},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reader);
    // Copied into the scratch folder, so the name can be swapped.
    const std::string path = dir.File("swapped");
    test::WriteFile(path, test::ReadFile(c.path));
    Image expected;
    ASSERT_EQ(LoadImageFile(path.c_str(), expected), c.status);

    const SourceFile source(path);
    ASSERT_TRUE(source.IsOpen());
    ASSERT_EQ(std::remove(path.c_str()), 0);
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    FifoWatch watch(path);
    Image image;
    BeginReport();
    EXPECT_EQ(LoadImageFile(source, image), c.status);
    const ConversionReport report = TakeReport();
    EXPECT_EQ(watch.Stop(), 0) << "a reader opened the name again";
    EXPECT_EQ(image.Width(), expected.Width());
    EXPECT_EQ(image.Height(), expected.Height());
    EXPECT_EQ(image.Depth(), expected.Depth());
    if (image.Width() > 0 && image.Depth() == expected.Depth()) {
      EXPECT_EQ(std::memcmp(image.Pixels(), expected.Pixels(), image.PixelBytes()), 0);
    }
    if (c.status != Converted) {
      EXPECT_EQ(ReportLine(report), "text file: not supported");
    }
    ASSERT_EQ(std::remove(path.c_str()), 0);
  }
#endif
}

// The readers of a chain read through one stream over the source: each one
// gets it at the start with no end seen, whatever the reader before it did,
// and a reader's share outlives the source.
TEST_F(Conversion, ReadersShareOneStreamEachFromTheStart) {
  const std::string path = Source(test::MakeBmp(3, 2));
  Stream last;
  {
    const SourceFile source(path);
    Stream first = OpenStream(source);
    ASSERT_TRUE(first);
    char byte = 0;
    while (std::fread(&byte, 1, 1, first.get()) == 1) {
    }
    ASSERT_TRUE(std::feof(first.get()));
    last = OpenStream(source);
    ASSERT_TRUE(last);
    EXPECT_EQ(last.get(), first.get()) << "one stream for every reader";
    EXPECT_FALSE(std::feof(last.get()));
    EXPECT_EQ(std::ftell(last.get()), 0);
    first.reset();  // a reader's close leaves the stream to the others
  }
  Bytes head(2);
  ASSERT_EQ(std::fread(head.data(), 1, head.size(), last.get()), head.size());
  EXPECT_EQ(head, (Bytes{'B', 'M'}));
}

// A name that leads to no file: nothing there, a link to nothing.
TEST_F(Conversion, LinkToNothingIsNotFound) {
  PIXMILL_SKIP_ON_WINDOWS("symbolic links need privileges there");
#ifndef _WIN32
  Image image;
  ASSERT_EQ(symlink(dir.File("gone.bmp").c_str(), dir.File("link.bmp").c_str()), 0);
  BeginReport();
  EXPECT_EQ(LoadImageFile(dir.File("link.bmp").c_str(), image), SourceNotFound);
  EXPECT_EQ(ReportLine(TakeReport()), "the link points nowhere");
  ASSERT_EQ(symlink("loop.bmp", dir.File("loop.bmp").c_str()), 0);
  EXPECT_EQ(LoadImageFile(dir.File("loop.bmp").c_str(), image), SourceNotFound) << "a link to itself";
  BeginReport();
  EXPECT_EQ(LoadImageFile(dir.File("missing.bmp").c_str(), image), SourceNotFound);
  EXPECT_EQ(ReportLine(TakeReport()), "") << "a plain missing file needs no words";
#endif
}

// A few bytes whose headers claim gigabytes are refused before any picture
// is made (tests/fixtures/bombs/make_bombs.py remakes the files).
TEST_F(Conversion, FewBytesNeverBecomeGigabytes) {
  const struct {
    const char* file;
    const char* reason;
  } cases[] = {
      {"webp-canvas-around-one-pixel.webp", "WebP: canvas far larger than its frames"},
      {"webp-lossless-one-colour.webp", "WebP: picture far larger than its file"},
      {"tiff-strips-share-one-stream.tif", "TIFF image: damaged or unsupported"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const Bytes bytes = test::ReadFile(test::Join(test::HostPath(PIXMILL_BOMB_FIXTURES), c.file));
    ASSERT_LT(bytes.size(), 10000u);
    BeginReport();
    test::ExpectUnreadable(dir, c.file, bytes, c.file, test::Refusal::BeforeAPicture);
    EXPECT_EQ(ReportLine(TakeReport()), c.reason);
  }
  // Sharing one stream is no fault in itself when that stream can fill them.
  Image shared;
  ASSERT_EQ(LoadImageFile(test::Join(test::HostPath(PIXMILL_BOMB_FIXTURES),
                                     "tiff-small-strips-share-one-stream.tif")
                              .c_str(),
                          shared),
            Converted);
  EXPECT_TRUE(test::Matches24(shared, 64, 64, [](int, int) { return Rgb{0, 0, 0}; }));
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

// The HEIF/AVIF, WebP and JPEG XL readers. Their fixtures were made with
// the libraries' own encoders, and beside each lies the picture the
// library's own decoder tool makes of it (tests/fixtures/modern/
// make_fixtures.sh): every pixel we decode must equal it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>

#include "codecs/codec_threads.h"
#include "codecs/heif.h"
#include "codecs/jxl.h"
#include "codecs/library_guard.h"
#include "codecs/loader.h"
#include "codecs/png.h"
#include "codecs/webp.h"
#include "engine/report.h"
#include "support/test_support.h"

namespace pixmill {
namespace {

using test::Bytes;
using test::Refusal;
using test::ScratchTest;

std::string Fixture(const std::string& name) {
  return test::Join(test::HostPath(PIXMILL_MODERN_FIXTURES), name);
}

// Where the bytes first differ, or nothing when both pictures are equal.
::testing::AssertionResult SamePicture(const Image& decoded, const Image& expected) {
  if (decoded.Width() != expected.Width() || decoded.Height() != expected.Height() ||
      decoded.Depth() != expected.Depth())
    return ::testing::AssertionFailure()
           << "decoded " << decoded.Width() << "x" << decoded.Height() << " depth "
           << decoded.Depth() << ", the tool's " << expected.Width() << "x" << expected.Height()
           << " depth " << expected.Depth();
  for (std::int32_t y = 0; y < decoded.Height(); ++y) {
    const std::uint8_t* a = decoded.Row(y);
    const std::uint8_t* b = expected.Row(y);
    const auto bytes = static_cast<std::size_t>(decoded.RowBytes());
    const auto at = std::mismatch(a, a + bytes, b).first - a;
    if (static_cast<std::size_t>(at) != bytes)
      return ::testing::AssertionFailure()
             << "row " << y << " byte " << at << ": " << int{a[at]} << ", the tool's "
             << int{b[at]};
  }
  return ::testing::AssertionSuccess();
}

struct DecodeCase {
  const char* file;
  std::uint32_t depth;  // 24 colour, 32 colour with alpha (A R G B), 8 gray
  const char* traps;
};

void PrintTo(const DecodeCase& c, std::ostream* os) { *os << c.file; }

class ToolDecode : public ScratchTest, public ::testing::WithParamInterface<DecodeCase> {};

// With the libraries' own thread pools, and as in a batch of several
// workers, where they decode on the calling thread (for AV1 through our own
// dav1d plugin): the same pixels either way.
TEST_P(ToolDecode, EveryPixelAsTheLibrarysOwnTool) {
  const DecodeCase& c = GetParam();
  Image expected;
  PngCodec png;
  ASSERT_EQ(png.OpenRead(SourceFile(Fixture(std::string(c.file) + ".png")), &expected), 1);
  ASSERT_EQ(png.ReadImage(), 1);
  for (const unsigned threads : {0u, 1u}) {
    SetCodecThreads(threads);
    Image decoded;
    EXPECT_EQ(LoadImageFile(Fixture(c.file).c_str(), decoded), Converted) << c.traps;
    EXPECT_EQ(decoded.Depth(), c.depth) << c.traps;
    EXPECT_TRUE(SamePicture(decoded, expected)) << c.traps << ", codec threads " << threads;
  }
  SetCodecThreads(0);
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, ToolDecode,
    ::testing::Values(
        DecodeCase{"rgb.heic", 24, "HEVC colour"},
        DecodeCase{"gray.heic", 24, "monochrome HEVC, shown as R = G = B"},
        DecodeCase{"rgba.heic", 32, "alpha as a second image, kept as A R G B"},
        DecodeCase{"graya.heic", 32, "monochrome with alpha"},
        DecodeCase{"rgb10.heic", 24, "10 bits brought to 8 by rounding, not by a shift"},
        DecodeCase{"rgba12.heic", 32, "12 bits with a 12-bit alpha"},
        DecodeCase{"rotated.heic", 24, "irot: a quarter turn swaps the sides"},
        DecodeCase{"mirrored.heic", 24, "imir"},
        DecodeCase{"three-images.heic", 24, "the primary image, not the first"},
        DecodeCase{"rgb.avif", 24, "AV1 colour"},
        DecodeCase{"gray.avif", 24, "monochrome AV1"},
        DecodeCase{"rgba.avif", 32, "AV1 with alpha"},
        DecodeCase{"rgb10.avif", 24, "10-bit AV1"},
        DecodeCase{"graya10.avif", 32, "10-bit monochrome AV1 with alpha"},
        DecodeCase{"lossy.webp", 24, "VP8"},
        DecodeCase{"lossless.webp", 24, "VP8L"},
        DecodeCase{"lossy-alpha.webp", 32, "VP8X with an ALPH chunk"},
        DecodeCase{"lossless-alpha.webp", 32, "VP8L alpha"},
        DecodeCase{"three-frames.webp", 24, "an animation: its first frame"},
        DecodeCase{"from-jpeg.jxl", 24, "a JPEG recompressed, in the container"},
        DecodeCase{"lossless.jxl", 24, "modular, bare codestream"},
        DecodeCase{"lossless-alpha.jxl", 32, "alpha"},
        DecodeCase{"lossless-gray.jxl", 8, "one colour channel: gray levels"},
        DecodeCase{"lossy.jxl", 24, "VarDCT in XYB"}));

struct NoteCase {
  const char* file;
  std::optional<ReportNote> note;
};

void PrintTo(const NoteCase& c, std::ostream* os) { *os << c.file; }

class ContainerNotes : public ScratchTest, public ::testing::WithParamInterface<NoteCase> {};

TEST_P(ContainerNotes, SayWhichPartWasTaken) {
  const NoteCase& c = GetParam();
  BeginReport();
  Image image;
  ASSERT_EQ(LoadImageFile(Fixture(c.file).c_str(), image), Converted);
  const ConversionReport report = TakeReport();
  EXPECT_EQ(report.cause, FailureCause::None);
  if (!c.note) {
    EXPECT_TRUE(report.notes.empty());
    return;
  }
  ASSERT_EQ(report.notes.size(), 1u);
  EXPECT_EQ(report.notes[0].kind, c.note->kind);
  EXPECT_EQ(report.notes[0].count, c.note->count);
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, ContainerNotes,
    ::testing::Values(NoteCase{"three-images.heic", ReportNote{NoteKind::PrimaryOfImages, 3}},
                      NoteCase{"three-frames.webp", ReportNote{NoteKind::FrameOfFrames, 3}},
                      NoteCase{"rgba.heic", std::nullopt},  // its alpha image is no top-level one
                      NoteCase{"lossy.webp", std::nullopt}));

const char* const kAllFixtures[] = {
    "rgb.heic",     "rgba.heic",     "rgb10.heic",       "rotated.heic",       "three-images.heic",
    "rgb.avif",     "rgba.avif",     "rgb10.avif",       "lossy.webp",         "lossless.webp",
    "lossy-alpha.webp", "from-jpeg.jxl", "lossless.jxl", "lossless-alpha.jxl", "lossy.jxl"};

using ModernAnimation = ScratchTest;

class Truncated : public ScratchTest, public ::testing::WithParamInterface<const char*> {};

// Cut inside the signature, a third in (inside the first picture), and just
// before the end of the last bitstream: each is refused, and nothing is
// left behind.
TEST_P(Truncated, IsRefused) {
  const Bytes whole = test::ReadFile(Fixture(GetParam()));
  ASSERT_GT(whole.size(), 64u);
  for (const std::size_t length : {std::size_t{10}, whole.size() / 3, whole.size() - 8}) {
    const Bytes cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(length));
    test::ExpectUnreadable(dir, "cut", cut, std::string(GetParam()) + " cut to " +
                                                std::to_string(length));
  }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, Truncated, ::testing::ValuesIn(kAllFixtures));

// Only the first frame is read: an animation cut in its last frame still
// gives it, and counts the frames that are whole.
TEST_F(ModernAnimation, CutInALaterFrameKeepsTheFirst) {
  const Bytes whole = test::ReadFile(Fixture("three-frames.webp"));
  const std::string path = dir.File("cut.webp");
  test::WriteFile(path, Bytes(whole.begin(), whole.end() - 8));
  BeginReport();
  Image image;
  ASSERT_EQ(LoadImageFile(path.c_str(), image), Converted);
  const ConversionReport report = TakeReport();
  ASSERT_EQ(report.notes.size(), 1u);
  EXPECT_EQ(report.notes[0].count, 2u);
}

// The offset of the first `tag` in the bytes.
std::size_t Find(const Bytes& bytes, const char* tag) {
  const auto at = std::search(bytes.begin(), bytes.end(), tag, tag + std::strlen(tag));
  EXPECT_NE(at, bytes.end()) << tag;
  return static_cast<std::size_t>(at - bytes.begin());
}

// Whether the text holds a control character (a line break would split
// a status line, or a field of -Z).
bool HasControl(const std::string& text) {
  return std::any_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
}

const char* const kLibraryFixtures[] = {"rgb.heic",      "rgba12.heic",  "three-images.heic",
                                        "rotated.heic",  "rgba.avif",    "rgb10.avif",
                                        "from-jpeg.jxl", "lossless.jxl", "lossy.jxl"};

class CutAnywhere : public ScratchTest, public ::testing::WithParamInterface<const char*> {};

// A file cut at any of sixteen places, in its boxes, headers or coded
// data: refused with a reason of one line, never an end of the process.
TEST_P(CutAnywhere, IsAStatusOfOneLine) {
  const Bytes whole = test::ReadFile(Fixture(GetParam()));
  for (std::size_t step = 1; step < 16; ++step) {
    const std::size_t length = whole.size() * step / 16;
    const std::string what = std::string(GetParam()) + " cut to " + std::to_string(length);
    test::WriteFile(dir.File("cut"), Bytes(whole.begin(), whole.begin() + std::ptrdiff_t(length)));
    BeginReport();
    Image image;
    EXPECT_EQ(LoadImageFile(dir.File("cut").c_str(), image), SourceUnreadable) << what;
    const ConversionReport report = TakeReport();
    EXPECT_NE(report.cause, FailureCause::None) << what;
    EXPECT_FALSE(HasControl(ReportLine(report))) << what << ": " << ReportLine(report);
    image.Release();
    EXPECT_TRUE(dir.StoreFiles().empty()) << what;
  }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, CutAnywhere, ::testing::ValuesIn(kLibraryFixtures));

std::uint64_t GetBE(const Bytes& bytes, std::size_t at, int width) {
  std::uint64_t v = 0;
  for (int i = 0; i < width; ++i) v = (v << 8) | bytes[at + i];
  return v;
}

void PutBE(Bytes& bytes, std::size_t at, int width, std::uint64_t v) {
  for (int i = width - 1; i >= 0; --i, v >>= 8) bytes[at + i] = static_cast<std::uint8_t>(v);
}

// The HEIF file with `padding` zero bytes more at the start of its `mdat`
// (which follows its `meta`), every location in the file moved with them:
// the coded data then lies past what a stream reads ahead of the box
// structure (256 KB), so a reader straight from the file still has it to
// read when the picture is decoded.
Bytes WithDataFarIn(Bytes bytes, std::size_t padding) {
  const std::size_t iloc = Find(bytes, "iloc") + 4, mdat = Find(bytes, "mdat") - 4;
  const int version = bytes[iloc];
  const int offsetSize = bytes[iloc + 4] >> 4, lengthSize = bytes[iloc + 4] & 15;
  const int baseSize = bytes[iloc + 5] >> 4, indexSize = version >= 1 ? bytes[iloc + 5] & 15 : 0;
  std::size_t at = iloc + 6;
  const auto items = GetBE(bytes, at, 2);
  at += 2;
  for (std::uint64_t i = 0; i < items; ++i) {
    const bool inFile = version == 0 || (GetBE(bytes, at + 2, 2) & 15) == 0;
    at += version >= 1 ? 6 : 4;  // id, method, data reference
    const std::size_t base = at;
    at += static_cast<std::size_t>(baseSize);
    const auto extents = GetBE(bytes, at, 2);
    at += 2;
    if (inFile && baseSize > 0) PutBE(bytes, base, baseSize, GetBE(bytes, base, baseSize) + padding);
    for (std::uint64_t e = 0; e < extents; ++e, at += indexSize + offsetSize + lengthSize)
      if (inFile && baseSize == 0)
        PutBE(bytes, at + indexSize, offsetSize, GetBE(bytes, at + indexSize, offsetSize) + padding);
  }
  PutBE(bytes, mdat, 4, GetBE(bytes, mdat, 4) + padding);
  bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(mdat + 8), padding, 0);
  return bytes;
}

// Opens `path` with the reader of its kind, then cuts the file to `length`
// before the picture is read.
template <class Codec>
int ReadCutAfterOpening(const std::string& path, std::uintmax_t length, Image& image) {
  Codec codec;
  if (codec.OpenRead(SourceFile(path), &image) != 1) return -1;
  std::filesystem::resize_file(std::filesystem::u8path(path), length);
  return codec.ReadImage();
}

class CutWhileRead : public ScratchTest, public ::testing::WithParamInterface<const char*> {};

// The libraries read the copy taken when the file was opened: a file cut
// after that (another program writing it) changes nothing of the picture.
// libheif asserts that a read within the length it was told succeeds, and
// reading straight from the file it ended the whole batch here.
TEST_P(CutWhileRead, DecodesWhatWasOpened) {
  const std::string name = GetParam();
  const bool heif = name.find(".jxl") == std::string::npos;
  Bytes whole = test::ReadFile(Fixture(name));
  if (heif) whole = WithDataFarIn(whole, 512 * 1024);
  const std::string path = dir.File("source");
  test::WriteFile(path, whole);
  Image expected;
  ASSERT_EQ(LoadImageFile(path.c_str(), expected), Converted);
  for (const std::size_t length : {std::size_t{0}, std::size_t{40}, whole.size() / 2,
                                   whole.size() - 1}) {
    test::WriteFile(path, whole);
    Image image;
    const int read = heif ? ReadCutAfterOpening<HeifCodec>(path, length, image)
                          : ReadCutAfterOpening<JxlCodec>(path, length, image);
    EXPECT_EQ(read, 1) << name << " cut to " << length;
    EXPECT_TRUE(SamePicture(image, expected)) << name << " cut to " << length;
  }
}

const char* const kCutWhileReadFixtures[] = {"rgb.heic", "rgba12.heic", "rgba.avif",
                                             "from-jpeg.jxl", "lossless.jxl"};

INSTANTIATE_TEST_SUITE_P(Fixtures, CutWhileRead, ::testing::ValuesIn(kCutWhileReadFixtures));

// A few bytes that name a picture of gigabytes: refused before any store
// is made, where they took 2.7 GB of pixel store and seconds of decoding.
struct BombCase {
  const char* file;
  const char* reason;
};

void PrintTo(const BombCase& c, std::ostream* os) { *os << c.file; }

class FewBytesLargePicture : public ScratchTest, public ::testing::WithParamInterface<BombCase> {};

TEST_P(FewBytesLargePicture, IsRefusedBeforeAStore) {
  BeginReport();
  Image image;
  EXPECT_EQ(LoadImageFile(Fixture(GetParam().file).c_str(), image), SourceUnreadable);
  const ConversionReport report = TakeReport();
  EXPECT_EQ(report.detail, GetParam().reason);
  EXPECT_EQ(image.Width(), 0) << "no picture made";
  EXPECT_TRUE(dir.StoreFiles().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, FewBytesLargePicture,
    ::testing::Values(
        BombCase{"jxl-1x1-layer-on-30000-canvas.jxl",
                 "JPEG XL: a picture of 30000 x 30000 is more than a file of 80 bytes can hold"},
        // Coded whole, one flat colour: libheif and dav1d took 1.6 GB for it.
        BombCase{"avif-flat-16383.avif",
                 "HEIF: a picture of 16383 x 16383 is more than a file of 3112 bytes can hold"}));

// A JPEG XL codestream cut after its header, 30 bytes naming 13260 × 6630:
// within the allowance of the codings without a library buffer beside our
// store, it held a store of 264 MB before the file was found cut. The flat
// lossless 16-megapixel picture of 1732 bytes still earns its store.
using JpegXlAllowance = ScratchTest;

TEST_F(JpegXlAllowance, RefusesACutHeaderOfAHugePictureNotAFlatOne) {
  const Bytes cut = {0xff, 0x0a, 0x2a, 0xcf, 0xcf, 0xcf, 0xcf, 0xcf, 0xcf, 0xcf,
                     0xcf, 0xcf, 0xcf, 0xcf, 0xcf, 0xdf, 0x00, 0x00, 0x03, 0x01,
                     0x01, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x00};
  const std::string path = dir.File("cut.jxl");
  test::WriteFile(path, cut);
  BeginReport();
  Image image;
  EXPECT_EQ(LoadImageFile(path.c_str(), image), SourceUnreadable);
  EXPECT_EQ(TakeReport().detail,
            "JPEG XL: a picture of 13260 x 6630 is more than a file of 30 bytes can hold");
  EXPECT_TRUE(dir.StoreFiles().empty());

  EXPECT_EQ(LoadImageFile(Fixture("jxl-lossless-flat-4000.jxl").c_str(), image), Converted);
  EXPECT_EQ(image.Width(), 4000);
}

// What a file earns: its own bytes many times over, and a fixed allowance
// even for a few of them.
TEST(PictureEarnedByFile, GivesPhotosAndPagesTheirSizeButNotBombs) {
  struct Case {
    std::uint64_t pictureBytes, fileBytes;
    bool earned;
  } const cases[] = {
      {std::uint64_t{4000} * 3000 * 3, 300'000, true},    // a 12-megapixel photo at 0.2 bpp
      {std::uint64_t{4960} * 7016 * 3, 2'000, true},      // a blank page at 600 dpi
      {std::uint64_t{4000} * 4000 * 3, 1'732, true},      // jxl-lossless-flat-4000.jxl
      {std::uint64_t{30000} * 30000 * 3, 80, false},      // jxl-1x1-layer-on-30000-canvas.jxl
      {std::uint64_t{16383} * 16383 * 3, 3'112, false},   // avif-flat-16383.avif
      {std::uint64_t{32768} * 32768 * 4, 1'000'000, true},  // the largest, from a megabyte
  };
  for (const Case& c : cases)
    EXPECT_EQ(PictureEarnedByFile(c.pictureBytes, c.fileBytes), c.earned)
        << c.pictureBytes << " from " << c.fileBytes;
}

TEST(LibraryWords, KeepNoControlCharacters) {
  EXPECT_EQ(LibraryWords("Extent in iloc box references data outside of file bounds\n"),
            "Extent in iloc box references data outside of file bounds");
  EXPECT_EQ(LibraryWords("two\r\nlines\tand a bell\a"), "two  lines and a bell");
  EXPECT_EQ(LibraryWords(nullptr), "");
  EXPECT_EQ(LibraryWords("\n"), "");
}

#ifndef _WIN32
// What the program writes on standard output for `args`, run under an
// address-space limit of `kilobytes`.
std::string RunUnderAddressLimit(int kilobytes, const std::string& args) {
  const std::string command =
      "ulimit -v " + std::to_string(kilobytes) + "; exec " PIXMILL_CLI " " + args + " 2>&1";
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return out;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  const int status = pclose(pipe);
  if (!WIFEXITED(status)) out += "ended by a signal";
  return out;
}
#endif

using AddressLimit = ScratchTest;

// libjxl allocates its frame with malloc and ends the process when that
// fails: under an address-space limit a picture whose decode cannot fit is
// that file's "out of memory", and the next file converts. The flat
// 16-megapixel file takes libjxl some 230 MB; the program itself with two
// workers (no library threads) runs in about 60 MB.
TEST_F(AddressLimit, PictureThatCannotFitIsOutOfMemory) {
  PIXMILL_SKIP_ON_WINDOWS("the limit is set with the POSIX shell's ulimit");
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer reserves more address space than any limit";
#endif
#ifndef _WIN32
  const std::string big = Fixture("jxl-lossless-flat-4000.jxl"), small = Fixture("lossy.jxl");
  const std::string out = dir.File("out");
  ASSERT_TRUE(test::MakeDir(out));
  EXPECT_EQ(RunUnderAddressLimit(160 * 1024, "-f png -j 2 -o " + out + " " + big + " " + small),
            "SourceUnreadable " + big + " " + test::Join(out, "jxl-lossless-flat-4000.Png") +
                ": out of memory\nConverted " + small + " " + test::Join(out, "lossy.Png") + "\n");
#endif
}

void PutBE32(Bytes& bytes, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
}

// Every `ispe` (the coded picture has one, and so has the cropped one shown)
// claims width × height.
void ClaimSize(Bytes& bytes, std::uint32_t width, std::uint32_t height) {
  static const char kTag[] = "ispe";
  for (auto at = bytes.begin();
       (at = std::search(at, bytes.end(), kTag, kTag + 4)) != bytes.end(); at += 4) {
    const auto offset = static_cast<std::size_t>(at - bytes.begin());
    PutBE32(bytes, offset + 8, width);
    PutBE32(bytes, offset + 12, height);
  }
}

void PutLE24(Bytes& bytes, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 3; ++i) bytes[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// A canvas larger than its first frame, as long as the file could paint
// it, is made in full, with the frame in its corner.
TEST_F(ModernAnimation, CanvasBeyondTheFirstFrameWithinBoundsConverts) {
  Image frame;
  ASSERT_EQ(LoadImageFile(Fixture("three-frames.webp").c_str(), frame), Converted);
  Bytes bytes = test::ReadFile(Fixture("three-frames.webp"));
  const std::size_t vp8x = Find(bytes, "VP8X");
  PutLE24(bytes, vp8x + 12, 4000 - 1);
  PutLE24(bytes, vp8x + 15, 3000 - 1);
  const std::string path = dir.File("wide.webp");
  test::WriteFile(path, bytes);
  Image image;
  ASSERT_EQ(LoadImageFile(path.c_str(), image), Converted);
  ASSERT_EQ(image.Width(), 4000);
  ASSERT_EQ(image.Height(), 3000);
  ASSERT_EQ(image.Depth(), frame.Depth());
  for (std::int32_t y = 0; y < frame.Height(); ++y)
    ASSERT_EQ(std::memcmp(image.Row(y), frame.Row(y), frame.RowBytes()), 0) << "row " << y;
}

struct LieCase {
  const char* name;
  const char* file;
  void (*lie)(Bytes& bytes);
  Refusal refusal;
};

void PrintTo(const LieCase& c, std::ostream* os) { *os << c.name; }

class Lying : public ScratchTest, public ::testing::WithParamInterface<LieCase> {};

TEST_P(Lying, IsRefused) {
  Bytes bytes = test::ReadFile(Fixture(GetParam().file));
  GetParam().lie(bytes);
  test::ExpectUnreadable(dir, "lie", bytes, GetParam().name, GetParam().refusal);
}

INSTANTIATE_TEST_SUITE_P(
    Headers, Lying,
    ::testing::Values(
        // Past libheif's limit: refused before any picture is made.
        LieCase{"heif_side_past_the_limit", "rgb.heic",
                [](Bytes& b) { ClaimSize(b, 40000, 40000); },
                Refusal::BeforeAPicture},
        // Within the limit, but not what the bitstream holds.
        LieCase{"heif_size_unlike_its_bitstream", "rgb.heic",
                [](Bytes& b) { ClaimSize(b, 3000, 2000); },
                Refusal::AnyTime},
        LieCase{"webp_canvas_larger_than_its_picture", "lossy-alpha.webp",
                [](Bytes& b) {
                  const std::size_t vp8x = Find(b, "VP8X");
                  PutLE24(b, vp8x + 12, 16383);
                  PutLE24(b, vp8x + 15, 16383);
                },
                Refusal::BeforeAPicture},
        // An animation's canvas is made before any frame is decoded.
        LieCase{"webp_animation_canvas_far_beyond_its_frames", "three-frames.webp",
                [](Bytes& b) {
                  const std::size_t vp8x = Find(b, "VP8X");
                  PutLE24(b, vp8x + 12, 32767);
                  PutLE24(b, vp8x + 15, 32766);
                },
                Refusal::BeforeAPicture},
        // A lossless bitstream may say any size for next to no bytes.
        LieCase{"webp_lossless_picture_far_larger_than_its_file", "lossless.webp",
                [](Bytes& b) {
                  const std::size_t bits = Find(b, "VP8L") + 9;  // after the signature byte
                  std::uint32_t v = 0;
                  for (int i = 0; i < 4; ++i) v |= std::uint32_t{b[bits + i]} << (8 * i);
                  v = (v & ~((1u << 28) - 1)) | 16382u | (16382u << 14);  // 16383 × 16383
                  for (int i = 0; i < 4; ++i) b[bits + i] = static_cast<std::uint8_t>(v >> (8 * i));
                },
                Refusal::BeforeAPicture},
        LieCase{"webp_frame_outside_its_canvas", "three-frames.webp",
                [](Bytes& b) { PutLE24(b, Find(b, "ANMF") + 8, 20); },
                Refusal::BeforeAPicture},
        LieCase{"webp_chunk_longer_than_the_file", "lossless.webp",
                [](Bytes& b) { b[Find(b, "VP8L") + 6] = 0x40; },
                Refusal::BeforeAPicture},
        LieCase{"jxl_signature_then_noise", "lossless.jxl",
                [](Bytes& b) {
                  for (std::size_t i = 2; i < b.size(); ++i)
                    b[i] = static_cast<std::uint8_t>(i * 131);
                },
                Refusal::AnyTime}));

// Sizes and depths a file states twice, made to disagree: libheif 1.15 and
// its decoders would trust the larger one (a canvas or a frame of that
// size) or read planes of one depth as the other, so each is refused by
// the reader's own look at the items, before libheif sees the file. So is
// a picture whose planes libheif cannot address (over 2 GB).
struct ContainedCase {
  const char* name;
  const char* file;
  void (*lie)(Bytes& bytes);
  const char* reason;  // part of the words the refusal gives
};

void PrintTo(const ContainedCase& c, std::ostream* os) { *os << c.name; }

// The body of the first box of type `tag`.
std::size_t BodyOf(const Bytes& bytes, const char* tag) { return Find(bytes, tag) + 4; }

class Contained : public ScratchTest, public ::testing::WithParamInterface<ContainedCase> {};

TEST_P(Contained, BeforeLibheifDecodes) {
  const ContainedCase& c = GetParam();
  Bytes bytes = test::ReadFile(Fixture(c.file));
  c.lie(bytes);
  const std::string path = dir.File("lie");
  test::WriteFile(path, bytes);
  BeginReport();
  Image image;
  HeifCodec heif;
  ASSERT_EQ(heif.OpenRead(SourceFile(path), &image), 1) << "a HEIF file, for no other reader";
  EXPECT_EQ(heif.ReadImage(), 0);
  const ConversionReport report = TakeReport();
  EXPECT_EQ(report.cause, FailureCause::Other);
  EXPECT_NE(report.detail.find(c.reason), std::string::npos) << report.detail;
  EXPECT_EQ(image.Width(), 0) << "no picture made";
}

INSTANTIATE_TEST_SUITE_P(
    Items, Contained,
    ::testing::Values(
        // rotated.heic is a grid of one 64 x 64 tile, its data in `idat`:
        // version, flags, rows - 1, columns - 1, width, height.
        ContainedCase{"grid_canvas_larger_than_its_ispe", "rotated.heic",
                      [](Bytes& b) {
                        const std::size_t grid = BodyOf(b, "idat");
                        b[grid + 4] = b[grid + 6] = 0x75;  // 30000 x 30000
                        b[grid + 5] = b[grid + 7] = 0x30;
                      },
                      "grid of 30000 x 30000 in a picture of 48 x 64"},
        // Its `iloc` (version 1, sizes 4 4 4 0) places the grid's data at
        // offset 0 of `idat`, 8 bytes long: moved to 7, past the box's end,
        // into whatever follows it in the file.
        ContainedCase{"grid_data_past_its_idat", "rotated.heic",
                      [](Bytes& b) { b[BodyOf(b, "iloc") + 43] = 7; }, "outside its box"},
        ContainedCase{"grid_of_more_places_than_tiles", "rotated.heic",
                      [](Bytes& b) { b[BodyOf(b, "idat") + 2] = 1; }, "missing tiles"},
        ContainedCase{"hevc_configuration_claims_10_bits", "rgb.heic",
                      [](Bytes& b) {
                        const std::size_t hvcC = BodyOf(b, "hvcC");
                        b[hvcC + 17] = (b[hvcC + 17] & 0xF8) | 2;
                        b[hvcC + 18] = (b[hvcC + 18] & 0xF8) | 2;
                      },
                      "differs from its configuration"},
        ContainedCase{"hevc_configuration_claims_4_4_4", "rgb.heic",
                      [](Bytes& b) { b[BodyOf(b, "hvcC") + 16] |= 3; },
                      "differs from its configuration"},
        ContainedCase{"av1_configuration_claims_10_bits", "rgb.avif",
                      [](Bytes& b) { b[BodyOf(b, "av1C") + 2] |= 0x40; },
                      "differs from its configuration"},
        ContainedCase{"av1_configuration_claims_monochrome", "rgb.avif",
                      [](Bytes& b) { b[BodyOf(b, "av1C") + 2] |= 0x10; },
                      "differs from its configuration"},
        ContainedCase{"picture_without_a_size", "rgb.heic",
                      [](Bytes& b) {
                        static const char kTag[] = "ispe";
                        for (auto at = b.begin();
                             (at = std::search(at, b.end(), kTag, kTag + 4)) != b.end();)
                          std::memcpy(&*at, "free", 4);
                      },
                      "without a size"},
        // 20000 x 20000 at 16 bits a sample: 2.4 GB of interleaved samples,
        // within what an Image holds at 8 bits.
        ContainedCase{"planes_past_what_libheif_addresses", "rgb10.heic",
                      [](Bytes& b) {
                        ClaimSize(b, 20000, 20000);  // the grid and its one tile
                        const std::size_t grid = BodyOf(b, "idat");
                        b[grid + 4] = b[grid + 6] = 0x4E;
                        b[grid + 5] = b[grid + 7] = 0x20;
                      },
                      "too large for libheif"}));

// Known by signature: the name plays no part, and files of other kinds that
// share a container (an MP4 video, a WAVE sound) are left to the others.
struct SignatureCase {
  const char* name;
  Bytes bytes;
  int heif, webp, jxl;  // what each OpenRead answers
};

void PrintTo(const SignatureCase& c, std::ostream* os) { *os << c.name; }

Bytes Ftyp(const char* major, std::initializer_list<const char*> compatible) {
  Bytes box = {0, 0, 0, 0, 'f', 't', 'y', 'p'};
  box.insert(box.end(), major, major + 4);
  box.insert(box.end(), {0, 0, 0, 0});
  for (const char* brand : compatible) box.insert(box.end(), brand, brand + 4);
  box[3] = static_cast<std::uint8_t>(box.size());
  box.resize(box.size() + 16);  // a stray box after it
  return box;
}

class Signatures : public ScratchTest, public ::testing::WithParamInterface<SignatureCase> {};

TEST_P(Signatures, DecideWhoReads) {
  const SignatureCase& c = GetParam();
  const std::string path = dir.File("no-extension");
  test::WriteFile(path, c.bytes);
  Image image;
  HeifCodec heif;
  WebpCodec webp;
  JxlCodec jxl;
  EXPECT_EQ(heif.OpenRead(SourceFile(path), &image), c.heif);
  EXPECT_EQ(webp.OpenRead(SourceFile(path), &image), c.webp);
  EXPECT_EQ(jxl.OpenRead(SourceFile(path), &image), c.jxl);
}

INSTANTIATE_TEST_SUITE_P(
    Headers, Signatures,
    ::testing::Values(
        SignatureCase{"heic_major", Ftyp("heic", {"mif1"}), 1, 0, 0},
        SignatureCase{"avif_compatible_only", Ftyp("mp42", {"isom", "avif"}), 1, 0, 0},
        SignatureCase{"msf1_sequence", Ftyp("msf1", {}), 1, 0, 0},
        SignatureCase{"mp4_video", Ftyp("mp42", {"isom", "mp41"}), 0, 0, 0},
        SignatureCase{"quicktime", Ftyp("qt  ", {"qt  "}), 0, 0, 0},
        SignatureCase{"webp", {'R', 'I', 'F', 'F', 4, 0, 0, 0, 'W', 'E', 'B', 'P'}, 0, 1, 0},
        SignatureCase{"wave", {'R', 'I', 'F', 'F', 4, 0, 0, 0, 'W', 'A', 'V', 'E'}, 0, 0, 0},
        SignatureCase{"jxl_codestream", {0xFF, 0x0A, 0, 0}, 0, 0, 1},
        SignatureCase{"jxl_container",
                      {0, 0, 0, 0x0C, 'J', 'X', 'L', ' ', 0x0D, 0x0A, 0x87, 0x0A}, 0, 0, 1},
        SignatureCase{"jpeg", {0xFF, 0xD8, 0xFF, 0xE0}, 0, 0, 0}));

}  // namespace
}  // namespace pixmill

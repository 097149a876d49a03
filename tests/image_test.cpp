/*
 * Checks images and the numbered scratch files that hold their pixels, then the file helpers, the
 * colour arithmetic and the depth conversions. An image takes its store on Create and gives it up
 * on Release, on a new Create or when it is destroyed; inside a StoreReuseScope a released store
 * is kept for the next Create instead. The store tests watch this from outside, by listing the
 * files in the scratch folder after each step, so they depend on the order of creation and
 * release.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "engine/file_util.h"
#include "engine/image.h"
#include "engine/temp_registry.h"
#include "platform/platform.h"
#include "support/test_support.h"

namespace pixmill {
namespace {

using test::ScratchTest;

using ImageFile = ScratchTest;

// When ok is false the test returns before it reads bytes and keptColorCount, so their zeros in
// those cases are fillers.
struct CreateCase {
  std::int32_t width, height;
  std::uint32_t depth;
  std::int32_t colorCount;
  bool ok;
  std::uint32_t bytes;
  std::int32_t keptColorCount;
};

// googletest finds this by argument-dependent lookup and prints a failing case with it; without it
// the parameter would appear as raw bytes.
void PrintTo(const CreateCase& c, std::ostream* os) {
  *os << c.width << "x" << c.height << " depth " << c.depth << " colours " << c.colorCount;
}

class ImageCreate : public ScratchTest, public ::testing::WithParamInterface<CreateCase> {};

// Create answers 1 or 0. A refusal must leave the image empty and no file behind, while a success
// must give zeroed pixels and the colour count the depth allows.
TEST_P(ImageCreate, SizesDepthsAndPalettes) {
  const CreateCase c = GetParam();
  Image image;
  ASSERT_EQ(image.Create(c.width, c.height, c.depth, c.colorCount), c.ok ? 1 : 0);
  if (!c.ok) {
    EXPECT_EQ(image.Width(), 0);
    EXPECT_EQ(image.Pixels(), nullptr);
    EXPECT_EQ(image.PixelBytes(), 0u);
    EXPECT_TRUE(dir.StoreFiles().empty()) << "a refused image must leave no store file";
    return;
  }
  EXPECT_EQ(image.PixelBytes(), c.bytes);
  EXPECT_EQ(image.ColorCount(), c.keptColorCount);
  EXPECT_EQ(image.PaletteCount(), static_cast<std::uint32_t>(c.keptColorCount));
  for (std::uint32_t i = 0; i < image.PixelBytes(); ++i) ASSERT_EQ(image.Pixels()[i], 0) << i;
}

// Sizes are width × height × bytes per pixel: 3 × 2 × 2 = 12 and 5 × 1 × 4 = 20. The colour count
// survives at 8 bits only; the 9 given at 32 bits is dropped. The last case is 65536 × 16384 × 4 =
// 2^32 exactly, which 32 bits would hold as 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, ImageCreate,
    ::testing::Values(CreateCase{0, 10, 24, 0, false, 0, 0},  // no width
                      CreateCase{10, 0, 24, 0, false, 0, 0},  // no height
                      CreateCase{10, 10, 12, 0, false, 0, 0},  // not a depth we hold
                      CreateCase{3, 2, 8, -1, false, 0, 0},    // negative palette
                      CreateCase{3, 2, 16, 5, true, 12, 0},    // 16-bit ignores the count
                      CreateCase{3, 2, 8, 4, true, 6, 4},      // palette of four
                      CreateCase{3, 2, 8, 0, true, 6, 0},      // gray levels
                      CreateCase{5, 1, 32, 9, true, 20, 0},
                      // 65536 × 65536 × 3 does not fit 32 bits: refused, not wrapped.
                      CreateCase{65536, 65536, 24, 0, false, 0, 0},
                      CreateCase{65536, 16384, 32, 0, false, 0, 0}));

// Five pixels of 3 bytes make 15; a row padded to a multiple of 4, as in a BMP, would take 16.
TEST(ImageLayout, RowsAreUnpadded) {
  Image image;
  ASSERT_EQ(image.Create(5, 2, 24, 0), 1);
  EXPECT_EQ(image.RowBytes(), 15);
  EXPECT_EQ(image.Row(1) - image.Row(0), 15);
  EXPECT_EQ(image.PixelBytes(), 30u);
}

// Number 0 is occupied by a file the engine did not make, so the two images get 1 and 2. Release
// removes 1 at once, and the end of the block removes 2 through the destructor.
TEST_F(ImageFile, StoreSkipsTakenNamesAndRemovesOnlyItsOwn) {
  test::WriteFile(dir.File("RERURARO0.tmp"), {1, 2, 3});
  {
    Image image;
    ASSERT_EQ(image.Create(4, 4, 24, 0), 1);
    EXPECT_EQ(image.StorePath(), dir.File("RERURARO1.tmp"));
    Image second;
    ASSERT_EQ(second.Create(2, 2, 8, 0), 1);
    EXPECT_EQ(second.StorePath(), dir.File("RERURARO2.tmp"));
    image.Release();
    EXPECT_EQ(dir.StoreFiles(), (std::vector<std::string>{"RERURARO0.tmp", "RERURARO2.tmp"}));
  }
  // The leftover of an earlier run is not ours to delete.
  EXPECT_EQ(dir.StoreFiles(), std::vector<std::string>{"RERURARO0.tmp"});
  EXPECT_EQ(test::ReadFile(dir.File("RERURARO0.tmp")), (test::Bytes{1, 2, 3}));
}

// The old store must go before the new one picks its name. In the other order number 0 would still
// be taken and the file would be called RERURARO1.tmp.
TEST_F(ImageFile, FreedNumberIsReusedAndRecreateKeepsOneFile) {
  Image image;
  ASSERT_EQ(image.Create(2, 2, 24, 0), 1);
  ASSERT_EQ(image.Create(3, 3, 24, 0), 1);  // releases the first store
  EXPECT_EQ(dir.StoreFiles(), std::vector<std::string>{"RERURARO0.tmp"});
}

TEST_F(ImageFile, StoreNeverFollowsALinkAtItsName) {
  PIXMILL_SKIP_ON_WINDOWS("symbolic links need a privilege there; Win32Store checks taken names and the owner-only DACL");
#ifndef _WIN32
  const std::string victim = dir.File("victim");
  // The link dangles, as victim does not exist: an open that followed it would create victim,
  // which the check below would find.
  ASSERT_EQ(symlink(victim.c_str(), dir.File("RERURARO0.tmp").c_str()), 0);
  Image image;
  ASSERT_EQ(image.Create(8, 8, 24, 0), 1);
  EXPECT_EQ(image.StorePath(), dir.File("RERURARO1.tmp"));
  EXPECT_FALSE(test::Exists(victim));
  struct stat st {};
  ASSERT_EQ(stat(image.StorePath().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u) << "scratch pixels are for the owner only";
#endif
}

TEST_F(ImageFile, PixelStoreProtocol) {
  PixelStore store;
  EXPECT_EQ(store.Create(0, TempFilePrefix), 0);
  EXPECT_EQ(store.Create(16, ""), 0);
  EXPECT_TRUE(dir.StoreFiles().empty());
  ASSERT_EQ(store.Create(100, TempFilePrefix), 1);
  EXPECT_EQ(store.Size(), 100u);
  std::memset(store.Data(), 0xAB, 100);
  store.Flush(nullptr, 0);
  EXPECT_EQ(test::ReadFile(store.Path()), test::Bytes(100, 0xAB)) << "the view writes the file";
  // Copied before Close, as the test still has to find the file afterwards and delete it itself.
  const std::string path = store.Path();
  EXPECT_EQ(store.Close(0), 1);
  EXPECT_TRUE(test::Exists(path)) << "Close(0) keeps the backing file";
  EXPECT_EQ(store.Size(), 0u);
  EXPECT_EQ(store.Data(), nullptr);
  ASSERT_EQ(DeleteIfExists(path), 1);
}

// A failed stat gives all ones in 64 bits, a value that no 32-bit pixel count can equal, so a
// missing file fails the comparison.
std::uint64_t FileSize(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : ~0ull;
}

// An image without pixels counts as all zero, so this says something only after a successful
// Create.
bool AllZero(const Image& image) {
  for (std::uint32_t i = 0; i < image.PixelBytes(); ++i)
    if (image.Pixels()[i] != 0) return false;
  return true;
}

// A worker's stores are kept between pictures; what it gets back must be
// indistinguishable from a new store: cleared, and its file exactly the size
// asked for, whether the kept one was the same size, larger or smaller.
TEST_F(ImageFile, KeptStoreComesBackClearedAtTheRequestedSize) {
  // Declared before the image, so it is destroyed after it and the image's last release still
  // finds the scope alive.
  const StoreReuseScope reuse;
  Image image;
  ASSERT_EQ(image.Create(64, 40, 24, 0), 1);
  const std::string path = image.StorePath();
  // Dirties the store, so that a Create that skipped the clearing would show.
  std::memset(image.Pixels(), 0xC3, image.PixelBytes());
  image.Release();
  EXPECT_EQ(dir.StoreFiles(), std::vector<std::string>{"RERURARO0.tmp"})
      << "an idle worker keeps its store";
  struct Step {
    std::int32_t width, height;
    std::uint32_t depth;
  };
  // Same size, smaller, much larger (grows across many pages), back down.
  for (const Step step : {Step{64, 40, 24}, Step{7, 3, 8}, Step{900, 700, 32}, Step{64, 40, 24}}) {
    // The sizes run 7680, 21, 2,520,000 and 7680 bytes. The same path each time shows that one
    // store is resized, not replaced.
    ASSERT_EQ(image.Create(step.width, step.height, step.depth, 0), 1);
    EXPECT_EQ(image.StorePath(), path);
    EXPECT_EQ(FileSize(path), image.PixelBytes());
    EXPECT_TRUE(AllZero(image)) << step.width << "x" << step.height;
    // Leaves a full store of non-zero bytes for the next step, which must hide them whether it
    // shrinks or grows the file.
    std::memset(image.Pixels(), 0x5A, image.PixelBytes());
    image.Flush();
    EXPECT_EQ(test::ReadFile(path), test::Bytes(image.PixelBytes(), 0x5A)) << "the view writes the file";
    image.Release();
  }
}

TEST_F(ImageFile, KeptStoresKeepTheirNumbersAndGoWithTheScope) {
  {
    const StoreReuseScope reuse;
    Image picture, copy;
    ASSERT_EQ(picture.Create(30, 20, 24, 0), 1);
    ASSERT_EQ(copy.Create(30, 20, 8, 0), 1);
    copy.Release();
    picture.Release();
    EXPECT_EQ(dir.StoreFiles(), (std::vector<std::string>{"RERURARO0.tmp", "RERURARO1.tmp"}));
    // Both stores are released but kept by the scope, so the sweep must not take their files for
    // leftovers.
    SweepStaleStores();
    EXPECT_EQ(dir.StoreFiles().size(), 2u) << "a kept store is held like a live one";
    // Both are handed out again, each to the request it fits best; a third
    // store alive at once takes the next free number.
    ASSERT_EQ(copy.Create(30, 20, 8, 0), 1);
    ASSERT_EQ(picture.Create(30, 20, 24, 0), 1);
    EXPECT_EQ(copy.StorePath(), dir.File("RERURARO1.tmp"));
    EXPECT_EQ(picture.StorePath(), dir.File("RERURARO0.tmp"));
    Image third;
    ASSERT_EQ(third.Create(2, 2, 24, 0), 1);
    EXPECT_EQ(third.StorePath(), dir.File("RERURARO2.tmp"));
    {
      const StoreReuseScope nested;  // an inner scope ending takes nothing
    }
    // Three stores come back but two files remain, so the release of one of them has to delete its
    // file.
    third.Release();
    copy.Release();
    picture.Release();
    EXPECT_EQ(dir.StoreFiles().size(), 2u) << "a worker keeps two stores at most";
  }
  EXPECT_TRUE(dir.StoreFiles().empty()) << "the worker's end removes what it kept";
  // Without a scope the same Create and Release leave nothing, which shows that the keeping ends
  // with the scope.
  Image later;
  ASSERT_EQ(later.Create(4, 4, 24, 0), 1);
  later.Release();
  EXPECT_TRUE(dir.StoreFiles().empty()) << "outside a worker a released store goes at once";
}

TEST_F(ImageFile, KeptStoresAreRemovedByTheExitCleanUp) {
  PIXMILL_SKIP_ON_WINDOWS("a file deleted while still open keeps its name until the handle closes, here when the process ends");
  // Runs in a child process, whose exit code names the step: 2 for a failed Create, 3 when the
  // store was not kept, 1 when the clean-up left a file. _Exit runs no destructors or exit
  // handlers, so the explicit clean-up call alone can have removed the file.
  EXPECT_EXIT(
      {
        const StoreReuseScope reuse;
        Image image;
        if (image.Create(16, 16, 24, 0) != 1) std::_Exit(2);
        image.Release();
        if (dir.StoreFiles().size() != 1) std::_Exit(3);
        RemoveRegisteredTempFiles();
        std::_Exit(dir.StoreFiles().empty() ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(ImageFile, FileUtilities) {
  const std::string file = dir.File("f.bin");
  test::WriteFile(file, test::Bytes(1234, 7));
  EXPECT_EQ(FileExists(dir.Path()), 1);
  EXPECT_EQ(FileExists(file), 1);
  EXPECT_EQ(FileExists(dir.File("missing")), 0);
  EXPECT_EQ(IsDirectory(dir.Path()), 1);
  EXPECT_EQ(IsDirectory(dir.Path() + platform::kPathSeparator), 1);
  EXPECT_EQ(IsDirectory(file), 0);
  EXPECT_EQ(IsDirectory(dir.File("missing")), 0);

  Stream s = OpenStream(file, "rb");
  ASSERT_TRUE(s);
  // Moved off the start first; otherwise the position check below would pass even if FileLength
  // never rewound the stream.
  std::fseek(s.get(), 100, SEEK_SET);
  EXPECT_EQ(FileLength(s.get()), 1234u);
  EXPECT_EQ(std::ftell(s.get()), 0) << "FileLength leaves the stream at its start";
  EXPECT_EQ(FileLength(nullptr), 0u);
  s.reset();  // Windows deletes no file that is open

  // A missing file counts as success: the result says that the name is gone, not that something
  // was deleted.
  EXPECT_EQ(DeleteIfExists(dir.File("missing")), 1);
  EXPECT_EQ(DeleteIfExists(file), 1);
  EXPECT_EQ(FileExists(file), 0);
}

TEST_F(ImageFile, TempNameFallsBackWhenTmpdirIsNoFolder) {
  PIXMILL_SKIP_ON_WINDOWS("GetTempPathA has no fallback; Win32Store checks that no name is made");
  const std::string notAFolder = dir.File("plain-file");
  test::WriteFile(notAFolder, {0});
  test::SetEnv(test::kTempFolderVariable, notAFolder);
  const auto name = MakeTempFileName("PIXMILLTESTNAME");
  ASSERT_TRUE(name);
  // rfind with position 0 tries the start of the string only, so this is a prefix test; what
  // follows the prefix is left open.
  EXPECT_EQ(name->rfind("/tmp/PIXMILLTESTNAME", 0), 0u) << *name;
}

TEST(GrayLevel, WeightsTruncate) {
  EXPECT_EQ(GrayLevel(200, 100, 50), 124);
  // White has to stay 255: with a truncating shift by 10, weights that add up to 1023 instead of
  // 1024 would give 254.
  EXPECT_EQ(GrayLevel(255, 255, 255), 255);
  EXPECT_EQ(GrayLevel(0, 0, 0), 0);
  EXPECT_EQ(GrayLevel(255, 0, 0), 76);  // 78030 >> 10, truncated not rounded
}

// Red sits in bits 11 to 15, green in 6 to 10, blue in 1 to 5, and bit 0 carries no colour. Each
// value is shifted left by 3, so the maximum is 31 × 8 = 248; copying the top bits into the low
// ones would give 255.
TEST(Unpack16, FiveBitsEachWithoutReplication) {
  const Rgb white = Unpack16(0xFFFE);
  EXPECT_EQ(white.r, 248);
  EXPECT_EQ(white.g, 248);
  EXPECT_EQ(white.b, 248);
  const Rgb c = Unpack16(static_cast<std::uint16_t>((0x11 << 11) | (0x0A << 6) | (0x1F << 1)));
  EXPECT_EQ(c.r, 0x11 << 3);
  EXPECT_EQ(c.g, 0x0A << 3);
  EXPECT_EQ(c.b, 0x1F << 3);
}

// ---- Depth conversion --------------------------------------------------------

class ConvertDepth : public ScratchTest {};

TEST_F(ConvertDepth, RgbToRgbIsAnIdenticalCopy) {
  Image source, target;
  test::Make24(source, 7, 5);
  ASSERT_EQ(source.ConvertDepth(target, 24, 0), 1);
  EXPECT_TRUE(test::Matches24(target, 7, 5, test::Gradient));
  // Different paths prove that the copy has a store of its own and does not share the source's
  // pixels.
  EXPECT_NE(target.StorePath(), source.StorePath());
}

TEST_F(ConvertDepth, GrayAndPaletteSources) {
  Image gray, palette, out;
  // At 8 bits a colour count of 0 makes the pixels gray levels; with a positive count, as in the
  // palette image below, they are indices.
  ASSERT_EQ(gray.Create(3, 1, 8, 0), 1);
  gray.Pixels()[0] = 0, gray.Pixels()[1] = 128, gray.Pixels()[2] = 255;
  ASSERT_EQ(gray.ConvertDepth(out, 24, 0), 1);
  EXPECT_TRUE(test::Matches24(out, 3, 1, [](int x, int) {
    const std::uint8_t v[] = {0, 128, 255};
    return Rgb{v[x], v[x], v[x]};
  }));

  ASSERT_EQ(palette.Create(3, 1, 8, 2), 1);
  palette.Palette()[0] = {200, 100, 50, 0};
  palette.Palette()[1] = {10, 20, 30, 0};
  palette.Pixels()[0] = 0, palette.Pixels()[1] = 1;
  palette.Pixels()[2] = 9;  // past the palette: reads as black, never past the entries
  // Reuses out, which still holds the 24-bit result, so the conversion must also replace the
  // target's depth and size.
  ASSERT_EQ(palette.ConvertDepth(out, 8, 0), 1);
  EXPECT_EQ(out.Depth(), 8u);
  // No palette comes along: the result holds gray levels, 124 for the colour (200, 100, 50).
  EXPECT_EQ(out.ColorCount(), 0);
  EXPECT_EQ(out.Pixels()[0], 124) << "the gray of the entry's colour, not the index";
  EXPECT_EQ(out.Pixels()[1], GrayLevel(10, 20, 30));
  EXPECT_EQ(out.Pixels()[2], 0);

  ASSERT_EQ(palette.ConvertDepth(out, 24, 0), 1);
  EXPECT_TRUE(test::Matches24(out, 3, 1, [](int x, int) {
    const Rgb v[] = {{200, 100, 50}, {10, 20, 30}, {0, 0, 0}};
    return v[x];
  }));
}

TEST_F(ConvertDepth, SixteenAndThirtyTwoBitSources) {
  Image wide, deep, out;
  ASSERT_EQ(wide.Create(2, 1, 16, 0), 1);
  const std::uint16_t words[] = {0xFFFE, static_cast<std::uint16_t>(0x1F << 11)};
  // Pixels are stored low byte first. Writing the two bytes separately keeps the test independent
  // of the host's byte order.
  for (int i = 0; i < 2; ++i) {
    wide.Pixels()[2 * i] = static_cast<std::uint8_t>(words[i]);
    wide.Pixels()[2 * i + 1] = static_cast<std::uint8_t>(words[i] >> 8);
  }
  ASSERT_EQ(wide.ConvertDepth(out, 24, 0), 1);
  EXPECT_TRUE(test::Matches24(out, 2, 1, [](int x, int) {
    return x == 0 ? Rgb{248, 248, 248} : Rgb{248, 0, 0};
  }));

  ASSERT_EQ(deep.Create(2, 1, 32, 0), 1);
  // The order is alpha, red, green, blue. The second pixel has alpha 0 and still gives its full
  // colour, so alpha is dropped and not blended.
  const std::uint8_t argb[] = {255, 1, 2, 3, 0, 200, 100, 50};
  std::memcpy(deep.Pixels(), argb, sizeof argb);
  ASSERT_EQ(deep.ConvertDepth(out, 24, 0), 1);
  EXPECT_TRUE(test::Matches24(out, 2, 1, [](int x, int) {
    return x == 0 ? Rgb{1, 2, 3} : Rgb{200, 100, 50};
  }));
  ASSERT_EQ(deep.ConvertDepth(out, 8, 0), 1);
  EXPECT_EQ(out.Pixels()[1], 124);
}

// Both ways of copying report 0 for a source without pixels, and the failed conversion leaves the
// target empty.
TEST_F(ConvertDepth, EmptySourceFails) {
  Image empty, out;
  EXPECT_EQ(empty.ConvertDepth(out, 24, 0), 0);
  EXPECT_EQ(out.Width(), 0);
  EXPECT_EQ(out.CopyFrom(empty), 0);
}

}  // namespace
}  // namespace pixmill

// Every allocation of a load and of each conversion made to fail in turn.
// Whatever fails, the engine answers with a status (nothing escapes it),
// the status names the step that failed, and nothing is left behind: no
// pixel store, no work file, no target. A failure the engine can do without
// (a stream's large buffer) gives the same bytes as an undisturbed run.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <functional>

#include "codecs/convert.h"
#include "codecs/loader.h"
#include "faults/failing_new.h"
#include "support/test_support.h"

namespace pixmill {
namespace {

using test::Bytes;
using test::FaultKind;

constexpr std::size_t kMostAllocations = 20000;  // a runaway sweep stops here

const char* KindName(FaultKind kind) { return kind == FaultKind::Throwing ? "throwing" : "any"; }

// A 1 MiB Photo CD pack with its signature and a gradient as the base image.
Bytes MakePcd() {
  Bytes bytes(1 << 20, 0);
  std::memcpy(bytes.data() + 0x800, "PCD_IPI", 7);
  for (std::size_t i = 0x30000; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7);
  return bytes;
}

// The sources, made once per test by the engine's own writers from a BMP.
class AllocationFaults : public test::ScratchTest {
 protected:
  void SetUp() override {
    test::WriteFile(dir.File("src.bmp"), test::MakeBmp(13, 7));
    test::WriteFile(dir.File("src.pcd"), MakePcd());
    const std::string bmp = dir.File("src.bmp");
    ASSERT_EQ(ConvertToJpeg(bmp.c_str(), dir.File("src.jpg").c_str(), 0, 90, 1, 0), Converted);
    ASSERT_EQ(ConvertToJpeg(bmp.c_str(), dir.File("gray.jpg").c_str(), 1, 90, 1, 0), Converted);
    ASSERT_EQ(ConvertToPcx(bmp.c_str(), dir.File("src.pcx").c_str()), Converted);
    ASSERT_EQ(ConvertToPng(bmp.c_str(), dir.File("src.png").c_str(), 24), Converted);
    ASSERT_EQ(ConvertToTiff(bmp.c_str(), dir.File("src.tif").c_str(), 0), Converted);
    sources_ = dir.Entries();
  }

  // Nothing in the folder but the sources and `extra`.
  ::testing::AssertionResult OnlySources(const std::string& extra = "") const {
    std::vector<std::string> expected = sources_;
    if (!extra.empty()) expected.push_back(extra);
    std::sort(expected.begin(), expected.end());
    const auto found = dir.Entries();
    if (found == expected) return ::testing::AssertionSuccess();
    auto failure = ::testing::AssertionFailure() << "left behind:";
    for (const auto& name : found)
      if (std::find(expected.begin(), expected.end(), name) == expected.end())
        failure << " " << name;
    return failure;
  }

  std::vector<std::string> sources_;
};

// ---- Loading ------------------------------------------------------------------

// What a load produced, to compare a disturbed load with an undisturbed one.
struct Picture {
  std::int32_t width = 0, height = 0;
  std::uint32_t depth = 0;
  Bytes pixels, palette;
  bool operator==(const Picture&) const = default;
};

Picture Describe(const Image& image) {
  Picture p{image.Width(), image.Height(), image.Depth(), {}, {}};
  p.pixels.assign(image.Pixels(), image.Pixels() + image.PixelBytes());
  const auto* palette = reinterpret_cast<const std::uint8_t*>(image.Palette());
  if (palette) p.palette.assign(palette, palette + image.PaletteCount() * sizeof(PaletteEntry));
  return p;
}

class LoadFaults : public AllocationFaults, public ::testing::WithParamInterface<const char*> {};

TEST_P(LoadFaults, EveryAllocationFailingGivesUnreadableOrTheSamePicture) {
  const std::string source = dir.File(GetParam());
  Picture reference;
  {
    Image image;
    ASSERT_EQ(LoadImageFile(source.c_str(), image), Converted);
    reference = Describe(image);
  }
  for (const FaultKind kind : {FaultKind::Throwing, FaultKind::Any}) {
    std::size_t failed = 0;
    for (std::size_t n = 1; n < kMostAllocations; ++n) {
      SCOPED_TRACE(::testing::Message() << KindName(kind) << " allocation " << n);
      Image image;
      test::FailAllocation(n, kind);
      const ConvertStatus status = LoadImageFile(source.c_str(), image);
      const bool injected = test::StopCounting() >= n;
      if (status == Converted) {
        EXPECT_TRUE(Describe(image) == reference);
      } else {
        EXPECT_EQ(status, SourceUnreadable);
        ++failed;
      }
      image.Release();
      ASSERT_TRUE(OnlySources());
      if (!injected) {
        EXPECT_EQ(status, Converted);
        break;
      }
    }
    EXPECT_GT(failed, 0u) << KindName(kind) << ": no allocation of the load could fail it";
  }
}

INSTANTIATE_TEST_SUITE_P(EveryReader, LoadFaults,
                         ::testing::Values("src.jpg", "src.bmp", "src.tif", "src.png", "src.pcx",
                                           "src.pcd"),
                         [](const auto& info) {
                           std::string name = info.param;
                           return name.substr(name.find('.') + 1);
                         });

// ---- Converting ---------------------------------------------------------------

struct EntryPoint {
  const char* name;
  const char* extension;
  std::function<ConvertStatus(const char* source, const char* target)> convert;
};

void PrintTo(const EntryPoint& e, std::ostream* os) { *os << e.name; }

class ConvertFaults : public AllocationFaults, public ::testing::WithParamInterface<EntryPoint> {
};

// The source is an 8-bit gray JPEG, so every entry point or writer has a
// depth conversion to make as well.
TEST_P(ConvertFaults, EveryAllocationFailingGivesAStatusAndLeavesNothing) {
  const EntryPoint& entry = GetParam();
  const std::string source = dir.File("gray.jpg");
  const std::string targetName = std::string("out.") + entry.extension;
  const std::string target = dir.File(targetName);
  ASSERT_EQ(entry.convert(source.c_str(), target.c_str()), Converted);
  const Bytes reference = test::ReadFile(target);
  std::remove(target.c_str());

  for (const FaultKind kind : {FaultKind::Throwing, FaultKind::Any}) {
    // Allocations up to this one belong to the load.
    Image probe;
    test::CountAllocations(kind);
    ASSERT_EQ(LoadImageFile(source.c_str(), probe), Converted);
    const std::size_t loadAllocations = test::StopCounting();
    probe.Release();

    std::size_t failedWrites = 0;
    for (std::size_t n = 1; n < kMostAllocations; ++n) {
      SCOPED_TRACE(::testing::Message() << KindName(kind) << " allocation " << n);
      test::FailAllocation(n, kind);
      const ConvertStatus status = entry.convert(source.c_str(), target.c_str());
      const bool injected = test::StopCounting() >= n;
      if (status == Converted) {
        EXPECT_EQ(test::ReadFile(target), reference);
        std::remove(target.c_str());
      } else {
        EXPECT_EQ(status, n <= loadAllocations ? SourceUnreadable : WriteFailed);
        failedWrites += n > loadAllocations ? 1 : 0;
      }
      ASSERT_TRUE(OnlySources());
      if (!injected) {
        EXPECT_EQ(status, Converted);
        break;
      }
    }
    EXPECT_GT(failedWrites, 0u) << KindName(kind) << ": no allocation of the write could fail it";
  }
}

INSTANTIATE_TEST_SUITE_P(
    TenEntryPoints, ConvertFaults,
    ::testing::Values(
        EntryPoint{"jpg", "Jpg", [](const char* s, const char* t) { return ConvertToJpeg(s, t, 0, 75, 1, 0); }},
        EntryPoint{"bmp", "Bmp", [](const char* s, const char* t) { return ConvertToBmp(s, t); }},
        EntryPoint{"pbm", "Pbm", [](const char* s, const char* t) { return ConvertToPbm(s, t); }},
        EntryPoint{"pcx", "Pcx", [](const char* s, const char* t) { return ConvertToPcx(s, t); }},
        EntryPoint{"pgm", "Pgm", [](const char* s, const char* t) { return ConvertToPgm(s, t, 1); }},
        EntryPoint{"pic", "Pic", [](const char* s, const char* t) { return ConvertToPic(s, t); }},
        EntryPoint{"png", "Png", [](const char* s, const char* t) { return ConvertToPng(s, t, 24); }},
        EntryPoint{"ppm", "Ppm", [](const char* s, const char* t) { return ConvertToPpm(s, t, 1); }},
        EntryPoint{"sgi", "Sgi", [](const char* s, const char* t) { return ConvertToSgi(s, t); }},
        EntryPoint{"tif", "Tif", [](const char* s, const char* t) { return ConvertToTiff(s, t, 0); }}),
    [](const auto& info) { return std::string(info.param.name); });

// A writer step that throws: the frame's own guard, without the allocator.
TEST_F(AllocationFaults, ThrowingWriterIsAFailedWrite) {
  const std::string target = dir.File("out.Bmp");
  std::string workPath;
  const auto status = RunConversion(dir.File("src.bmp").c_str(), target.c_str(), 24,
                                    [&](const std::string& path, Image&) -> bool {
                                      workPath = path;
                                      test::WriteFile(path, {'p', 'a', 'r', 't'});
                                      throw std::runtime_error("writer gave up");
                                    });
  EXPECT_EQ(status, WriteFailed);
  EXPECT_FALSE(workPath.empty());
  EXPECT_TRUE(OnlySources());
}

}  // namespace
}  // namespace pixmill

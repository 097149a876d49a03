/*
 * Checks how sizes are multiplied, how arrays are allocated and how bytes and numbers are read
 * from files, at the edges where a 32-bit or 64-bit value runs out. Two tables drive parameterised
 * suites: one compares the 64-bit and 32-bit products of the same factors, the other reads a
 * ten-byte file up to and past its end. In that file each byte equals its offset, so a check can
 * work out the expected data from the offset alone. The last test reads past 4 GiB to show that
 * offsets keep their upper bits.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>

#include "engine/allocate.h"
#include "engine/checked_size.h"
#include "engine/file_reader.h"
#include "engine/file_util.h"
#include "platform/platform.h"
#include "support/test_support.h"

namespace pixmill {
namespace {

using test::ScratchTest;

using CheckedIoFile = ScratchTest;

constexpr std::uint64_t kMax64 = std::numeric_limits<std::uint64_t>::max();
// The operand is widened first, because shifting a 32-bit int by 32 would be undefined.
constexpr std::uint64_t k2To32 = std::uint64_t{1} << 32;

// ---- Checked products -------------------------------------------------------

struct ProductCase {
  const char* name;
  std::uint64_t a, b, c;
  // An empty optional stands for a product that does not fit the type.
  std::optional<std::uint64_t> product64;
  std::optional<std::uint32_t> product32;
};

void PrintTo(const ProductCase& c, std::ostream* os) { *os << c.name; }

class CheckedProduct : public ::testing::TestWithParam<ProductCase> {};

TEST_P(CheckedProduct, FitsOrRefuses) {
  const ProductCase& c = GetParam();
  EXPECT_EQ(CheckedProduct64(c.a, c.b, c.c), c.product64);
  EXPECT_EQ(CheckedProduct32(c.a, c.b, c.c), c.product32);
  if (c.product64) {
    // Both routes to 32 bits have to agree: narrowing the 64-bit product and multiplying with the
    // 32-bit check.
    EXPECT_EQ(FitIn32(*c.product64), c.product32);
  }
}

// The rows sit on both sides of each limit. 65535 * 65537 is 2^32 - 1 and still fits 32 bits,
// while 65536 * 65536 is 2^32 and does not. In 64 bits, 2^32 * 2^31 is 2^63 and fits, and only the
// third factor 2 passes the limit, so a check of the first two alone would miss it.
INSTANTIATE_TEST_SUITE_P(
    Edges, CheckedProduct,
    ::testing::Values(
        ProductCase{"zero", 0, 12345, 7, 0, 0u},
        ProductCase{"zero_times_the_largest", kMax64, 0, 2, 0, 0u},
        ProductCase{"largest_32", 0xFFFFFFFFu, 1, 1, 0xFFFFFFFFu, 0xFFFFFFFFu},
        ProductCase{"one_past_32", k2To32, 1, 1, k2To32, std::nullopt},
        ProductCase{"two_factors_just_below_32", 65535, 65537, 1, 0xFFFFFFFFu, 0xFFFFFFFFu},
        ProductCase{"two_factors_reaching_32", 65536, 65536, 1, k2To32, std::nullopt},
        ProductCase{"third_factor_passes_32", 65536, 32768, 2, k2To32, std::nullopt},
        ProductCase{"largest_64", 0xFFFFFFFFu, k2To32 + 1, 1, kMax64, std::nullopt},
        ProductCase{"largest_64_alone", kMax64, 1, 1, kMax64, std::nullopt},
        ProductCase{"two_factors_reaching_64", k2To32, k2To32, 1, std::nullopt, std::nullopt},
        ProductCase{"largest_times_two", kMax64, 2, 1, std::nullopt, std::nullopt},
        ProductCase{"third_factor_passes_64", k2To32, std::uint64_t{1} << 31, 2, std::nullopt,
                    std::nullopt},
        ProductCase{"three_factors_below_64", 1u << 21, 1u << 21, 1u << 21,
                    std::uint64_t{1} << 63, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Allocation ---------------------------------------------------------------

// A count whose array has no size gives an empty pointer like any other
// allocation failure; a plain new[] would throw std::bad_array_new_length
// even in its nothrow form.
TEST(Allocate, CountsWithoutASizeGiveNothing) {
  constexpr std::size_t kMaxSize = std::numeric_limits<std::size_t>::max();
  constexpr auto kMaxObject = static_cast<std::size_t>(std::numeric_limits<std::ptrdiff_t>::max());
  // With a 64-bit size_t, kMaxSize / 8 + 1 is 2^61, and times 8 bytes that wraps round to 0.
  // kMaxObject / 8 + 1 is 2^60, whose 2^63 bytes fit size_t but exceed the largest ptrdiff_t.
  for (const std::size_t count : {kMaxSize, kMaxSize / 8 + 1, kMaxObject / 8 + 1}) {
    EXPECT_EQ(AllocateArray<std::uint64_t>(count), nullptr) << count;
    EXPECT_EQ(AllocateUninitialized<std::uint64_t>(count), nullptr) << count;
  }
  // One-byte elements cannot overflow the multiplication, so here the size itself has to be
  // refused.
  EXPECT_EQ(AllocateArray<std::uint8_t>(kMaxSize), nullptr);
  EXPECT_EQ(AllocateArray<std::uint8_t>(kMaxObject + 1), nullptr);
}

TEST(Allocate, ZeroFilledAndEmptyArrays) {
  const auto bytes = AllocateArray<std::uint32_t>(1000);
  ASSERT_NE(bytes, nullptr);
  for (std::size_t i = 0; i < 1000; ++i) ASSERT_EQ(bytes[i], 0u) << i;
  EXPECT_NE(AllocateArray<std::uint8_t>(0), nullptr) << "an empty array is still an array";
}

// ---- File reader ------------------------------------------------------------

// A file of bytes 0, 1, ..., 9.
class FileReaderTest : public ScratchTest {
 protected:
  void SetUp() override {
    test::Bytes bytes(10);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i);
    test::WriteFile(dir.File("ten"), bytes);
    stream_ = OpenStream(dir.File("ten"), "rb");
    ASSERT_TRUE(stream_);
  }
  // The reader gets only the raw pointer; the fixture keeps the stream and has to outlive it.
  FileReader Reader() const { return FileReader(stream_.get()); }

 private:
  Stream stream_;
};

struct ReadCase {
  const char* name;
  std::uint64_t offset;
  std::size_t count;
  bool ok;
};

void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }

// FileReaderTest already derives from testing::Test, so the parameter comes through
// WithParamInterface instead of a second Test base.
class FileReaderBytes : public FileReaderTest, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(FileReaderBytes, ExactlyTheCountOrFails) {
  const ReadCase& c = GetParam();
  std::uint8_t out[16] = {};
  ASSERT_LE(c.count, sizeof out);
  ASSERT_EQ(Reader().Read(c.offset, out, c.count), c.ok);
  for (std::size_t i = 0; c.ok && i < c.count; ++i) EXPECT_EQ(out[i], c.offset + i) << i;
}

// Cut to 32 bits, 2^32 + 1 would become offset 1, which holds a byte, so the read would wrongly
// succeed.
INSTANTIATE_TEST_SUITE_P(
    Bounds, FileReaderBytes,
    ::testing::Values(ReadCase{"whole_file", 0, 10, true},
                      ReadCase{"one_past_the_end", 0, 11, false},
                      ReadCase{"last_byte", 9, 1, true},
                      ReadCase{"last_byte_and_one_more", 9, 2, false},
                      ReadCase{"at_the_end", 10, 1, false},
                      ReadCase{"past_4_GiB", k2To32 + 1, 1, false},
                      ReadCase{"past_the_largest_file_offset", kMax64, 1, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(FileReaderTest, NumbersInBothByteOrders) {
  FileReader r = Reader();
  std::uint16_t u16 = 0;
  std::uint32_t u32 = 0;
  EXPECT_TRUE(r.U16LE(8, u16));
  EXPECT_EQ(u16, 0x0908);
  EXPECT_TRUE(r.U16BE(0, u16));
  EXPECT_EQ(u16, 0x0001);
  EXPECT_TRUE(r.U32LE(6, u32));
  EXPECT_EQ(u32, 0x09080706u);
  EXPECT_TRUE(r.U32BE(6, u32));
  EXPECT_EQ(u32, 0x06070809u);

  // A number that would straddle the end is no number: the old value stays.
  u16 = 0xABCD;
  u32 = 0xABCDEF01u;
  // The file has 10 bytes: two from offset 9 or four from offset 7 would need an eleventh.
  EXPECT_FALSE(r.U16LE(9, u16));
  EXPECT_FALSE(r.U16BE(9, u16));
  EXPECT_FALSE(r.U32LE(7, u32));
  EXPECT_FALSE(r.U32BE(7, u32));
  EXPECT_EQ(u16, 0xABCD);
  EXPECT_EQ(u32, 0xABCDEF01u);
}

// One reader for a run of reads, as a decoder uses it: a read that goes on
// where the last ended skips the seek, and any other, also one after a
// failed read, still lands where it is asked to.
TEST_F(FileReaderTest, ReadsInAnyOrder) {
  FileReader r = Reader();
  struct Step {
    std::uint64_t offset;
    std::size_t count;
    bool ok;
  };
  // {4, 4} goes on from {0, 4}, {2, 2} steps back, and {8, 2} and {9, 1} each follow a failed read
  // that may have moved the stream.
  const Step steps[] = {{0, 4, true}, {4, 4, true}, {2, 2, true}, {8, 3, false},
                        {8, 2, true}, {9, 2, false}, {9, 1, true}, {0, 1, true}};
  for (const Step& step : steps) {
    std::uint8_t out[4] = {};
    ASSERT_EQ(r.Read(step.offset, out, step.count), step.ok) << step.offset;
    for (std::size_t i = 0; step.ok && i < step.count; ++i)
      EXPECT_EQ(out[i], step.offset + i) << step.offset << "+" << i;
  }
}

// Offsets past 4 GiB reach the right bytes (a sparse file, so the test
// costs no disk space).
TEST_F(CheckedIoFile, FileReaderReachesPast4GiB) {
  const std::string path = dir.File("sparse");
  std::FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_TRUE(f);
  const std::uint8_t mark[4] = {0x11, 0x22, 0x33, 0x44};
  bool written = platform::SeekStream(f, k2To32 + 6) && std::fwrite(mark, 1, sizeof mark, f) == 4;
  // fclose stands on the left so that it runs even after a failed write; buffered bytes may fail
  // only here.
  written = std::fclose(f) == 0 && written;
  if (!written) GTEST_SKIP() << "this file system holds no sparse file past 4 GiB";
  const Stream stream = OpenStream(path, "rb");
  ASSERT_TRUE(stream);
  FileReader r(stream.get());
  std::uint32_t value = 0;
  EXPECT_TRUE(r.U32BE(k2To32 + 6, value));
  EXPECT_EQ(value, 0x11223344u);
  // The file ends at 2^32 + 10, one byte short of this read.
  EXPECT_FALSE(r.U32BE(k2To32 + 7, value));
}

}  // namespace
}  // namespace pixmill

#include "support/test_support.h"

#include <dirent.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "engine/byte_reader.h"
#include "codecs/loader.h"

namespace pixmill::test {

ScratchDir::ScratchDir() {
  std::string base = std::filesystem::temp_directory_path().string() + "/pixmill-test-XXXXXX";
  if (const char* old = std::getenv("TMPDIR")) {
    hadTmpdir_ = true;
    oldTmpdir_ = old;
  }
  if (!mkdtemp(base.data())) throw std::runtime_error("mkdtemp failed");
  path_ = base;
  setenv("TMPDIR", path_.c_str(), 1);
}

ScratchDir::~ScratchDir() {
  if (hadTmpdir_)
    setenv("TMPDIR", oldTmpdir_.c_str(), 1);
  else
    unsetenv("TMPDIR");
  std::error_code ec;
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ec);
  std::filesystem::remove_all(path_, ec);
}

std::vector<std::string> ScratchDir::Entries() const { return EntriesOf(path_); }

std::vector<std::string> ScratchDir::EntriesOf(const std::string& folder) {
  std::vector<std::string> names;
  std::error_code error;
  for (const auto& e : std::filesystem::directory_iterator(folder, error))
    names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::string> ScratchDir::StoreFiles() const {
  std::vector<std::string> names;
  for (const auto& n : Entries())
    if (n.rfind(TempFilePrefix, 0) == 0) names.push_back(n);
  return names;
}

void WriteFile(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

Bytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

bool Exists(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0;
}

Rgb Gradient(int x, int y) {
  return {static_cast<std::uint8_t>(x * 37 + y * 11), static_cast<std::uint8_t>(y * 53 + 7),
          static_cast<std::uint8_t>((x ^ y) * 29 + 200)};
}

void Fill24(Image& image, const PixelFn& fn) {
  for (int y = 0; y < image.Height(); ++y) {
    std::uint8_t* row = image.Row(y);
    for (int x = 0; x < image.Width(); ++x) {
      const Rgb c = fn(x, y);
      row[3 * x] = c.r;
      row[3 * x + 1] = c.g;
      row[3 * x + 2] = c.b;
    }
  }
}

void Make24(Image& image, int width, int height, const PixelFn& fn) {
  ASSERT_EQ(image.Create(width, height, 24, 0), 1);
  Fill24(image, fn);
}

Bytes MakeBmp(int width, int height, const PixelFn& fn, const BmpOptions& o) {
  const std::uint32_t infoSize = o.coreHeader ? 12 : 40;
  const std::uint32_t offset = 14 + infoSize + o.extraBeforePixels;
  const std::uint32_t rowSize = ((width * 24 + 31) / 32) * 4;
  Bytes file(offset + rowSize * static_cast<std::uint32_t>(height), 0);
  file[0] = static_cast<std::uint8_t>(o.signature[0]);
  file[1] = static_cast<std::uint8_t>(o.signature[1]);
  PutU32LE(&file[2], static_cast<std::uint32_t>(file.size()));
  PutU32LE(&file[10], offset);
  std::uint8_t* info = &file[14];
  PutU32LE(info, infoSize);
  if (o.coreHeader) {
    PutU16LE(info + 4, static_cast<std::uint16_t>(width));
    PutU16LE(info + 6, static_cast<std::uint16_t>(height));
    PutU16LE(info + 8, 1);
    PutU16LE(info + 10, o.bitCount);
  } else {
    PutU32LE(info + 4, static_cast<std::uint32_t>(width));
    PutU32LE(info + 8, static_cast<std::uint32_t>(o.topDown ? -height : height));
    PutU16LE(info + 12, 1);
    PutU16LE(info + 14, o.bitCount);
    PutU32LE(info + 16, o.compression);
  }
  for (int i = 0; i < height; ++i) {
    const int y = o.topDown ? i : height - 1 - i;
    std::uint8_t* row = &file[offset + rowSize * static_cast<std::uint32_t>(i)];
    for (int x = 0; x < width; ++x) {
      const Rgb c = fn(x, y);
      row[3 * x] = c.b;
      row[3 * x + 1] = c.g;
      row[3 * x + 2] = c.r;
    }
  }
  return file;
}

void ExpectUnreadable(const ScratchDir& dir, const std::string& name, const Bytes& bytes,
                      const std::string& what, Refusal refusal) {
  const std::string path = dir.File(name);
  WriteFile(path, bytes);
  Image image;
  EXPECT_EQ(LoadImageFile(path.c_str(), image), SourceUnreadable) << what;
  // A failing reader leaves the picture it made in the image: an empty one
  // shows that no store was ever made for it.
  if (refusal == Refusal::BeforeAPicture) {
    EXPECT_EQ(image.Width(), 0) << what;
  }
  image.Release();
  EXPECT_TRUE(dir.StoreFiles().empty()) << what;
}

::testing::AssertionResult Matches24(const Image& image, int width, int height,
                                     const PixelFn& fn) {
  if (image.Width() != width || image.Height() != height || image.Depth() != 24)
    return ::testing::AssertionFailure()
           << "image is " << image.Width() << "x" << image.Height() << " depth " << image.Depth()
           << ", expected " << width << "x" << height << " depth 24";
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const std::uint8_t* p = image.Row(y) + 3 * x;
      const Rgb c = fn(x, y);
      if (p[0] != c.r || p[1] != c.g || p[2] != c.b)
        return ::testing::AssertionFailure()
               << "pixel (" << x << "," << y << ") is " << int(p[0]) << "," << int(p[1]) << ","
               << int(p[2]) << ", expected " << int(c.r) << "," << int(c.g) << "," << int(c.b);
    }
  return ::testing::AssertionSuccess();
}

}  // namespace pixmill::test

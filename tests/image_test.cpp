#include <gtest/gtest.h>

#include "engine/image.h"
#include "support/test_support.h"

namespace pixmill {
namespace {
using test::ScratchTest;

TEST_F(ScratchTest, CreateBasic) {
  Image image;
  ASSERT_EQ(image.Create(3, 2, 24, 0), 1);
  EXPECT_EQ(image.PixelBytes(), 18u);
  EXPECT_EQ(dir.StoreFiles().size(), 1u);
  image.Release();
  EXPECT_TRUE(dir.StoreFiles().empty());
}

}  // namespace
}  // namespace pixmill

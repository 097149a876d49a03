#include <gtest/gtest.h>

#include "app/kind_names.h"
#include "codecs/known_kinds.h"

namespace pixmill {
namespace {

// The window must have words for every kind the engine can name.
TEST(KindNames, EveryKnownKindHasAChineseName) {
  for (const std::string& kind : KnownKindNames())
    EXPECT_NE(KindNameZh(kind), nullptr) << kind;
}

TEST(KindNames, TooltipTexts) {
  EXPECT_EQ(UnsupportedKindText("PDF document"), "转换失败: PDF 文档, 暂不支持");
  EXPECT_EQ(UnsupportedKindText("Future image"), "转换失败: Future image, 暂不支持")
      << "a kind without a Chinese name keeps its English one";
  EXPECT_EQ(FirstFrameNote(12), "已转换第一帧 (共 12 帧)");
}

}  // namespace
}  // namespace pixmill

// The window's words for what the engine's report names in English: the
// kinds of file no reader takes (ConversionReport::subject) and the note on
// an animation's first frame.
#pragma once

#include <cstdint>
#include <string>

namespace pixmill {

// The kind in Chinese ("PDF 文档"), or nullptr for a kind not in the table.
const char* KindNameZh(const std::string& subject);

// A failed item's tooltip for a file of a kind no reader takes, in the
// current language: "转换失败: PDF 文档, 暂不支持"; a kind without a Chinese
// name keeps its English one.
std::string UnsupportedKindText(const std::string& subject);

// The note on a converted animation: "已转换第一帧 (共 N 帧)".
std::string FirstFrameNote(std::uint32_t frames);

}  // namespace pixmill

#include "app/qt/display_name.h"

#include <QByteArray>
#include <QStringDecoder>

#include <cstdlib>
#include <optional>
#include <string_view>

#include "platform/platform.h"

namespace pixmill {

namespace {

std::optional<QString> DecodeStrictly(const char* codec, const QByteArray& bytes) {
  QStringDecoder decoder(codec, QStringDecoder::Flag::Stateless);
  if (!decoder.isValid()) return std::nullopt;
  QString text = decoder(bytes);
  if (decoder.hasError()) return std::nullopt;
  return text;
}

// The locale name that decides how texts are encoded, as the C library
// looks it up: LC_ALL, then LC_CTYPE, then LANG.
std::string_view CharacterLocale() {
  for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char* value = std::getenv(name);
    if (value && *value) return value;
  }
  return "";
}

// The double-byte code page that names from this locale's language were
// written in before UTF-8.
const char* LegacyCodePage() {
  if (platform::ActiveCodePage() == platform::CodePage::Gbk) return "GB18030";
  const std::string_view locale = CharacterLocale();
  const auto starts = [&](std::string_view prefix) { return locale.substr(0, prefix.size()) == prefix; };
  if (starts("zh_TW") || starts("zh_HK")) return "Big5";
  if (starts("zh")) return "GB18030";
  if (starts("ja")) return "Shift_JIS";
  if (starts("ko")) return "EUC-KR";
  return nullptr;
}

}  // namespace

QString DisplayPath(const std::string& bytes) {
  const QByteArray raw = QByteArray::fromStdString(bytes);
  const char* legacy = LegacyCodePage();
  const bool legacyFirst = platform::ActiveCodePage() == platform::CodePage::Gbk;
  if (legacyFirst) {
    if (auto text = DecodeStrictly(legacy, raw)) return *text;
  }
  if (auto text = DecodeStrictly("UTF-8", raw)) return *text;
  if (legacy && !legacyFirst) {
    if (auto text = DecodeStrictly(legacy, raw)) return *text;
  }
  return QString::fromUtf8(raw);
}

}  // namespace pixmill

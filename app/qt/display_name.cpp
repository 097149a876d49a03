#include "app/qt/display_name.h"

#include <QByteArray>
#include <QLocale>
#include <QStringDecoder>

#include <optional>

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

// The double-byte code page that names from this locale's language were
// written in before UTF-8.
const char* LegacyCodePage() {
  if (platform::ActiveCodePage() == platform::CodePage::Gbk) return "GB18030";
  const QLocale locale = QLocale::system();
  switch (locale.language()) {
    case QLocale::Chinese:
      return locale.territory() == QLocale::Taiwan || locale.territory() == QLocale::HongKong
                 ? "Big5"
                 : "GB18030";
    case QLocale::Japanese: return "Shift_JIS";
    case QLocale::Korean: return "EUC-KR";
    default: return nullptr;
  }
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

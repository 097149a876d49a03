#include "app/texts.h"

#include <array>
#include <atomic>

namespace pixmill {

namespace {

std::atomic<Language> current{Language::Chinese};

std::span<const TextRow> TableOf(Language language) {
  switch (language) {
    case Language::Chinese: return ChineseTexts();
    case Language::English: return EnglishTexts();
  }
  return ChineseTexts();
}

// A language's texts by id, made once; a missing text is nullptr.
using TextsById = std::array<const char*, kTextCount>;

TextsById ById(Language language) {
  TextsById texts{};
  for (const TextRow& row : TableOf(language)) {
    const auto at = static_cast<std::size_t>(row.id);
    if (at < kTextCount && !texts[at]) texts[at] = row.text;
  }
  return texts;
}

const TextsById& Texts(Language language) {
  static const TextsById chinese = ById(Language::Chinese);
  static const TextsById english = ById(Language::English);
  return language == Language::English ? english : chinese;
}

}  // namespace

Language CurrentLanguage() { return current.load(std::memory_order_relaxed); }
void SetLanguage(Language language) { current.store(language, std::memory_order_relaxed); }

const char* UiTextIn(Language language, TextId id) {
  const auto at = static_cast<std::size_t>(id);
  if (at >= kTextCount) return "";
  if (const char* text = Texts(language)[at]) return text;
  const char* reference = Texts(Language::Chinese)[at];
  return reference ? reference : "";
}

const char* UiText(TextId id) { return UiTextIn(CurrentLanguage(), id); }

std::string UiTextWith(TextId id, std::initializer_list<std::string_view> values) {
  const std::string_view pattern = UiText(id);
  std::string text;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    const bool mark = pattern[i] == '{' && i + 2 < pattern.size() && pattern[i + 2] == '}' &&
                      pattern[i + 1] >= '1' && pattern[i + 1] <= '9';
    const auto index = mark ? static_cast<std::size_t>(pattern[i + 1] - '1') : values.size();
    if (index < values.size()) {
      text += values.begin()[index];
      i += 2;
    } else {
      text += pattern[i];
    }
  }
  return text;
}

Language LanguageOfLocale(std::string_view locale) {
  const bool chinese = locale.size() >= 2 && (locale[0] == 'z' || locale[0] == 'Z') &&
                       (locale[1] == 'h' || locale[1] == 'H') &&
                       (locale.size() == 2 || locale[2] == '_' || locale[2] == '-' || locale[2] == '.');
  return chinese ? Language::Chinese : Language::English;
}

Language ChosenLanguage(LanguageChoice choice, std::string_view systemLocale) {
  switch (choice) {
    case LanguageChoice::System: return LanguageOfLocale(systemLocale);
    case LanguageChoice::Chinese: return Language::Chinese;
    case LanguageChoice::English: return Language::English;
  }
  return LanguageOfLocale(systemLocale);
}

const char* LocaleOf(Language language) { return language == Language::Chinese ? "zh_CN" : "en_US"; }

std::vector<std::string> CatalogueProblems(Language language) {
  std::array<int, kTextCount> seen{};
  for (const TextRow& row : TableOf(language)) {
    const auto at = static_cast<std::size_t>(row.id);
    if (at < kTextCount) ++seen[at];
  }
  std::vector<std::string> problems;
  for (std::size_t at = 0; at < kTextCount; ++at) {
    if (seen[at] == 1) continue;
    const char* reference = Texts(Language::Chinese)[at];
    problems.push_back(std::string(seen[at] == 0 ? "no text for " : "two texts for ") + std::to_string(at) +
                       " (" + (reference ? reference : "?") + ")");
  }
  return problems;
}

}  // namespace pixmill

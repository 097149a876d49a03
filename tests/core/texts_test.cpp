// The windows' catalogue: every language whole, the system's language taken
// from its locale, values put in their marks, and the composed texts (counts,
// tooltips, settings) in each language.
#include <gtest/gtest.h>

#include "app/report_text.h"
#include "app/run_progress.h"
#include "app/texts.h"
#include "app/window_settings.h"

namespace pixmill {
namespace {

// Speaks `language` for one test, then the reference again.
class InLanguage {
 public:
  // The current language is state shared by the whole program, so a test that needs English holds
  // one of these for as long as it reads texts.
  explicit InLanguage(Language language) { SetLanguage(language); }
  // Goes back to Chinese whatever was set before, also when a failed ASSERT leaves the test early.
  // Guards therefore don't nest: after an inner one ends, the outer one's language is gone.
  ~InLanguage() { SetLanguage(Language::Chinese); }
};

TEST(Catalogue, EveryIdHasOneTextInEveryLanguage) {
  for (Language language : kLanguages)
    EXPECT_EQ(CatalogueProblems(language), std::vector<std::string>{}) << static_cast<int>(language);
  // Starts at 1: id 0 is the one text this check lets be empty.
  for (std::size_t at = 1; at < kTextCount; ++at)
    for (Language language : kLanguages)
      EXPECT_NE(*UiTextIn(language, static_cast<TextId>(at)), '\0') << at << " is empty";
}

TEST(Catalogue, TheSameMarksInEveryLanguage) {
  // A translation that drops or adds {1} loses a count or shows the mark.
  const auto marks = [](std::string_view text) {
    std::string found;
    // Takes three characters from each brace on, so "Done {1} / {2}" gives "{1}{2}". The marks are
    // joined in the order they appear, so a translation that puts {2} before {1} fails as well.
    for (std::size_t at = text.find('{'); at != std::string_view::npos; at = text.find('{', at + 1))
      found += text.substr(at, 3);
    return found;
  };
  for (std::size_t at = 0; at < kTextCount; ++at) {
    const auto id = static_cast<TextId>(at);
    EXPECT_EQ(marks(UiTextIn(Language::English, id)), marks(UiTextIn(Language::Chinese, id)))
        << UiTextIn(Language::Chinese, id);
  }
}

TEST(Catalogue, ValuesGoIntoTheirMarksAndAreNotReadAgain) {
  // No guard yet: this line counts on Chinese being current when the test starts, which is what
  // every InLanguage leaves behind.
  EXPECT_EQ(UiTextWith(TextId::ProgressCount, {"3", "10"}), "已完成 3 / 10");
  const InLanguage english(Language::English);
  EXPECT_EQ(UiTextWith(TextId::ProgressCount, {"3", "10"}), "Done 3 / 10");
  // The value itself looks like marks and must come out unchanged; filling marks in the finished
  // text again would replace them.
  EXPECT_EQ(UiTextWith(TextId::UnsupportedKind, {"{1} {2}"}), "Failed: {1} {2}, not supported yet");
  EXPECT_EQ(UiTextWith(TextId::ProgressCount, {"3"}), "Done 3 / {2}") << "a missing value leaves its mark";
}

TEST(Catalogue, TheSystemsLanguageFollowsTheLocale) {
  const struct {
    const char* locale;
    Language language;
  } cases[] = {
      {"zh_CN.UTF-8", Language::Chinese}, {"zh_TW.Big5", Language::Chinese}, {"zh-Hans", Language::Chinese},
      {"zh", Language::Chinese},          {"ZH_cn", Language::Chinese},      {"en_US.UTF-8", Language::English},
      {"de_DE", Language::English},       {"C", Language::English},          {"", Language::English},
      {"zha_CN", Language::English},  // Zhuang, not Chinese
  };
  // The whole language part counts, in either letter case, up to a '_', a '-' or the end:
  // comparing just the first two letters would take zha_CN for Chinese.
  for (const auto& c : cases) EXPECT_EQ(LanguageOfLocale(c.locale), c.language) << c.locale;
  // The locale decides only under System; an explicit choice wins over it, as the next two lines
  // check.
  EXPECT_EQ(ChosenLanguage(LanguageChoice::System, "zh_CN"), Language::Chinese);
  EXPECT_EQ(ChosenLanguage(LanguageChoice::English, "zh_CN"), Language::English);
  EXPECT_EQ(ChosenLanguage(LanguageChoice::Chinese, "en_GB"), Language::Chinese);
}

TEST(Catalogue, ComposedTextsSpeakTheCurrentLanguage) {
  const RunSummary summary{5, 1, "", 2, 1, 1};
  ConversionReport failed;
  failed.cause = FailureCause::NoSpace;
  ConversionReport animation;
  // The notes appear in list order after the status. The 5 ends up in "(of 5)", while the 0 of the
  // profile note is not shown.
  animation.notes = {{NoteKind::FrameOfFrames, 5}, {NoteKind::ProfileIgnored, 0}};
  ConversionReport pdf;
  pdf.cause = FailureCause::UnsupportedKind;
  // Given in English, yet the Chinese tooltip says "PDF 文档": the subject is translated when the
  // text is composed.
  pdf.subject = "PDF document";
  const struct {
    Language language;
    const char* summary;
    const char* failed;
    const char* animation;
    const char* pdf;
  } cases[] = {
      {Language::Chinese, "成功 5 个 (其中 1 个源文件有损坏), 被覆盖 2 个, 跳过 1 个, 失败 1 个",
       "转换失败: 无法写入目标文件（磁盘已满）", "转换成功: 已转换第一帧 (共 5 帧), 颜色配置文件已损坏, 未使用",
       "转换失败: PDF 文档, 暂不支持"},
      {Language::English, "5 converted (1 from damaged sources), 2 replaced, 1 skipped, 1 failed",
       "Failed: the target could not be written (disk full)",
       "Converted: first frame converted (of 5), colour profile damaged, not used",
       "Failed: PDF document, not supported yet"},
  };
  for (const auto& c : cases) {
    // Lives for one pass of the loop. The summary and reports above were built once and carry no
    // language, so the same values must read correctly in both.
    const InLanguage speaking(c.language);
    EXPECT_EQ(RunSummaryCountText(summary), c.summary);
    EXPECT_EQ(ItemTooltipText(ConvertStatus::WriteFailed, failed), c.failed);
    EXPECT_EQ(ItemTooltipText(ConvertStatus::Converted, animation), c.animation);
    EXPECT_EQ(ItemTooltipText(ConvertStatus::SourceUnreadable, pdf), c.pdf);
  }
}

TEST(Catalogue, TheLanguageChoiceIsKeptInTheSettings) {
  for (LanguageChoice choice : {LanguageChoice::System, LanguageChoice::Chinese, LanguageChoice::English}) {
    WindowSettings settings;
    settings.run.language = choice;
    EXPECT_EQ(ParseSettings(SettingsText(settings)).run.language, choice);
  }
  // The default is written out too, not left to be understood from a missing line.
  EXPECT_NE(SettingsText({}).find("language=system\n"), std::string::npos);
  EXPECT_EQ(ParseSettings("[Pixmill]\nlanguage=en\n").run.language, LanguageChoice::English);
  EXPECT_EQ(ParseSettings("[Pixmill]\nlanguage=fr\n").run.language, LanguageChoice::System)
      << "an unknown language is the system's";
}

}  // namespace
}  // namespace pixmill

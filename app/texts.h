// Every word the windows show, by message id, in each language the windows
// speak. A language is one table file (app/languages/), keyed by these ids;
// the Chinese table is the reference the layout was made for. Texts are
// UTF-8; a front end turns them into its own string type. "{1}", "{2}"...
// in a text mark where UiTextWith puts its values.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace pixmill {

enum class TextId : std::uint16_t {
  None,  // a control without a caption: ""
  // The main window's controls.
  TitleLine, ConvertLine, BusyNotice, JpegHint, DegreeLabel, FileGroup, AddFileButton,
  ScanFolderButton, FormatGroup, ConvertToFormat, FormatName, QualityGroup, ColourBox, OptimizeBox,
  QualityCaption, SmoothingCaption, ConvertButton,
  // Tooltips, the list's menu and the summary line.
  Converted, ReplacedBy, Skipped, WrittenAs, SourceKeptWrittenAs, SaveTo, SavedIn, RemoveSelected,
  ClearList, OpenItemFolder, ProgressCount, ConvertedCount, DamagedCount, ReplacedCount,
  SkippedCount, FailedCount, ListedCount,
  // Why a file failed, and what a report noted.
  FailedReason, SourceNotFound, SourceUnreadable, WriteFailed, BadArgument, ReasonInBrackets,
  CauseNoSpace, CauseNoReadPermission, CauseNoWritePermission, CauseNameTooLong,
  CauseTargetIsFolder, CauseReadOnlyTarget, CauseFileTooLarge, CauseFolderReplaced,
  CauseTooManyOpenFiles, CauseSourceTruncated, CauseNotAnImage, CauseUnsupportedKind,
  UnsupportedKind, NoteLead, Separator, PageOfPages, FrameOfFrames, PrimaryOfImages,
  ProfileIgnored, SourceKept, DamagedPngData, DamagedSource, ProfileTooLarge,
  // Message boxes and the file dialogs.
  UnsupportedFormat, UnsupportedFormatCaption, NoFolder, NoFolderCaption, BrowseTitle,
  OpenFileFilter, TemporaryPlaceCaption, TemporaryPlaceBefore, TemporaryPlaceAfter,
  ReplaceSourcesCaption, ReplaceSourcesQuestion,
  // The options dialog.
  OptionsCaption, OptionsMenu, OutputFolderGroup, SaveFolderBesideProgram, SaveFolderLead,
  SaveFolderTail, ChosenFolder, Browse, Subfolders, ExistingGroup, ReplaceExisting, SkipExisting,
  NumberExisting, ReplaceSources, TransparentGroup, KeepColour, OverWhite, OverColour, ColourButton,
  MetadataGroup, KeepMetadata, StripMetadata, StripLocation, ResizeGroup, NoResize, LongestSide,
  Percent, ResizeValue, Enlarge, CodecGroup, Lossless, EffortLabel, TiffGroup, TiffNone, TiffLzw,
  TiffDeflate, LanguageGroup, SystemLanguage, Chinese, English, LanguageAtNextStart, Ok, Cancel,
  NoOutputFolder, NeedPercent, NeedPixels, NeedEffort, OutputFolderTitle, BackgroundColourTitle,
  Count  // not a text: the number of ids
};

inline constexpr std::size_t kTextCount = static_cast<std::size_t>(TextId::Count);

enum class Language { Chinese, English };
inline constexpr Language kLanguages[] = {Language::Chinese, Language::English};

// One text of a language's table.
struct TextRow {
  TextId id;
  const char* text;
};

// The tables, one file each.
std::span<const TextRow> ChineseTexts();
std::span<const TextRow> EnglishTexts();

// The language the windows speak now; Chinese until SetLanguage. A front
// end sets it once at start, before it makes any control.
Language CurrentLanguage();
void SetLanguage(Language language);

// The text of `id` in the current language, or in `language`. A text a
// table lacks is the Chinese one (the catalogue test keeps tables whole).
const char* UiText(TextId id);
const char* UiTextIn(Language language, TextId id);
// The text with {1}, {2}... replaced by `values`, in order.
std::string UiTextWith(TextId id, std::initializer_list<std::string_view> values);

// What the settings keep: the system's language or one chosen.
enum class LanguageChoice { System, Chinese, English };
// Chinese for a zh locale ("zh_CN.UTF-8", "zh-TW", "zh"), English for any
// other: the language a window speaks when the choice is the system's.
Language LanguageOfLocale(std::string_view locale);
Language ChosenLanguage(LanguageChoice choice, std::string_view systemLocale);
// The locale name Qt's and the system's own dialogs are asked for.
const char* LocaleOf(Language language);

// What is wrong with a language's table: ids without a text or with two,
// each said with the Chinese text ("no text for 12 (转换成功)").
std::vector<std::string> CatalogueProblems(Language language);

}  // namespace pixmill

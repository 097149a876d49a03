#include "app/report_text.h"

#include <algorithm>
#include <cstring>

#include "app/kind_names.h"
#include "app/window_description.h"

#include "app/output_naming.h"
#include "app/run_progress.h"

namespace pixmill {

const char* FailureCauseText(ConvertStatus status, FailureCause cause) {
  switch (cause) {
    case FailureCause::None:
    case FailureCause::Other: return nullptr;
    case FailureCause::NoSpace: return UiText(TextId::CauseNoSpace);
    case FailureCause::NoPermission:
      return UiText(status == SourceUnreadable ? TextId::CauseNoReadPermission : TextId::CauseNoWritePermission);
    case FailureCause::NameTooLong: return UiText(TextId::CauseNameTooLong);
    case FailureCause::TargetIsFolder: return UiText(TextId::CauseTargetIsFolder);
    case FailureCause::ReadOnlyTarget: return UiText(TextId::CauseReadOnlyTarget);
    case FailureCause::FileTooLarge: return UiText(TextId::CauseFileTooLarge);
    case FailureCause::FolderReplaced: return UiText(TextId::CauseFolderReplaced);
    case FailureCause::TooManyOpenFiles: return UiText(TextId::CauseTooManyOpenFiles);
    case FailureCause::SourceTruncated: return UiText(TextId::CauseSourceTruncated);
    case FailureCause::NotAnImage: return UiText(TextId::CauseNotAnImage);
    case FailureCause::UnsupportedKind: return UiText(TextId::CauseUnsupportedKind);
  }
  return nullptr;
}

namespace {

// pixmill-convert's English reasons and their texts, whole or as the part
// after a format's name ("WebP: broken file").
struct ReasonWords {
  const char* english;
  TextId text;
};
constexpr ReasonWords kReasons[] = {
    {"empty file", TextId::ReasonEmptyFile},
    {"not a regular file", TextId::ReasonNotRegularFile},
    {"a folder", TextId::ReasonFolder},
    {"out of memory", TextId::ReasonOutOfMemory},
    {"the writer failed", TextId::ReasonWriterFailed},
    {"the work file was removed or replaced", TextId::ReasonWorkFileReplaced},
    {"the picture could not be resized", TextId::ReasonNotResized},
    {"the picture could not be converted", TextId::ReasonNotConverted},
    {"the link points nowhere", TextId::ReasonLinkNowhere},
    {"file too large to read", TextId::ReasonTooLargeToRead},
    {"the file became shorter while it was read", TextId::ReasonShrankWhileRead},
    {"picture too large", TextId::ReasonPictureTooLarge},
    {"picture too large for libheif to decode", TextId::ReasonTooLargeToDecode},
    {"decoded picture differs from its header", TextId::ReasonDiffersFromHeader},
    {"broken file", TextId::ReasonBrokenFile},
    {"broken bitstream", TextId::ReasonBrokenBitstream},
    {"picture outside its canvas", TextId::ReasonOutsideCanvas},
    {"picture far larger than its file", TextId::ReasonFarLargerThanFile},
    {"canvas far larger than its frames", TextId::ReasonCanvasFarLarger},
};
// "<kind> image: damaged or unsupported", a reader that refused the file.
constexpr char kDamagedOrUnsupported[] = " image: damaged or unsupported";
// "cannot make pixel stores in the temporary folder '<folder>': <why>".
constexpr char kNoStores[] = "cannot make pixel stores in the temporary folder '";

const char* TableReason(const std::string& english) {
  for (const ReasonWords& words : kReasons)
    if (english == words.english) return UiText(words.text);
  return nullptr;
}

bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() > end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

}  // namespace

std::string ReasonText(ConvertStatus status, const ConversionReport& report) {
  if (report.cause == FailureCause::None) return {};
  if (report.detail.empty()) {
    const char* words = FailureCauseText(status, report.cause);
    return words ? words : "";
  }
  const std::string& english = report.detail;
  if (const char* words = TableReason(english)) return words;
  if (EndsWith(english, kDamagedOrUnsupported))
    return UiTextWith(TextId::ReasonDamagedOrUnsupported,
                      {english.substr(0, english.size() - std::strlen(kDamagedOrUnsupported))});
  if (english.rfind(kNoStores, 0) == 0) {
    // The folder and the system's words after it stay as they are.
    return UiTextWith(TextId::ReasonNoPixelStores, {english.substr(std::strlen(kNoStores))});
  }
  // "WebP: broken file": the format's name, then its words.
  if (const std::size_t colon = english.find(": "); colon != std::string::npos && colon < 16)
    if (const char* words = TableReason(english.substr(colon + 2))) return english.substr(0, colon + 2) + words;
  // The system's words for a cause that has words of its own.
  if (const char* words = FailureCauseText(status, report.cause)) return words;
  return english;
}

std::string FailureTooltipText(ConvertStatus status, const ConversionReport& report) {
  const char* text = FailureReasonText(status);
  if (!text) return {};
  const std::string reason = ReasonText(status, report);
  return reason.empty() ? std::string(text) : text + UiTextWith(TextId::ReasonInBrackets, {reason});
}

std::string FailureTooltipText(ConvertStatus status, FailureCause cause) {
  const char* text = FailureReasonText(status);
  if (!text) return {};
  std::string tooltip = text;
  if (const char* reason = FailureCauseText(status, cause)) tooltip += UiTextWith(TextId::ReasonInBrackets, {reason});
  return tooltip;
}

std::string ItemNoteText(const ReportNote& note) {
  const std::string n = std::to_string(note.count);
  switch (note.kind) {
    case NoteKind::PageOfPages: return UiTextWith(TextId::PageOfPages, {n});
    case NoteKind::FrameOfFrames: return FirstFrameNote(note.count);
    case NoteKind::PrimaryOfImages: return UiTextWith(TextId::PrimaryOfImages, {n});
    case NoteKind::ProfileIgnored: return UiText(TextId::ProfileIgnored);
    case NoteKind::SourceKept: return UiText(TextId::SourceKept);
    case NoteKind::DamagedPngData: return UiText(TextId::DamagedPngData);
    case NoteKind::DamagedJpegData:
    case NoteKind::DamagedTiffData:
    case NoteKind::ShortGifFrame: return UiText(TextId::DamagedSource);
    case NoteKind::ProfileTooLarge: return UiTextWith(TextId::ProfileTooLarge, {n});
  }
  return {};
}

TooltipParts ItemTooltipParts(ConvertStatus status, const ConversionReport& report) {
  if (status == ConvertStatus::Skipped) return {UiText(TextId::Skipped), {}, {}};
  if (status != ConvertStatus::Converted) {
    if (report.cause == FailureCause::UnsupportedKind && !report.subject.empty())
      return {UnsupportedKindText(report.subject), {}, {}};
    return {FailureTooltipText(status, report), {}, {}};
  }
  TooltipParts parts{UiText(TextId::Converted), {}, {}};
  std::vector<ReportNote> notes = report.notes;
  if (!report.writtenAs.empty()) {
    // A kept source is said before the name it made the output take.
    const auto kept = std::find_if(notes.begin(), notes.end(),
                                   [](const ReportNote& n) { return n.kind == NoteKind::SourceKept; });
    const bool keptSource = kept != notes.end();
    if (keptSource) notes.erase(kept);
    parts = {keptSource ? UiText(TextId::SourceKeptWrittenAs) : UiText(TextId::WrittenAs), FileNamePart(report.writtenAs), {}};
  }
  for (std::size_t i = 0; i < notes.size(); ++i)
    parts.tail += UiText(i == 0 ? TextId::NoteLead : TextId::Separator) + ItemNoteText(notes[i]);
  return parts;
}

std::string ItemTooltipText(ConvertStatus status, const ConversionReport& report) {
  const TooltipParts parts = ItemTooltipParts(status, report);
  return parts.lead + parts.fileName + parts.tail;
}

}  // namespace pixmill

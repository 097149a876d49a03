/*
 * Puts the outcome of a file's conversion into words of the current language. ItemTooltipParts
 * chooses by status: fixed words for a skipped file, the failure's reason for a failed one, and
 * for a converted one the success words, the new file name and the notes. It builds on
 * FailureTooltipText and ItemNoteText, and ItemTooltipText joins its three parts into one string.
 */
#include "app/report_text.h"

#include <algorithm>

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
  // Reached only by a value outside the causes listed; the switch has no default, so compilers can
  // warn when a new cause is left out.
  return nullptr;
}

std::string FailureTooltipText(ConvertStatus status, FailureCause cause) {
  const char* text = FailureReasonText(status);
  // A status without a reason text gives an empty tooltip, whatever the cause says.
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
    // With no subject to name, an unsupported kind falls through to the general failure text.
    if (report.cause == FailureCause::UnsupportedKind && !report.subject.empty())
      return {UnsupportedKindText(report.subject), {}, {}};
    return {FailureTooltipText(status, report.cause), {}, {}};
  }
  TooltipParts parts{UiText(TextId::Converted), {}, {}};
  // A copy, because the note of a kept source may be taken out below while the report is const.
  std::vector<ReportNote> notes = report.notes;
  if (!report.writtenAs.empty()) {
    // A kept source is said before the name it made the output take.
    const auto kept = std::find_if(notes.begin(), notes.end(),
                                   [](const ReportNote& n) { return n.kind == NoteKind::SourceKept; });
    // Has to be worked out before the erase, which invalidates `kept` and moves the end.
    const bool keptSource = kept != notes.end();
    // The lead chosen next says the source was kept, so leaving the note in would say it twice.
    if (keptSource) notes.erase(kept);
    parts = {keptSource ? UiText(TextId::SourceKeptWrittenAs) : UiText(TextId::WrittenAs), FileNamePart(report.writtenAs), {}};
  }
  // The first remaining note gets the lead-in and later ones the separator. They go into the tail,
  // so they follow the file name when there is one.
  for (std::size_t i = 0; i < notes.size(); ++i)
    parts.tail += UiText(i == 0 ? TextId::NoteLead : TextId::Separator) + ItemNoteText(notes[i]);
  return parts;
}

std::string ItemTooltipText(ConvertStatus status, const ConversionReport& report) {
  const TooltipParts parts = ItemTooltipParts(status, report);
  return parts.lead + parts.fileName + parts.tail;
}

}  // namespace pixmill

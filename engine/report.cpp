/*
 * Collects, separately for each thread, what a conversion has to say, and turns it into text.
 * BeginReport empties the thread's report; later calls add a cause, notes or the path written;
 * TakeReport moves the result out and leaves a fresh one. These calls must run on one thread, or
 * they reach different reports; ResumeReport carries a report over to another. The text functions
 * work from their arguments alone.
 */
#include "engine/report.h"

#include <cerrno>
#include <cstring>

#include "platform/platform.h"
#include "platform/thread_slot.h"

namespace pixmill {

namespace {

platform::ThreadSlot<ConversionReport> reports;
// Kept outside the report, so it can be set even when the thread has no report to write to.
thread_local FailureCause lastCause = FailureCause::None;

}  // namespace

void BeginReport() {
  // A cause left over would make ReportFailure drop this run's first failure.
  if (ConversionReport* report = reports.Get()) *report = ConversionReport{};
  lastCause = FailureCause::None;
}

void ReportFailure(FailureCause cause, const std::string& detail) {
  ConversionReport* report = reports.Get();
  // Leaves before lastCause changes, so a later failure alters neither; without a report,
  // lastCause follows the latest call instead.
  if (report && report->cause != FailureCause::None) return;
  lastCause = cause;
  if (!report) return;
  // Set before the text is copied, since that copy may run out of memory.
  report->cause = cause;
  try {
    report->detail = detail;
  } catch (...) {
    report->detail.clear();  // the cause alone still says enough
  }
}

void RefineFailure(FailureCause cause, const std::string& detail) {
  ConversionReport* report = reports.Get();
  if (!report || (report->cause != FailureCause::None && report->cause != cause)) return;
  // Back to None so that the first-cause check in ReportFailure lets the new words in. With
  // NoSpace recorded, refining NoSpace replaces the detail, while refining NoPermission has
  // already returned above.
  report->cause = FailureCause::None;
  ReportFailure(cause, detail);
}

void ReportUnsupportedKind(const std::string& kind) {
  ConversionReport* report = reports.Get();
  if (!report || report->cause != FailureCause::None) return;
  report->cause = FailureCause::UnsupportedKind;
  try {
    report->subject = kind;
    report->detail = kind + ": " + CauseText(FailureCause::UnsupportedKind);
  } catch (...) {
    // Either assignment may have failed, so both texts go; ReportLine then falls back on
    // CauseText.
    report->subject.clear();
    report->detail.clear();
  }
}

FailureCause CauseOfError(int error) {
  switch (error) {
    case ENOSPC:
#ifdef EDQUOT
    // Some platforms do not define the quota error, hence the guard.
    case EDQUOT:
#endif
      return FailureCause::NoSpace;
    case EACCES:
    case EPERM: return FailureCause::NoPermission;
    case ENAMETOOLONG: return FailureCause::NameTooLong;
    case EISDIR: return FailureCause::TargetIsFolder;
    case EROFS: return FailureCause::NoPermission;
    case EFBIG: return FailureCause::FileTooLarge;
    case EMFILE:
    case ENFILE: return FailureCause::TooManyOpenFiles;
    default: return FailureCause::Other;
  }
}

void ReportSystemFailure(int error) {
  const char* words = std::strerror(error);
  ReportFailure(CauseOfError(error), words ? words : "");
}

void ReportLastSystemError() {
  // Both read before anything else can fail and overwrite them.
  const int error = platform::LastErrorNumber();
  std::string words;
  try {
    words = platform::LastErrorText();
  } catch (...) {
  }
  // The words may be empty here; ReportLine then prints the cause's own text.
  ReportFailure(CauseOfError(error), words);
}

void ReportNoteOf(NoteKind kind, std::uint32_t count) {
  ConversionReport* report = reports.Get();
  if (!report) return;
  try {
    report->notes.push_back({kind, count});
  } catch (...) {
    // A note is worth less than the conversion it describes.
  }
}

void ReportWrittenAs(const std::string& path) {
  ConversionReport* report = reports.Get();
  if (!report) return;
  try {
    report->writtenAs = path;
  } catch (...) {
    // Out of memory for the name alone: the output is written all the same.
  }
}

ConversionReport TakeReport() {
  ConversionReport* report = reports.Find();
  if (!report) return {};
  // A move copies the enum cause and leaves the strings unspecified, so the report has to be
  // reset: the old cause would block the next ReportFailure.
  ConversionReport taken = std::move(*report);
  *report = ConversionReport{};
  return taken;
}

void ResumeReport(ConversionReport report) {
  ConversionReport* held = reports.Get();
  // Read before the report is moved from, and set even when there is no report to restore into.
  lastCause = report.cause;
  if (held) *held = std::move(report);
}

FailureCause LastFailureCause() { return lastCause; }

const char* CauseText(FailureCause cause) {
  switch (cause) {
    case FailureCause::None: return "";
    case FailureCause::NoSpace: return "No space left on device";
    case FailureCause::NoPermission: return "Permission denied";
    case FailureCause::NameTooLong: return "File name too long";
    case FailureCause::TargetIsFolder: return "a folder is in the way";
    case FailureCause::ReadOnlyTarget: return "read-only target";
    case FailureCause::FileTooLarge: return "File too large";
    case FailureCause::FolderReplaced: return "the output folder was moved or replaced";
    case FailureCause::TooManyOpenFiles: return "Too many open files";
    case FailureCause::SourceTruncated: return "the file ends early";
    case FailureCause::NotAnImage: return "not an image";
    case FailureCause::UnsupportedKind: return "not supported";
    case FailureCause::Other: return "failed";
  }
  return "";
}

std::string NoteText(const ReportNote& note) {
  const std::string n = std::to_string(note.count);
  switch (note.kind) {
    case NoteKind::PageOfPages: return "page 1 of " + n;
    case NoteKind::FrameOfFrames: return "first of " + n + " frames";
    case NoteKind::PrimaryOfImages: return "primary of " + n + " images";
    case NoteKind::ProfileIgnored: return "broken colour profile ignored";
    case NoteKind::SourceKept: return "kept the source that has the output's name";
    case NoteKind::DamagedJpegData:
      return "the JPEG data is damaged, parts of the picture are filler";
    case NoteKind::DamagedPngData:
      return "the PNG data is damaged, the picture may be wrong in parts";
    case NoteKind::DamagedTiffData:
      return "the TIFF data is damaged, parts of the picture are filler";
    case NoteKind::ShortGifFrame:
      return "the GIF frame ends early, the rest of the picture is filler";
    case NoteKind::ProfileTooLarge: return "colour profile of " + n + " MiB too large, ignored";
  }
  return "";
}

// A new damage kind has to be listed here too, or ReportsDamagedSource will miss it.
bool IsDamageNote(NoteKind kind) {
  return kind == NoteKind::DamagedJpegData || kind == NoteKind::DamagedPngData ||
         kind == NoteKind::DamagedTiffData || kind == NoteKind::ShortGifFrame;
}

bool ReportsDamagedSource(const ConversionReport& report) {
  for (const ReportNote& note : report.notes)
    if (IsDamageNote(note.kind)) return true;
  return false;
}

// The detail "Permission denied" with a PageOfPages note of 3 gives "Permission denied; page 1 of
// 3". Without a cause the first note starts the line, with no separator before it.
std::string ReportLine(const ConversionReport& report) {
  std::string line;
  if (report.cause != FailureCause::None)
    line = report.detail.empty() ? CauseText(report.cause) : report.detail;
  for (const ReportNote& note : report.notes) {
    if (!line.empty()) line += "; ";
    line += NoteText(note);
  }
  return line;
}

}  // namespace pixmill

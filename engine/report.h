// What one conversion has to tell beyond its status: why it failed, and
// notes on what was converted ("page 1 of 3"). It is gathered on the thread
// that runs the conversion, so the entry points keep their signatures:
// RunConversion starts a fresh report, codecs and the frame add to it, and
// the caller takes it right after the call on the same thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace pixmill {

// Why a file failed, in terms a front end can put in its own words.
enum class FailureCause {
  None,
  NoSpace,           // ENOSPC, EDQUOT, a full temporary folder
  NoPermission,      // EACCES, EPERM
  NameTooLong,       // ENAMETOOLONG
  TargetIsFolder,    // a folder stands where the output goes
  ReadOnlyTarget,    // the existing output is read-only: never replaced
  FileTooLarge,      // EFBIG: past the file-size limit
  FolderReplaced,    // the output folder was moved or swapped mid-run
  TooManyOpenFiles,  // EMFILE, ENFILE
  SourceTruncated,   // the source ends before its picture does (or shrank)
  NotAnImage,        // no reader knows the file
  UnsupportedKind,   // a known kind we do not read; `detail` names it
  Other,             // `detail` holds the system's words
};

// Something worth saying about a file that did convert.
enum class NoteKind {
  PageOfPages,      // "page 1 of N": a multi-page file, first page taken
  FrameOfFrames,    // "first of N frames": an animation, first frame taken
  PrimaryOfImages,  // "primary of N images": a container of several
  ProfileIgnored,   // the embedded colour profile is broken and was not used
  SourceKept,       // the output's name held a source of the run: written under another
  ProfileTooLarge,  // the embedded profile, N MiB, is past the size kept and was not used
  // The source is damaged, yet decoded with what was left of it: a success
  // with a note, so that filler is never passed off as the picture.
  DamagedJpegData,  // the library's corrupt-data warnings: parts are its filler
  DamagedPngData,   // a checksum or the image data's length does not match
  DamagedTiffData,  // a strip or tile that could not be decoded
  ShortGifFrame,    // the frame's data ends before its last row
};

// Whether `kind` is one of the damaged-source notes above.
bool IsDamageNote(NoteKind kind);

struct ReportNote {
  NoteKind kind;
  std::uint32_t count = 0;  // N in the texts above
};

struct ConversionReport {
  FailureCause cause = FailureCause::None;
  // English words for the cause, as the CLI prints them after its fields:
  // the system's words for a system error, or e.g. "PDF document: not
  // supported" for UnsupportedKind. Empty: the cause's own text.
  std::string detail;
  // For UnsupportedKind: the kind's English name alone ("PDF document"), for
  // a front end that says the rest in its own language.
  std::string subject;
  std::vector<ReportNote> notes;
  // The path the output was written under when it is not the destination
  // asked for (a numbered name because that one was taken); else empty.
  std::string writtenAs;
};

// Starts a fresh report on this thread.
void BeginReport();
// Records why the conversion failed; the first cause recorded wins, since
// later failures are usually its consequences. Never throws.
void ReportFailure(FailureCause cause, const std::string& detail = {});
// The same failure in more words: like ReportFailure, but when `cause` is
// the one recorded already (a lower layer said only the system's words),
// `detail` replaces its words. Never throws.
void RefineFailure(FailureCause cause, const std::string& detail);
// UnsupportedKind for a file of the named kind: the subject, and the
// detail "<kind>: not supported".
void ReportUnsupportedKind(const std::string& kind);
// The cause of a system error number (errno); Other for any not listed.
FailureCause CauseOfError(int error);
// ReportFailure(CauseOfError(error), the system's words for it).
void ReportSystemFailure(int error);
// ReportFailure for the last system call that failed on this thread
// (platform::LastErrorNumber, and the system's own words for it).
void ReportLastSystemError();
void ReportNoteOf(NoteKind kind, std::uint32_t count);
// The output went to `path` instead of the destination asked for.
void ReportWrittenAs(const std::string& path);
// This thread's report, leaving a fresh one.
ConversionReport TakeReport();
// Makes `report` this thread's again, for a step that ends a conversion
// elsewhere than where it ran (a batch's publishing) to add to and for its
// caller to take. Never throws.
void ResumeReport(ConversionReport report);
// The cause the latest conversion on this thread recorded, also once its
// report has been taken: a batch runner decides by it whether a failed
// item is worth another try.
FailureCause LastFailureCause();

// English text of a cause ("No space left on device", "read-only target").
const char* CauseText(FailureCause cause);
// Whether the report carries a damaged-source note.
bool ReportsDamagedSource(const ConversionReport& report);

// English text of a note ("page 1 of 3").
std::string NoteText(const ReportNote& note);
// The report in one line for the CLI's reason column: the cause (its detail
// or its text) and the notes, joined by "; ". Empty when there is nothing.
std::string ReportLine(const ConversionReport& report);

}  // namespace pixmill

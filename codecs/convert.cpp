#include "codecs/convert.h"

#include "codecs/loader.h"
#include "codecs/metadata_step.h"
#include "codecs/resize.h"
#include "engine/existing_output.h"
#include "engine/report.h"
#include "engine/source_read.h"
#include "engine/target_file.h"

#include <cerrno>
#include <utility>

namespace pixmill {

namespace {

// The frame's steps after a successful load: orientation, transparency,
// profile and metadata, the depth step, then the writer into a work file
// that replaces the target only on success.
ConvertStatus WriteLoaded(Image& loaded, const char* target, std::uint32_t depthStep,
                          OutputHolds holds, const WriteStep& write) {
  MetadataSteps steps;
  Image* toWrite = steps.Apply(loaded, holds);
  if (!toWrite) return WriteFailed;
  Image resized;
  if (ResizeImage(*toWrite, CurrentResizeRule(), resized) != 1)
    return ReportFailure(FailureCause::Other, "the picture could not be resized"), WriteFailed;
  if (resized.Width() > 0) {
    resized.Metadata() = std::move(toWrite->Metadata());
    toWrite->Release();
    toWrite = &resized;
  }
  Image converted;
  if (depthStep != 0 && toWrite->Depth() != depthStep) {
    if (toWrite->ConvertDepth(converted, depthStep, 0) != 1)
      return ReportFailure(FailureCause::Other, "the picture could not be converted"), WriteFailed;
    converted.Metadata() = std::move(toWrite->Metadata());
    toWrite->Release();  // only the converted copy is needed from here on
    toWrite = &converted;
  }

  PrepareMetadataForWrite(*toWrite, holds);

  TargetFile output(target);
  if (!output.Reserve()) return WriteFailed;
  errno = 0;
  if (!write(output.WorkPath(), *toWrite)) {
    // Writers fail on the error of their last write; one that failed
    // without any was refused the picture.
    if (errno != 0) ReportSystemFailure(errno);
    ReportFailure(FailureCause::Other, "the writer failed");
    return WriteFailed;
  }
  return output.Commit();
}

}  // namespace

ConvertStatus RunConversion(const char* source, const char* target, std::uint32_t depthStep,
                            const WriteStep& write) {
  return RunConversion(source, target, depthStep, OutputHolds::PixelsOnly, write);
}

ConvertStatus RunConversion(const char* source, const char* target, std::uint32_t depthStep,
                            OutputHolds holds, const WriteStep& write) {
  BeginReport();
  if (!source || !target) return BadArgument;
  if (SkipsExistingOutput(target)) return Skipped;  // nothing decoded for an output left alone
  Image loaded;
  ConvertStatus load;
  if (holds == OutputHolds::ProfileMetadataAndAlpha) {
    const AlphaKeptScope keepAlpha;
    load = LoadImageFile(source, loaded);
  } else {
    load = LoadImageFile(source, loaded);
  }
  if (load != Converted) return load;
  if (!SourceRead()) {  // a batch may hold the write back here, or call it off
    ReportFailure(FailureCause::Other, "the run was stopped");
    return WriteFailed;
  }
  // As in the loader: by the handler, the work file and every store made
  // for the write are gone.
  try {
    return WriteLoaded(loaded, target, depthStep, holds, write);
  } catch (...) {
    ReportFailure(FailureCause::Other, "out of memory");
    return WriteFailed;
  }
}

}  // namespace pixmill

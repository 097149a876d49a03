#include "codecs/convert.h"

#include "codecs/formats.h"
#include "codecs/loader.h"
#include "codecs/metadata_step.h"
#include "codecs/resize.h"
#include "engine/report.h"
#include "engine/target_file.h"

#include <cerrno>
#include <utility>

namespace pixmill {

namespace {

// The frame's steps after a successful load: orientation, transparency,
// profile and metadata, the size, the depth step, then the writer into a
// work file that replaces the target only on success.
ConvertStatus WriteLoaded(Image& loaded, const ConversionRequest& request, std::uint32_t depthStep,
                          OutputHolds holds, const WriteStep& write) {
  MetadataSteps steps;
  Image* toWrite = steps.Apply(loaded, holds, request.metadata);
  if (!toWrite) return WriteFailed;
  Image resized;
  if (ResizeImage(*toWrite, request.resize, resized) != 1)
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

  PrepareMetadataForWrite(*toWrite, holds, request.metadata);

  TargetFile output(request.destination, request.ifExists);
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

ConvertStatus RunConversion(const ConversionRequest& request, std::uint32_t depthStep,
                            OutputHolds holds, const WriteStep& write) {
  BeginReport();
  if (!request.source || !request.destination) return BadArgument;
  // Nothing is decoded for an output left alone.
  if (SkipsExistingOutput(request.destination, request.ifExists)) return Skipped;
  Image loaded;
  // An output that holds transparency keeps what the source has.
  const ConvertStatus load = LoadImageFile(
      request.source, loaded, ReadOptionsFor(request.metadata, holds == OutputHolds::ProfileMetadataAndAlpha));
  if (load != Converted) return load;
  request.sourceRead();  // a batch may hold the write back here
  // As in the loader: by the handler, the work file and every store made
  // for the write are gone.
  try {
    return WriteLoaded(loaded, request, depthStep, holds, write);
  } catch (...) {
    ReportFailure(FailureCause::Other, "out of memory");
    return WriteFailed;
  }
}

ConvertStatus RunConversion(const char* source, const char* target, std::uint32_t depthStep,
                            const WriteStep& write) {
  return RunConversion(source, target, depthStep, OutputHolds::PixelsOnly, write);
}

ConvertStatus RunConversion(const char* source, const char* target, std::uint32_t depthStep,
                            OutputHolds holds, const WriteStep& write) {
  ConversionRequest request;
  request.source = source;
  request.destination = target;
  return RunConversion(request, depthStep, holds, write);
}

ConvertStatus RunEntryPoint(const char* source, const char* target, const WriterOptions& writer,
                            ConvertStatus (*convert)(const ConversionRequest& request)) {
  ConversionRequest request;
  request.source = source;
  request.destination = target;
  request.writer = writer;
  return convert(request);
}

ConvertStatus ConvertKeepingReport(const ConversionRequest& request) {
  if (!request.format || !request.format->convert) return BeginReport(), BadArgument;
  return request.format->convert(request);
}

ConversionResult Convert(const ConversionRequest& request) {
  ConversionResult result;
  result.status = ConvertKeepingReport(request);
  result.report = TakeReport();
  if (result.status == Converted) {
    try {
      result.written = result.report.writtenAs.empty() ? request.destination : result.report.writtenAs;
    } catch (...) {
      result.written.clear();  // the report still names a numbered output
    }
  }
  return result;
}

}  // namespace pixmill

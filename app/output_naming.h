// Which names the list accepts and what a source's output is called. Kept
// apart from the batch job so pixmill-convert names its files the same way
// without the job's window interface.
#pragma once

#include <string>

namespace pixmill {

// The output folder's own name, beside the program or in a fallback place.
inline constexpr char kOutputFolderName[] = "保存文件";

// 1 when the last three bytes, ASCII letters upper-cased (bytes of
// double-byte characters left alone), are one of JPG BMP PNG PCX PCD GIF
// TIF, or it ends in .JPEG, .JPE, .TIFF, .DIB, .HEIC, .HEIF, .AVIF, .WEBP or
// .JXL (point and all, in any letter case, after at least one byte); else 0.
// No point is needed before the seven: "ajpg" is accepted, "ajpeg" is not.
int HasSupportedExtension(const std::string& name);

// The endings HasSupportedExtension accepts, as --help says them: "JPG, BMP,
// ... or TIF, or in .JPEG, ... or .JXL".
std::string AcceptedNamesText();

// outputFolder + the source's file name less its last four characters
// (less its whole extension for the dotted ones above) + extension. The name
// is the piece after the last separator, split double-byte aware; lengths
// count characters of the code page, which for the ASCII endings are its
// bytes.
std::string MakeOutputPath(const std::string& source, const std::string& extension,
                           const std::string& outputFolder);

// The piece of `path` after its last separator (double-byte aware).
std::string FileNamePart(const std::string& path);

}  // namespace pixmill

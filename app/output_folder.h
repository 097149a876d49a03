// Where the window's outputs go: 保存文件 beside the program when that can
// be written, else 保存文件 in the user's pictures folder, else in the home
// folder. Writability is decided by trying to create a file, never by
// permission bits: root may write a folder of mode 0555, and a read-only
// mount refuses everyone whatever the bits say.
#pragma once

#include <optional>
#include <string>
#include <vector>
#include "app/texts.h"

namespace pixmill {

enum class FolderUse {
  Probe,   // only find out, creating nothing that stays
  Create,  // make the folder to write into it
};

// base + separator + 保存文件 + separator.
std::string OutputFolderIn(const std::string& base);

// True when a file can be created in OutputFolderIn(base): with Create the
// folder is made (one level) when missing; with Probe a missing folder is
// judged by whether `base` takes a file, so probing leaves nothing behind.
bool CanWriteInto(const std::string& base, FolderUse use);

// The first OutputFolderIn(base) that CanWriteInto, trying `bases` in order
// (empty ones skipped); when none can be written, the first of them, so the
// run still has a folder to name in its failures.
std::string ChooseOutputFolder(const std::vector<std::string>& bases, FolderUse use);

// The XDG_PICTURES_DIR line of a user-dirs.dirs text, with $HOME expanded;
// nothing when it is missing or names the home folder itself (the way
// user-dirs disables an entry).
std::optional<std::string> ParseUserDirsPictures(const std::string& text, const std::string& home);

// The user's pictures folder from $XDG_CONFIG_HOME/user-dirs.dirs (or
// ~/.config/user-dirs.dirs), localised names such as ~/图片 included.
std::optional<std::string> XdgPicturesFolder();

// $HOME, or %USERPROFILE% where HOME is not set (on Windows the other way
// round); empty when neither is.
std::string HomeFolder();

// Where the program's folder lies, as the 保存文件 rule sees it.
enum class ProgramPlace {
  Own,           // a folder the user chose: 保存文件 beside the program when it can be written
  UserPrograms,  // the user's hidden application data (Windows: %LOCALAPPDATA%, where a
                 // per-user install goes), writable but out of the user's sight
  Temporary,     // below the temporary folder: a program run from inside an archive, whose
                 // copy there is deleted later
};

// Whether `path` is `folder` or lies below it; on Windows letters compare
// without regard to case and '/' counts as '\'. An empty folder holds
// nothing.
bool LiesWithin(const std::string& path, const std::string& folder);

// The place of `program` given the temporary folder and the user's local
// application data (either may be empty).
ProgramPlace PlaceOfProgram(const std::string& program, const std::string& temporary,
                            const std::string& localAppData);

// The running program's place: on Windows from GetTempPathA and
// %LOCALAPPDATA%; elsewhere always Own.
ProgramPlace RunningProgramPlace();

// The folders to try for 保存文件, in order: the program's own folder (on
// Windows only when its place is Own), the XDG pictures folder (not on
// Windows), `toolkitPictures` (the window toolkit's pictures location, on
// Windows the Pictures known folder; may be empty), the home folder.
std::vector<std::string> OutputFolderBases(const std::string& toolkitPictures);

// The caption of the options dialog's 保存文件 choice, in the process's
// code page as paths are: the SaveFolderBesideProgram text while
// `saveFolder` (where the 保存文件 rule puts outputs now) is the program's
// own or unknown (empty), else one that names the folder itself.
std::string SaveFolderCaption(const std::string& saveFolder);

}  // namespace pixmill

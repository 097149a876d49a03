// Where the window's outputs go: 保存文件 beside the program when that can
// be written, else 保存文件 in the user's pictures folder, else in the home
// folder. Writability is decided by trying to create a file, never by
// permission bits: root may write a folder of mode 0555, and a read-only
// mount refuses everyone whatever the bits say.
#pragma once

#include <optional>
#include <string>
#include <vector>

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

// The folders to try for 保存文件, in order: the program's own folder, the
// XDG pictures folder (not on Windows), `toolkitPictures` (the window
// toolkit's pictures location, on Windows the Pictures known folder; may be
// empty), the home folder.
std::vector<std::string> OutputFolderBases(const std::string& toolkitPictures);

}  // namespace pixmill

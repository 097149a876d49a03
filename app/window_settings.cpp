#include "app/window_settings.h"

#include <charconv>
#include <cstdio>
#include <memory>

#include "app/folder_listing.h"
#include "platform/platform.h"

namespace pixmill {

namespace {

constexpr char kSection[] = "[Pixmill]";

std::string Escaped(const std::string& value) {
  std::string out;
  for (char c : value) {
    if (c == '\\') out += "\\\\";
    else if (c == '\n') out += "\\n";
    else if (c == '\r') out += "\\r";
    else out += c;
  }
  return out;
}

std::string Unescaped(const std::string& value) {
  std::string out;
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i] != '\\' || i + 1 == value.size()) {
      out += value[i];
      continue;
    }
    const char next = value[++i];
    out += next == 'n' ? '\n' : next == 'r' ? '\r' : next;
  }
  return out;
}

bool ParseNumber(const std::string& text, int low, int high, int& out) {
  int value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value < low || value > high)
    return false;
  out = value;
  return true;
}

bool ParseFlag(const std::string& text, bool& out) {
  if (text != "0" && text != "1") return false;
  out = text == "1";
  return true;
}

void ApplyLine(const std::string& key, const std::string& value, WindowSettings& s) {
  if (key == "format") {
    for (const OutputFormat& row : OutputFormats())
      if (value == row.cliName) s.format = row.id;
  } else if (key == "quality") {
    ParseNumber(value, 1, 100, s.quality);
  } else if (key == "smoothing") {
    ParseNumber(value, 0, 100, s.smoothing);
  } else if (key == "colour") {
    ParseFlag(value, s.colour);
  } else if (key == "optimize") {
    ParseFlag(value, s.optimize);
  } else if (key == "file-folder") {
    s.fileFolder = Unescaped(value);
  } else if (key == "scan-folder") {
    s.scanFolder = Unescaped(value);
  } else {
    ApplyRunOptionEntry(key, Unescaped(value), s.run);
  }
}

struct StreamCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

}  // namespace

std::string SettingsText(const WindowSettings& s) {
  std::string text = std::string(kSection) + "\n";
  text += "format=" + std::string(FormatRow(s.format).cliName) + "\n";
  text += "quality=" + std::to_string(s.quality) + "\n";
  text += "smoothing=" + std::to_string(s.smoothing) + "\n";
  text += std::string("colour=") + (s.colour ? "1" : "0") + "\n";
  text += std::string("optimize=") + (s.optimize ? "1" : "0") + "\n";
  text += "file-folder=" + Escaped(s.fileFolder) + "\n";
  text += "scan-folder=" + Escaped(s.scanFolder) + "\n";
  for (const auto& [key, value] : RunOptionEntries(s.run)) text += key + "=" + Escaped(value) + "\n";
  return text;
}

WindowSettings ParseSettings(const std::string& text) {
  WindowSettings settings;
  bool inSection = false;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    start = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty() && line.front() == '[') {
      inSection = line == kSection;
      continue;
    }
    const std::size_t equals = line.find('=');
    if (!inSection || equals == std::string::npos) continue;
    ApplyLine(line.substr(0, equals), line.substr(equals + 1), settings);
  }
  return settings;
}

WindowSettings LoadSettings(const std::string& path) {
  const std::unique_ptr<std::FILE, StreamCloser> file(std::fopen(path.c_str(), "rb"));
  if (!file) return {};
  std::string text;
  char buffer[4096];
  // A settings file is a few hundred bytes; one far larger is not ours.
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file.get())) > 0;) {
    text.append(buffer, n);
    if (text.size() > 65536) return {};
  }
  return ParseSettings(text);
}

// Makes every missing folder of `folder` (ending in a separator), outermost
// first: a new account may not have its configuration folder yet.
void MakeFolders(const std::string& folder) {
  for (std::size_t start : platform::SeparatorOffsets(folder)) {
    if (start == 0) continue;
    const std::string level = folder.substr(0, start);
    if (!platform::FindEntry(level)) platform::MakeDirectory(level);
  }
}

bool SaveSettings(const std::string& path, const WindowSettings& settings) {
  MakeFolders(platform::FolderOfPath(path));
  const std::string work = path + ".new";
  const std::string text = SettingsText(settings);
  {
    const std::unique_ptr<std::FILE, StreamCloser> file(platform::OpenWriteStream(work));
    if (!file) return false;
    // On the disk before the rename: a power loss soon after must find the
    // old settings or the new ones, never an empty file.
    if (std::fwrite(text.data(), 1, text.size(), file.get()) != text.size() ||
        !platform::SyncStream(file.get())) {
      platform::RemoveFile(work);
      return false;
    }
  }
  if (!platform::ReplaceFile(work, path)) {
    platform::RemoveFile(work);
    return false;
  }
  // The new name too; the file is saved whether or not the folder syncs.
  platform::SyncFolderAt(platform::FolderOfPath(path));
  return true;
}

}  // namespace pixmill

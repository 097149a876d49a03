#include "app/window_settings.h"

#include <cstdio>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "app/folder_listing.h"
#include "platform/platform.h"

namespace pixmill {

namespace {

constexpr char kSection[] = "[Pixmill]";
// The first line after the section of a file in UTF-8. Older versions wrote
// the system's code page (GBK) and no such line.
constexpr char kUtf8Mark[] = "encoding=UTF-8";

// A line break inside a value would end its entry early. The backslash is doubled so that a folder
// name holding a backslash and an n, as in a\nb, is stored as a\\nb and does not come back as a
// line break.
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
    // A backslash at the very end has no partner and is kept as it is; the test also keeps the
    // read of the next character inside the string.
    if (value[i] != '\\' || i + 1 == value.size()) {
      out += value[i];
      continue;
    }
    const char next = value[++i];
    // Any other escaped character stands for itself, which is also how a doubled backslash becomes
    // one.
    out += next == 'n' ? '\n' : next == 'r' ? '\r' : next;
  }
  return out;
}

// What the settings keep besides the run options, in the order the file
// lists it, and where each value lives in the settings.
struct KeptOption {
  OptionId id;
  OptionValue (*get)(const WindowSettings&);
  void (*set)(WindowSettings&, const OptionValue&);
};

template <class T>
OptionValue Number(T value) {
  return NumberValue(static_cast<int>(value));
}

OptionValue Text(const std::string& text) {
  OptionValue value;
  value.text = text;
  return value;
}

using S = WindowSettings;
using V = const OptionValue&;

const KeptOption kKept[] = {
    {OptionId::Format, [](const S& s) { return Number(s.format); },
     [](S& s, V v) { s.format = static_cast<TargetFormat>(v.number); }},
    {OptionId::Quality, [](const S& s) { return Number(s.quality); }, [](S& s, V v) { s.quality = v.number; }},
    {OptionId::Smoothing, [](const S& s) { return Number(s.smoothing); },
     [](S& s, V v) { s.smoothing = v.number; }},
    {OptionId::Colour, [](const S& s) { return Number(s.colour); }, [](S& s, V v) { s.colour = v.number != 0; }},
    {OptionId::Optimize, [](const S& s) { return Number(s.optimize); },
     [](S& s, V v) { s.optimize = v.number != 0; }},
    {OptionId::FileFolder, [](const S& s) { return Text(s.fileFolder); }, [](S& s, V v) { s.fileFolder = v.text; }},
    {OptionId::ScanFolder, [](const S& s) { return Text(s.scanFolder); }, [](S& s, V v) { s.scanFolder = v.text; }},
};

// One key=value line of each kept option.
std::vector<std::pair<OptionId, OptionValue>> KeptValues(const WindowSettings& s) {
  std::vector<std::pair<OptionId, OptionValue>> values;
  for (const KeptOption& kept : kKept) values.emplace_back(kept.id, kept.get(s));
  for (OptionId id : KeptRunOptions()) values.emplace_back(id, RunOptionValue(s.run, id));
  return values;
}

void ApplyLine(const std::string& key, const std::string& value, WindowSettings& s) {
  auto parsed = [&](OptionId id) {
    return ParseOptionValue(Declared(id), Unescaped(value), OptionSource::Settings);
  };
  for (const KeptOption& kept : kKept) {
    if (key != Declared(kept.id).key) continue;
    if (const auto v = parsed(kept.id)) kept.set(s, *v);
    return;
  }
  for (OptionId id : KeptRunOptions()) {
    if (key != Declared(id).key) continue;
    if (const auto v = parsed(id)) SetRunOptionValue(s.run, id, *v);
    return;
  }
}

struct StreamCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

}  // namespace

std::string SettingsText(const WindowSettings& s) {
  std::string text = std::string(kSection) + "\n" + kUtf8Mark + "\n";
  for (const auto& [id, value] : KeptValues(s)) {
    const OptionDeclaration& option = Declared(id);
    text += std::string(option.key) + "=" + Escaped(OptionValueText(option, value)) + "\n";
  }
  return text;
}

bool IsUtf8Settings(const std::string& text) {
  const std::string head = std::string(kSection) + "\n" + kUtf8Mark;
  const std::string headCrLf = std::string(kSection) + "\r\n" + kUtf8Mark;
  return text.rfind(head, 0) == 0 || text.rfind(headCrLf, 0) == 0;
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
    // Accepts CRLF line ends. No value loses a carriage return here, since Escaped stores one as
    // two visible characters.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty() && line.front() == '[') {
      // Another section's header switches reading off, so its entries are passed over even where
      // their keys match.
      inSection = line == kSection;
      continue;
    }
    // Only the first equals sign divides the line: scan-folder=/a=b gives the value /a=b.
    const std::size_t equals = line.find('=');
    if (!inSection || equals == std::string::npos) continue;
    ApplyLine(line.substr(0, equals), line.substr(equals + 1), settings);
  }
  return settings;
}

namespace {

// The file's text; nullopt when it cannot be read or is far too large.
std::optional<std::string> ReadSettingsText(const std::string& path) {
  const std::unique_ptr<std::FILE, StreamCloser> file(platform::OpenFileStream(path, "rb"));
  if (!file) return std::nullopt;
  std::string text;
  char buffer[4096];
  // A settings file is a few hundred bytes; one far larger is not ours.
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file.get())) > 0;) {
    text.append(buffer, n);
    if (text.size() > 65536) return std::nullopt;
  }
  return text;
}

}  // namespace

WindowSettings LoadSettings(const std::string& path) {
  const std::optional<std::string> read = ReadSettingsText(path);
  if (!read) return {};
  const std::string& text = *read;
  if (IsUtf8Settings(text)) return ParseSettings(text);
  // An older version's file: read in its code page once and written back in
  // UTF-8, so its folder names stay right on any system locale.
  const std::string converted = platform::FromSystemCodePage(text);
  WindowSettings settings = ParseSettings(converted);
  if (converted != text) SaveSettings(path, settings);
  return settings;
}

// Makes every missing folder of `folder` (ending in a separator), outermost
// first: a new account may not have its configuration folder yet.
void MakeFolders(const std::string& folder) {
  for (std::size_t start : platform::SeparatorOffsets(folder)) {
    // A separator at offset 0 has no folder name before it.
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

/*
 * Builds the table of options once and answers questions about it: which row a flag names, what a
 * text means for a row, how a value is written back, and what the usage and error texts say. A
 * front end finds a row by flag or id, has the text parsed by the row's type, and hands the
 * resulting OptionValue to SetFormatOption, which copies it into the conversion's options or
 * declines. Two orders hold this together: rows stand in OptionId order, and the words of a choice
 * stand in the order of the enum their index is cast to.
 */
#include "app/option_table.h"

#include <algorithm>
#include <charconv>

#include "app/output_formats.h"

namespace pixmill {

namespace {

using enum OptionId;
using Type = OptionType;

OptionValue ColourValue(const BackgroundColor& colour) {
  OptionValue value;
  value.colour = colour;
  return value;
}

OptionValue TextValue(std::string text) {
  OptionValue value;
  value.text = std::move(text);
  return value;
}

// The words follow the order of OutputFormats(), while a Format value holds the id of a row there.
// OptionValueText uses that id as an index into these words, so ids must equal row positions.
std::vector<std::string> FormatWords() {
  std::vector<std::string> words;
  for (const OutputFormat& row : OutputFormats()) words.push_back(row.cliName);
  return words;
}

// A switch a flag turns on.
OptionDeclaration Switch(OptionId id, const char* shortFlag, const char* flag, const char* help) {
  // The empty default has number 0, so the switch is off until its flag is given, and the null key
  // keeps it out of the settings. Switches that need a key or a second flag, such as Lossless,
  // Recursive and Gray, are written out in full in the table.
  return {id, shortFlag, flag, nullptr, nullptr, nullptr, Type::Switch, 0, 0, {}, {}, "", nullptr, help};
}

// A window's option that only its settings keep.
OptionDeclaration Kept(OptionId id, const char* key, OptionType type, OptionValue defaults,
                       std::vector<std::string> words = {}) {
  // The null flags keep DeclaredFlag from ever matching such a row on the command line. The
  // members after the defaults are left to their initializers, so the row has empty help and no
  // message of its own.
  return {id, nullptr, nullptr, nullptr, nullptr, key, type, 0, 0, std::move(words), std::move(defaults)};
}

// A new option needs its row at the same position as its OptionId, since Declared indexes by id
// and does not check. The initializers are positional too, so a member added in the middle of
// OptionDeclaration shifts the values in every row. Jobs has the default 0 below its lowest
// accepted value 1, so a parsed number can't be mistaken for the default. Background and
// BackgroundColour are separate options: the first has only a flag, the second only the settings
// key.
std::vector<OptionDeclaration> MakeDeclarations() {
  return {
      {Format, "-f", "--format", nullptr, "FORMAT", "format", Type::Format, 0, 0, FormatWords(),
       NumberValue(0), "a format", "unknown format '{value}' ({words})", "{words}"},
      {Output, "-o", "--output", nullptr, "DIR", nullptr, Type::Text, 0, 0, {}, TextValue("."),
       "a folder", nullptr, "output folder (default: the current folder)"},
      {Jobs, "-j", "--jobs", nullptr, "N", nullptr, Type::Number, 1, 1024, {}, NumberValue(0),
       "a number of jobs from {low} to {high}", nullptr, "files converted at once (default: one per core)"},
      {Quality, "-q", "--quality", nullptr, "Q", "quality", Type::Number, 1, 100, {}, NumberValue(75),
       "a quality from {low} to {high}", nullptr,
       "quality {low}-{high} of JPEG, WebP, AVIF and JPEG XL\n(default {default}; equal numbers give about equal\nfidelity)"},
      {Smoothing, "-s", "--smoothing", nullptr, "S", "smoothing", Type::Number, 0, 100, {},
       NumberValue(0), "a smoothing from {low} to {high}", nullptr,
       "JPEG smoothing {low}-{high} (default {default})"},
      {Lossless, nullptr, "--lossless", nullptr, nullptr, "lossless", Type::Switch, 0, 0, {}, {}, "",
       nullptr, "WebP, AVIF and JPEG XL with the exact pixels"},
      {Effort, nullptr, "--effort", nullptr, "E", "effort", Type::Number, 1, 9, {}, NumberValue(5),
       "an effort from {low} to {high}", nullptr,
       "WebP, AVIF and JPEG XL encoder effort {low}-{high}: higher\nis slower and smaller "
       "(default {default})"},
      {Gray, nullptr, "--gray", "--grey", nullptr, nullptr, Type::Switch, 0, 0, {}, {}, "", nullptr,
       "grayscale JPEG, or 8-bit gray TIFF"},
      Switch(NoOptimize, nullptr, "--no-optimize", "JPEG with standard instead of optimized Huffman tables"),
      Switch(Plain, nullptr, "--plain", "PGM/PPM as text (P2/P3) instead of raw bytes (P5/P6)"),
      {TiffCompressionMethod, nullptr, "--tiff-compression", nullptr, "METHOD", "tiff-compression",
       Type::Choice, 0, 0, {"none", "lzw", "deflate"}, NumberValue(0), "none, lzw or deflate",
       nullptr, "TIFF compression: none (default), lzw or deflate"},
      Switch(NoAutoOrient, nullptr, "--no-auto-orient", "keep the stored pixel order and the EXIF Orientation"),
      Switch(NoColorManagement, nullptr, "--no-color-management",
             "neither keep the colour profile nor convert to sRGB"),
      Switch(Strip, nullptr, "--strip", "write no EXIF or XMP (the colour profile stays)"),
      Switch(StripGps, nullptr, "--strip-gps", "write EXIF and XMP without the location"),
      {Background, nullptr, "--background", nullptr, "COLOR", nullptr, Type::Colour, 0, 0, {}, {},
       "a colour: white, black or #rrggbb", nullptr,
       "put transparent pixels on COLOR (white, black,\n#rrggbb) instead of keeping their alpha\n(PNG, TIF) or dropping it"},
      {Resize, nullptr, "--resize", nullptr, "SIZE", "resize", Type::Resize, 0, 0, {}, {},
       "a longest side in pixels (1600), a percentage (50%), or none; ! at the end also enlarges",
       nullptr,
       "the longest side to SIZE pixels (1600), or both sides\nby a percentage (50%); smaller "
       "pictures stay as they\nare unless SIZE ends in ! (1600!, 200%!)"},
      {IfExists, nullptr, "--if-exists", nullptr, "RULE", "if-exists", Type::Choice, 0, 0,
       {"replace", "skip", "rename"}, NumberValue(0), "replace, skip or rename", nullptr,
       "when an output's name is taken: replace the file\nthere (default), skip, or rename "
       "(NAME_2.Ext,\nNAME_3.Ext, ...: the first free name)"},
      Switch(ReplaceSources, nullptr, "--replace-sources",
             "let an output replace a source of the run that has\nits name (default: the source "
             "stays and the output\ntakes the first free NAME_2.Ext, ...)"),
      {Recursive, "-r", "--recursive", nullptr, nullptr, "subfolders", Type::Switch, 0, 0, {}, {}, "",
       nullptr,
       "also the sub-folders of every DIR, each output in the\nsame sub-folder below the output folder"},
      {FilesFrom, nullptr, "--files-from", nullptr, "LIST", nullptr, Type::Text, 0, 0, {}, {},
       "a file (- for standard input)", nullptr,
       "also every path in the file LIST, one a line\n(- reads standard input)"},
      Switch(Null, "-0", "--null", "the LIST paths end with a NUL byte (find -print0)"),
      Switch(Print0, "-Z", "--print0",
             "four NUL-terminated fields a file: status, source,\ndestination, reason; names "
             "written exactly, for\nscripts"),
      Switch(Quiet, nullptr, "--quiet", "print only the lines of files that failed"),
      Switch(Help, "-h", "--help", "this text"),
      Switch(Version, nullptr, "--version", "the program's version"),

      Kept(Colour, "colour", Type::Switch, NumberValue(1)),
      Kept(Optimize, "optimize", Type::Switch, NumberValue(1)),
      Kept(FileFolder, "file-folder", Type::Text, {}),
      Kept(ScanFolder, "scan-folder", Type::Text, {}),
      Kept(OutputPlace, "output-place", Type::Choice, NumberValue(0), {"save-folder", "chosen"}),
      Kept(OutputFolder, "output-folder", Type::Text, {}),
      Kept(Transparent, "transparent", Type::Choice, NumberValue(0), {"keep", "white", "colour"}),
      Kept(BackgroundColour, "background", Type::Colour, ColourValue(BackgroundColor{})),
      Kept(Metadata, "metadata", Type::Choice, NumberValue(0), {"keep", "strip", "strip-gps"}),
      // The windows' language: the system's, or one chosen (LanguageChoice).
      Kept(Language, "language", Type::Choice, NumberValue(0), {"system", "zh", "en"}),
  };
}

// The whole text must be the number: "75" gives 75, while "75x" stops before the end and " 75" or
// "+75" does not start as from_chars expects. A number too large for int comes back as an error,
// not as a wrapped value. A minus sign is accepted here, which leaves the range check to the
// caller.
bool ParseWhole(const std::string& text, int& out) {
  const char* end = text.data() + text.size();
  const auto [ptr, error] = std::from_chars(text.data(), end, out);
  return error == std::errc() && ptr == end && !text.empty();
}

std::string Lower(std::string text) {
  // The lambda takes unsigned char because std::tolower is undefined for negative values, which a
  // plain char above 0x7F may have.
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// Only the command line is forgiving: there the text is lowered first and a row's alias counts as
// well. The settings must hold the exact name that OptionValueText writes.
std::optional<int> FormatIndex(const std::string& text, OptionSource source) {
  const std::string name = source == OptionSource::CommandLine ? Lower(text) : text;
  for (const OutputFormat& row : OutputFormats()) {
    const bool alias = source == OptionSource::CommandLine && row.cliAlias && name == row.cliAlias;
    if (name == row.cliName || alias) return static_cast<int>(row.id);
  }
  return std::nullopt;
}

// The search goes on after the inserted text, so a replacement that contains the mark, as when
// OptionUsageLines indents "\n" with "\n" and spaces, is not replaced again without end. The mark
// must not be empty, for an empty one is found everywhere.
void Replace(std::string& text, const std::string& mark, const std::string& by) {
  for (std::size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at + by.size()))
    text.replace(at, mark.size(), by);
}

std::string Joined(const std::vector<std::string>& words) {
  std::string text;
  for (const std::string& word : words) text += (text.empty() ? "" : " ") + word;
  return text;
}

// The option's text with its {marks} filled in.
std::string Filled(const OptionDeclaration& option, const char* pattern) {
  std::string text = pattern;
  Replace(text, "{low}", std::to_string(option.low));
  Replace(text, "{high}", std::to_string(option.high));
  Replace(text, "{default}", OptionValueText(option, option.defaults));
  Replace(text, "{words}", Joined(option.words));
  return text;
}

}  // namespace

OptionValue NumberValue(int number) {
  OptionValue value;
  value.number = number;
  return value;
}

// Built at the first call and never changed afterwards, so the references and pointers that
// Declared and DeclaredFlag hand out stay valid until the program's statics are destroyed.
const std::vector<OptionDeclaration>& OptionDeclarations() {
  static const std::vector<OptionDeclaration> declarations = MakeDeclarations();
  return declarations;
}

const OptionDeclaration& Declared(OptionId id) {
  // Declared in OptionId order, so the id is the row.
  return OptionDeclarations()[static_cast<std::size_t>(id)];
}

// Compares the whole argument, letter case included, so -z is not -Z and a form like --quality=80
// names no option. The alias is accepted here although the usage text leaves it out.
const OptionDeclaration* DeclaredFlag(const std::string& argument) {
  for (const OptionDeclaration& option : OptionDeclarations()) {
    for (const char* flag : {option.shortFlag, option.flag, option.alias})
      if (flag && argument == flag) return &option;
  }
  return nullptr;
}

// Each type fills just its own field of OptionValue and leaves the others at their defaults, so
// values of one option can be compared with ==. A refusal is nullopt, never a value clamped into
// range: 101 for Quality is refused, not taken as 100.
std::optional<OptionValue> ParseOptionValue(const OptionDeclaration& option, const std::string& text,
                                            OptionSource source) {
  OptionValue value;
  switch (option.type) {
    case Type::Switch:
      // On the command line the flag's presence is the value, so the text is ignored.
      if (source == OptionSource::CommandLine) return NumberValue(1);
      if (text != "0" && text != "1") return std::nullopt;
      return NumberValue(text == "1");
    case Type::Number:
      if (!ParseWhole(text, value.number) || value.number < option.low || value.number > option.high)
        return std::nullopt;
      return value;
    case Type::Text:
      // An empty text is refused only as a flag's value; in the settings it is a valid value, as
      // it is the default of the kept folders.
      if (source == OptionSource::CommandLine && text.empty()) return std::nullopt;
      return TextValue(text);
    case Type::Choice: {
      // The word's position becomes the number: deflate among none, lzw, deflate gives 2. The
      // match is exact, letter case included, for both sources.
      const auto found = std::find(option.words.begin(), option.words.end(), text);
      if (found == option.words.end()) return std::nullopt;
      return NumberValue(static_cast<int>(found - option.words.begin()));
    }
    case Type::Format: {
      const auto index = FormatIndex(text, source);
      if (!index) return std::nullopt;
      return NumberValue(*index);
    }
    case Type::Colour: {
      const auto colour = ParseBackgroundColor(text);
      if (!colour) return std::nullopt;
      return ColourValue(*colour);
    }
    case Type::Resize: {
      const auto rule = ParseResizeRule(text);
      if (!rule) return std::nullopt;
      value.resize = *rule;
      return value;
    }
  }
  return std::nullopt;
}

std::string OptionValueText(const OptionDeclaration& option, const OptionValue& value) {
  switch (option.type) {
    case Type::Switch: return value.number ? "1" : "0";
    case Type::Number: return std::to_string(value.number);
    case Type::Text: return value.text;
    case Type::Choice:
    case Type::Format: {
      // A negative number turns into a huge index, so this one comparison covers both ends, and an
      // index outside the words gives an empty text.
      const auto index = static_cast<std::size_t>(value.number);
      return index < option.words.size() ? option.words[index] : "";
    }
    case Type::Colour: return ColourText(value.colour);
    case Type::Resize: return ResizeRuleText(value.resize);
  }
  return "";
}

std::string ColourText(const BackgroundColor& colour) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text = "#";
  // Each channel gives its high four bits, then its low four: 18 is 1 and 2, written 12, and 255
  // is written ff. Two digits a channel keep the length at seven characters.
  for (std::uint8_t channel : {colour.red, colour.green, colour.blue}) {
    text += kHex[channel >> 4];
    text += kHex[channel & 0xF];
  }
  return text;
}

// Without a given value, the message is the general one, even for an option that has an unknown
// text. The argument is quoted as passed in, so the message can name the flag the user typed,
// short or long.
std::string OptionProblem(const OptionDeclaration& option, const std::string& argument,
                          const std::optional<std::string>& given) {
  if (given && option.unknown) {
    std::string text = Filled(option, option.unknown);
    // The value goes in after the other marks, so a typed text such as {low} is shown as it is and
    // not filled in.
    Replace(text, "{value}", *given);
    return text;
  }
  return "option " + argument + " needs " + Filled(option, option.needs);
}

// Only for options with a long flag: the rows made by Kept have a null one, which must not be
// appended to a string.
std::string OptionUsageLines(const OptionDeclaration& option) {
  constexpr std::size_t kHelpColumn = 24;
  // Six characters either way, so the long flags line up with or without a short one. "  -q,
  // --quality Q" is 17 characters and is padded to 24; "      --tiff-compression METHOD" is 31, so
  // its help starts on the next line.
  std::string flags = option.shortFlag ? std::string("  ") + option.shortFlag + ", " : "      ";
  flags += option.flag;
  if (option.metavar) flags += std::string(" ") + option.metavar;
  // Flags that reach the column get a line of their own.
  if (flags.size() < kHelpColumn) flags.resize(kHelpColumn, ' ');
  else flags += "\n" + std::string(kHelpColumn, ' ');
  std::string help = Filled(option, option.help);
  // Runs after the marks are filled, and indents each further help line to the help column.
  Replace(help, "\n", "\n" + std::string(kHelpColumn, ' '));
  return flags + help + "\n";
}

// The value must already have passed ParseOptionValue or be a declared default, because the casts
// to TiffCompression and ExistingOutput do no check. When it returns false, the options are
// unchanged and the caller has to handle the option itself.
bool SetFormatOption(const OptionDeclaration& option, const OptionValue& value, FormatOptions& o) {
  switch (option.id) {
    case Quality: o.quality = value.number; break;
    case Smoothing: o.smoothing = value.number; break;
    case Lossless: o.lossless = value.number != 0; break;
    case Effort: o.effort = value.number; break;
    case Gray: o.grayscale = value.number != 0; break;
    // The flags named No... are stored as their opposite: the value 1 turns optimize off and 0
    // turns it on. NoAutoOrient and NoColorManagement work the same way.
    case NoOptimize: o.optimize = value.number == 0; break;
    case Plain: o.plainText = value.number != 0; break;
    case TiffCompressionMethod: o.tiffCompression = static_cast<TiffCompression>(value.number); break;
    case NoAutoOrient: o.metadata.autoOrient = value.number == 0; break;
    case NoColorManagement: o.metadata.colorManagement = value.number == 0; break;
    case Strip: o.metadata.strip = value.number != 0; break;
    case StripGps: o.metadata.stripGps = value.number != 0; break;
    case Background: o.metadata.background = value.colour; break;
    case Resize: o.resize = value.resize; break;
    case IfExists: o.ifExists = static_cast<ExistingOutput>(value.number); break;
    default: return false;
  }
  return true;
}

}  // namespace pixmill

// Every option pixmill-convert takes or a window keeps, declared once: its
// flags, settings key, type, accepted values, default, CLI help and
// message. The CLI parser and its usage text, the windows' settings file,
// the options dialog's choices and the defaults of the options' structs
// read them from here; each front end adds only the option's effect on its
// own state.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "codecs/resize.h"
#include "engine/metadata.h"

namespace pixmill {

struct FormatOptions;

enum class OptionId {
  // pixmill-convert's, in the order of its usage text (some kept by the
  // windows too: the key is the same option's)
  Format, Output, Jobs, Quality, Smoothing, Lossless, Effort, Gray, NoOptimize, Plain,
  TiffCompressionMethod, NoAutoOrient,
  NoColorManagement, Strip, StripGps, Background, Resize, IfExists, ReplaceSources, Recursive,
  FilesFrom, Null, Print0, Quiet, Help, Version,
  // the windows' alone
  Colour, Optimize, FileFolder, ScanFolder, OutputPlace, OutputFolder, Transparent,
  BackgroundColour, Metadata, Language,
};

enum class OptionType {
  Switch,  // on or off: a flag with no value; "0" or "1" in the settings
  Number,  // a whole number from `low` to `high`
  Text,    // any text; a flag's value must not be empty
  Choice,  // one of `words`, in its enum's order
  Format,  // an output format's -f name (any letter case and aliases on the command line)
  Colour,  // white, black or #rrggbb
  Resize,  // a resize rule: 1600, 50%, none; ! enlarges
};

// A value of any type: Switch (0, 1), Number and Choice or Format (the
// word's index) in `number`, the others in their own field.
struct OptionValue {
  int number = 0;
  std::string text;
  BackgroundColor colour;
  ResizeRule resize;
  bool operator==(const OptionValue&) const = default;
};

struct OptionDeclaration {
  OptionId id;
  const char* shortFlag;  // "-q"; nullptr: none
  const char* flag;       // "--quality"; nullptr: not pixmill-convert's
  const char* alias;      // one more flag that is taken for it, not shown; or nullptr
  const char* metavar;    // the value's name in the usage text; nullptr: a switch
  const char* key;        // the settings key; nullptr: not kept
  OptionType type;
  int low = 0, high = 0;            // Number
  std::vector<std::string> words;   // Choice, Format
  OptionValue defaults;             // what it is when not given (taken from the options' own types)
  // After "option -q needs ": what a missing or refused value should be.
  const char* needs = "";
  // Said instead when a value was given but is none of `words` (Format);
  // '{value}' is the value.
  const char* unknown = nullptr;
  // The usage text's description, lines split at '\n'. Filled in:
  // {low}, {high}, {default}, {words} (space-separated).
  const char* help = "";
};

// Every option, pixmill-convert's first, in the order of its usage text.
const std::vector<OptionDeclaration>& OptionDeclarations();
const OptionDeclaration& Declared(OptionId id);
// The option a command-line argument names ("-q", "--quality" or an
// alias); nullptr for none.
const OptionDeclaration* DeclaredFlag(const std::string& argument);

enum class OptionSource { CommandLine, Settings };
// The value `text` gives the option; nothing when it is not one.
std::optional<OptionValue> ParseOptionValue(const OptionDeclaration& option, const std::string& text,
                                            OptionSource source);
// The value as the settings file writes it (and ParseOptionValue reads it).
std::string OptionValueText(const OptionDeclaration& option, const OptionValue& value);

// "option -q needs a quality from 1 to 100", or the `unknown` message.
std::string OptionProblem(const OptionDeclaration& option, const std::string& argument,
                          const std::optional<std::string>& given);
// The option's lines of the usage text: flags, value and description.
std::string OptionUsageLines(const OptionDeclaration& option);

// Sets a conversion's share of the option; false for an option that is
// no conversion's.
bool SetFormatOption(const OptionDeclaration& option, const OptionValue& value, FormatOptions& format);

// Number, Switch and Choice values.
OptionValue NumberValue(int number);

// The option's default as a Number, Switch or Choice's type: an enum in
// the order of its words, a bool or an int.
template <class T>
T DeclaredDefault(OptionId id) {
  return static_cast<T>(Declared(id).defaults.number);
}

// "#rrggbb".
std::string ColourText(const BackgroundColor& colour);

}  // namespace pixmill

// The option declarations: every one reaches pixmill-convert's options
// through its flag, the settings through its key and back, and the
// options dialog's controls through the form; the defaults the CLI, the
// settings, the conversion and the windows start with are the declared
// ones; the dialog's rows are laid out one below the other.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <tuple>

#include "app/option_table.h"
#include "app/run_options.h"
#include "app/window_description.h"
#include "app/window_settings.h"
#include "cli/cli.h"

namespace pixmill {
namespace {

// A value of the option's type that is not its default, as the command
// line and the settings write it.
std::string SampleText(const OptionDeclaration& option) {
  // Each sample must differ from the option's default, since EachFlag and EachKey look for a
  // change, and must be accepted by the parser.
  switch (option.type) {
    case OptionType::Switch: return option.defaults.number ? "0" : "1";
    // The top of the range, or the bottom when the default already sits at the top: with a range
    // of 1 to 9, a default of 9 gives "1" and any other default gives "9".
    case OptionType::Number: return std::to_string(option.defaults.number == option.high ? option.low : option.high);
    // Non-ASCII letters, a slash and a space, so the value has to survive whole in an argument and
    // in a settings line.
    case OptionType::Text: return "照片/out odd";
    case OptionType::Choice:
    // This works as long as the default is not the last word; otherwise EachKey would read back
    // unchanged settings and fail.
    case OptionType::Format: return option.words.back();
    // This sample and the next are spelt as SettingsText writes them, because EachKey searches the
    // written text for the identical line.
    case OptionType::Colour: return "#12abef";
    case OptionType::Resize: return "50%!";
  }
  return "";
}

// The options pixmill-convert takes, and those the settings keep.
std::vector<OptionId> IdsWith(const char* OptionDeclaration::*name) {
  // The member pointer picks the column: &OptionDeclaration::flag gathers options with a flag,
  // &OptionDeclaration::key those with a settings key. A null name leaves the option out, so the
  // suites built from the list never meet one.
  std::vector<OptionId> ids;
  for (const OptionDeclaration& option : OptionDeclarations())
    if (option.*name) ids.push_back(option.id);
  return ids;
}

// GoogleTest allows only letters, digits and underscores in parameter names, so the dashes go:
// "--files-from" becomes "filesfrom". Two names that differ only in punctuation would collide.
std::string Named(std::string name) {
  // The cast matters because isalnum is undefined for a negative char, which a non-ASCII byte can
  // be.
  name.erase(std::remove_if(name.begin(), name.end(), [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); }),
             name.end());
  return name;
}

// Building the string from a null flag would be undefined; IdsWith has already dropped the options
// without one.
std::string FlagName(const ::testing::TestParamInfo<OptionId>& info) { return Named(Declared(info.param).flag); }
std::string KeyName(const ::testing::TestParamInfo<OptionId>& info) { return Named(Declared(info.param).key); }

// Everything pixmill-convert's options hold, to see what one flag changed.
std::string Described(const cli::Options& o) {
  // The convert member is not part of this text: EachFlag compares it separately and uses the text
  // only for flags that set no conversion option. A new field of cli::Options belongs here, or its
  // flag will seem to change nothing.
  std::string text = std::to_string(static_cast<int>(o.format)) + "|" + o.outputDir + "|" +
                     std::to_string(o.jobs) + "|" + std::to_string(o.recursive) +
                     std::to_string(o.replaceSources) + std::to_string(o.quiet) +
                     std::to_string(o.nullSeparated) + std::to_string(o.nulFields) +
                     std::to_string(o.showHelp) + std::to_string(o.showVersion);
  // Each list adds its own piece, so a second --files-from shows up as a longer text even though
  // the base arguments already hold the list "-".
  for (const std::string& list : o.fileLists) text += "|" + list;
  return text;
}

// A format the option fits.
std::string FormatFor(const OptionDeclaration& option) {
  // These three are tested with a format of their own; the others, the jobs and the output folder
  // among them, have to parse with jpg.
  if (option.id == OptionId::Plain) return "pgm";
  if (option.id == OptionId::Lossless || option.id == OptionId::Effort) return "webp";
  return "jpg";
}

// Arguments a parse accepts with the option added to them: a format it
// fits, and a list for -0.
std::vector<std::string> BaseArguments(const OptionDeclaration& option) {
  // The format option itself is tested on top of this "-f", so a later "-f" has to win over the
  // earlier one; otherwise its instance would see no change.
  return {"-f", FormatFor(option), "--files-from", "-", "x"};
}

// The flag comes after the operand "x", so the parser also has to take options that follow an
// input.
std::vector<std::string> ArgumentsWith(const OptionDeclaration& option, const std::string& flag) {
  std::vector<std::string> args = BaseArguments(option);
  args.push_back(flag);
  // A switch has no argument: naming it must turn its default round, which is the value SampleText
  // gives for it.
  if (option.type != OptionType::Switch) args.push_back(SampleText(option));
  return args;
}

// Parameterised by id rather than by declaration, so that each instance also exercises the lookup
// through Declared().
class EachFlag : public ::testing::TestWithParam<OptionId> {};

// Parses the same arguments with and without the flag, for each spelling the option has, and
// attributes the difference to the flag.
TEST_P(EachFlag, SetsItsValueAndARefusedValueSaysWhatItNeeds) {
  const OptionDeclaration& option = Declared(GetParam());
  ASSERT_EQ(option.id, GetParam()) << "Declared() finds an option by its place";
  const cli::ParseResult plain = cli::ParseArguments(BaseArguments(option));
  ASSERT_TRUE(plain.options) << plain.error;
  for (const char* flag : {option.shortFlag, option.flag, option.alias}) {
    if (!flag) continue;
    const cli::ParseResult parsed = cli::ParseArguments(ArgumentsWith(option, flag));
    ASSERT_TRUE(parsed.options) << flag << ": " << parsed.error;
    const cli::Options& o = *parsed.options;
    // SetFormatOption tells whether the option belongs to FormatOptions. If it does, expected
    // becomes the defaults plus this one value, so a flag that also touched another conversion
    // option fails. If not, convert must equal that of the plain parse.
    FormatOptions expected;
    const bool conversion =
        SetFormatOption(option, *ParseOptionValue(option, SampleText(option), OptionSource::CommandLine), expected);
    EXPECT_EQ(o.convert, conversion ? expected : plain.options->convert) << flag;
    if (!conversion) {
      // This shows only that some field moved, not which one.
      EXPECT_NE(Described(o), Described(*plain.options)) << flag << " changed nothing";
    }
    if (option.type == OptionType::Switch) continue;
    // The flag stands last, with nothing after it to take as its value. The format is jpg even for
    // options tested elsewhere with webp or pgm, so the missing value has to be reported ahead of
    // any complaint about the format.
    const std::vector<std::string> missing = {"-f", "jpg", "x", flag};
    const std::string error = cli::ParseArguments(missing).error;
    // Searching backwards from position 0 can match only at the start, so this is a prefix test;
    // the message must repeat the spelling that was typed, short form and alias included.
    EXPECT_EQ(error.rfind("option " + std::string(flag) + " needs ", 0), 0u) << error;
  }
}

class EachKey : public ::testing::TestWithParam<OptionId> {};

// Goes from text to settings and back to text, then reads the result again, so reader and writer
// are held to the same spelling of each value.
TEST_P(EachKey, WritesItsValueAndReadsItBack) {
  const OptionDeclaration& option = Declared(GetParam());
  ASSERT_EQ(option.id, GetParam()) << "Declared() finds an option by its place";
  const std::string line = std::string(option.key) + "=" + SampleText(option);
  const WindowSettings read = ParseSettings("[Pixmill]\n" + line + "\n");
  EXPECT_NE(read, WindowSettings{}) << line << " was not read";
  const std::string written = SettingsText(read);
  // The newlines on both sides make it a whole-line match: a key that ends another key, or a value
  // that begins a longer one, does not pass.
  EXPECT_NE(written.find("\n" + line + "\n"), std::string::npos) << written;
  EXPECT_EQ(ParseSettings(written), read);
  // The default is what a missing line and a line not understood give.
  const std::string defaultLine = std::string(option.key) + "=" + OptionValueText(option, option.defaults);
  EXPECT_NE(SettingsText(WindowSettings{}).find("\n" + defaultLine + "\n"), std::string::npos) << defaultLine;
  // Text options are left out because any string is a valid text and would be kept. For the
  // others, the control byte and "junk" must leave the default in place.
  if (option.type != OptionType::Text) {
    EXPECT_EQ(ParseSettings("[Pixmill]\n" + std::string(option.key) + "=\x01junk\n"), WindowSettings{});
  }
}

// An option with both a flag and a key gets an instance in each suite.
INSTANTIATE_TEST_SUITE_P(Declared, EachFlag, ::testing::ValuesIn(IdsWith(&OptionDeclaration::flag)), FlagName);
INSTANTIATE_TEST_SUITE_P(Declared, EachKey, ::testing::ValuesIn(IdsWith(&OptionDeclaration::key)), KeyName);

TEST(OptionTable, FlagsAndKeysNameOneOptionEach) {
  // One set serves short flags, long flags and aliases, so an alias equal to another option's flag
  // is caught too.
  std::set<std::string> flags, keys;
  for (const OptionDeclaration& option : OptionDeclarations()) {
    for (const char* flag : {option.shortFlag, option.flag, option.alias}) {
      if (!flag) continue;
      EXPECT_TRUE(flags.insert(flag).second) << flag;
      // Compares addresses: DeclaredFlag has to return the table's own entry, not a copy.
      EXPECT_EQ(DeclaredFlag(flag), &option) << flag;
    }
    if (option.key) {
      EXPECT_TRUE(keys.insert(option.key).second) << option.key;
    }
    if (option.type == OptionType::Number) {
      EXPECT_LE(option.low, option.high) << option.flag;
      if (option.id != OptionId::Jobs) {  // 0 jobs: one per core
        EXPECT_TRUE(option.defaults.number >= option.low && option.defaults.number <= option.high) << option.flag;
      }
    }
  }
  EXPECT_EQ(DeclaredFlag("--colour"), nullptr) << "a settings key is no flag";
}

TEST(OptionTable, NumbersOutsideTheirRangeAreRefusedWithTheRange) {
  for (const OptionDeclaration& option : OptionDeclarations()) {
    if (option.type != OptionType::Number || !option.flag) continue;
    // The nearest values outside the range: for 1 to 9 these are 0 and 10, and the error must
    // contain "1 to 9".
    for (int refused : {option.low - 1, option.high + 1}) {
      const cli::ParseResult parsed =
          cli::ParseArguments({"-f", FormatFor(option), "x", option.flag, std::to_string(refused)});
      EXPECT_FALSE(parsed.options) << option.flag << " " << refused;
      const std::string range = std::to_string(option.low) + " to " + std::to_string(option.high);
      EXPECT_NE(parsed.error.find(range), std::string::npos) << parsed.error;
    }
    // Both ends belong to the range.
    for (int taken : {option.low, option.high})
      EXPECT_TRUE(cli::ParseArguments({"-f", FormatFor(option), "x", option.flag, std::to_string(taken)}).options)
          << option.flag << " " << taken;
  }
}

TEST(OptionTable, TheCliTheSettingsTheConversionAndTheWindowsStartFromTheDeclaredDefaults) {
  const cli::ParseResult parsed = cli::ParseArguments({"-f", "jpg", "x"});
  ASSERT_TRUE(parsed.options);
  EXPECT_EQ(parsed.options->convert, FormatOptions{});
  EXPECT_EQ(parsed.options->outputDir, Declared(OptionId::Output).defaults.text);
  const FormatOptions format;
  // The literal pins the table itself; the comparison below would still pass if the declaration
  // and FormatOptions changed together.
  EXPECT_EQ(format.quality, 75) << "the JPEG quality a user knows";
  EXPECT_EQ(format.quality, Declared(OptionId::Quality).defaults.number);
  EXPECT_EQ(format.smoothing, Declared(OptionId::Smoothing).defaults.number);
  EXPECT_EQ(ParseSettings(""), WindowSettings{});
  const WindowSettings settings;
  EXPECT_EQ(settings.quality, format.quality);
  EXPECT_EQ(settings.smoothing, format.smoothing);
  EXPECT_EQ(settings.run.ifExists, format.ifExists);
  EXPECT_EQ(settings.run.resize, format.resize);
  // The sliders' ranges (the window model starts them at the defaults), and
  // their labels' captions before the settings are read.
  for (const auto& [id, label, option] : {std::tuple{ControlId::QualitySlider, ControlId::QualityLabel, OptionId::Quality},
                                          std::tuple{ControlId::SmoothingSlider, ControlId::SmoothingLabel, OptionId::Smoothing}}) {
    const OptionDeclaration& declared = Declared(option);
    EXPECT_EQ(ControlOf(id).initial.minimum, declared.low) << declared.flag;
    EXPECT_EQ(ControlOf(id).initial.maximum, declared.high) << declared.flag;
    EXPECT_EQ(ControlCaption(ControlOf(label)), DegreeLabelText(declared.defaults.number)) << declared.flag;
  }
  // The dialog shows the defaults and gives them back.
  const FormResult back = OptionsOf(FormOf(RunOptions{}));
  ASSERT_TRUE(back.options);
  // Compared with the settings' run rather than with RunOptions{}, which ties the dialog's
  // starting point to that of the settings as well.
  EXPECT_EQ(*back.options, settings.run);
}

// Every radio and check box of the dialog chooses something a run keeps.
TEST(OptionTable, EachDialogChoiceReachesTheOptionsAndComesBack) {
  for (const OptionControl& c : OptionsDialogControls()) {
    if (c.kind != OptionControlKind::Radio && c.kind != OptionControlKind::Check) continue;
    OptionsForm form = FormOf({});
    // Enlarging means something only with a resize.
    if (std::string(c.name) == "允许放大") form.SetOn("按百分比缩放", true);
    // Turning the control to the opposite of its initial state makes the test independent of which
    // choices are on by default.
    const bool wasOn = form.IsOn(c.name);
    form.SetOn(c.name, !wasOn);
    // Folder and percentage are filled in for every control, so a choice that goes with one of
    // them still yields a complete form.
    form.folder = "/picked";
    form.texts[option_names::kResizeEdit] = "50";
    const FormResult result = OptionsOf(form);
    ASSERT_TRUE(result.options) << c.name << ": " << result.problem;
    const OptionsForm again = FormOf(*result.options);
    if (c.kind == OptionControlKind::Radio && wasOn) continue;  // a radio cannot be turned off alone
    EXPECT_EQ(again.IsOn(c.name), !wasOn) << c.name;
    // A control whose state was dropped on the way would give back the plain defaults.
    EXPECT_NE(*result.options, RunOptions{}) << c.name;
  }
}

// Every value of every option the dialog shows comes back from its controls.
TEST(OptionTable, EachWordOfADialogChoiceComesBackFromTheDialog) {
  for (OptionId id : KeptRunOptions()) {
    const OptionDeclaration& option = Declared(id);
    if (option.type != OptionType::Choice && option.type != OptionType::Switch) continue;
    // A choice's value is the index of its word, so three words give 0, 1 and 2; a switch has 0
    // and 1.
    const int values = option.type == OptionType::Choice ? static_cast<int>(option.words.size()) : 2;
    for (int value = 0; value < values; ++value) {
      RunOptions o;
      o.folder = "/picked";
      SetRunOptionValue(o, id, NumberValue(value));
      const FormResult back = OptionsOf(FormOf(o));
      ASSERT_TRUE(back.options) << option.key << " " << value << ": " << back.problem;
      EXPECT_EQ(RunOptionValue(*back.options, id).number, value) << option.key;
      // Comparing everything catches a value that comes back right but disturbs another option.
      EXPECT_EQ(*back.options, o) << option.key << " " << value;
    }
  }
}

// The encoders' effort is typed: a digit from 1 to 9, anything else refused
// with what is wanted.
TEST(OptionTable, TheDialogsEffortTakesOneToNine) {
  const struct {
    const char* typed;
    // Zero can serve as the mark for refusal because it lies outside 1 to 9 itself.
    int effort;  // 0: refused
  } cases[] = {{"7", 7}, {"1", 1}, {"9", 9}, {"0", 0}, {"", 0}, {"x", 0}, {"10", 0}};
  for (const auto& c : cases) {
    OptionsForm form = FormOf({});
    form.texts["压缩力度"] = c.typed;
    const FormResult result = OptionsOf(form);
    if (c.effort == 0) {
      EXPECT_FALSE(result.options) << c.typed;
      EXPECT_EQ(result.problem, "请输入压缩力度 (1 到 9)") << c.typed;
    } else {
      ASSERT_TRUE(result.options) << c.typed << ": " << result.problem;
      EXPECT_EQ(result.options->effort, c.effort);
      EXPECT_EQ(FormOf(*result.options).texts["压缩力度"], c.typed);
    }
  }
}

TEST(OptionTable, DialogRowsStandBelowOneAnotherInsideTheirGroups) {
  const auto& controls = OptionsDialogControls();
  // The group seen last. The table's order therefore matters: a group has to come before the
  // controls inside it.
  const OptionControl* group = nullptr;
  int previousGroupBottom = 0;
  for (const OptionControl& c : controls) {
    if (c.kind == OptionControlKind::Group) {
      // Strictly greater, so consecutive groups may not even touch.
      EXPECT_GT(c.y, previousGroupBottom) << c.name;
      previousGroupBottom = c.y + c.height;
      group = &c;
      continue;
    }
    // The two buttons belong to no group; they stand below the groups listed before them and
    // within the dialog's height.
    if (c.kind == OptionControlKind::Ok || c.kind == OptionControlKind::Cancel) {
      EXPECT_GT(c.y, previousGroupBottom) << c.name;
      EXPECT_LE(c.y + c.height, OptionsDialogHeight()) << c.name;
      continue;
    }
    // Stops the test here, as the next checks dereference the group.
    ASSERT_NE(group, nullptr) << c.name;
    EXPECT_GT(c.y, group->y) << c.name << " in " << group->name;
    EXPECT_LE(c.y + c.height, group->y + group->height) << c.name << " in " << group->name;
    for (const OptionControl& other : controls) {
      if (&other == &c || other.kind == OptionControlKind::Group) continue;
      // Two rectangles are apart when one ends where the other starts, or earlier, on either axis.
      // Touching is allowed: x 10 with width 20 ends at 30, so a neighbour at x 30 passes.
      const bool apart = c.x + c.width <= other.x || other.x + other.width <= c.x ||
                         c.y + c.height <= other.y || other.y + other.height <= c.y;
      EXPECT_TRUE(apart) << c.name << " overlaps " << other.name;
    }
  }
  // Every edit says what it holds.
  for (const OptionControl& c : controls) {
    if (c.kind == OptionControlKind::Edit) {
      EXPECT_NE(c.field, OptionField::None) << c.name;
    }
  }
}

}  // namespace
}  // namespace pixmill

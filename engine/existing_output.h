// What a conversion does when its output's name is already taken by a file.
#pragma once

namespace pixmill {

enum class ExistingOutput {
  Replace,  // the new output takes the name (the old file is gone)
  Skip,     // the old file stays; the conversion is not done
  Rename,   // the new output gets the first free name with a number, 合影_2.Bmp
};

// The rule for the conversions run on this thread (Replace outside any scope).
ExistingOutput CurrentExistingOutput();

// Sets this thread's rule for its lifetime, restoring the previous one at
// the end, so an entry point called outside it replaces as it always has.
class ExistingOutputScope {
 public:
  explicit ExistingOutputScope(ExistingOutput rule);
  ~ExistingOutputScope();
  ExistingOutputScope(const ExistingOutputScope&) = delete;
  ExistingOutputScope& operator=(const ExistingOutputScope&) = delete;

 private:
  ExistingOutput previous_;
};

}  // namespace pixmill

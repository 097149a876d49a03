// What a conversion does when its output's name is already taken by a file.
#pragma once

namespace pixmill {

enum class ExistingOutput {
  Replace,  // the new output takes the name (the old file is gone)
  Skip,     // the old file stays; the conversion is not done
  Rename,   // the new output gets the first free name with a number, 合影_2.Bmp
};

}  // namespace pixmill

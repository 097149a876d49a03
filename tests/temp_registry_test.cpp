#include <gtest/gtest.h>

#include <cstdlib>

#include "engine/temp_registry.h"
#include "support/test_support.h"

namespace pixmill {
namespace {

using test::ScratchTest;

using TempRegistry = ScratchTest;

// Removing the registered files ends the registry for good, so this runs in
// a child process of its own.
TEST_F(TempRegistry, RemovalForExitAlsoTakesFilesRegisteredAfterIt) {
  const std::string early = dir.File("early.part"), late = dir.File("late.part");
  const std::string kept = dir.File("kept.part");
  EXPECT_EXIT(
      {
        test::WriteFile(early, {1});
        test::WriteFile(kept, {1});
        RegisterTempFile(early);
        RegisterTempFile(kept);
        UnregisterTempFile(kept);  // renamed into place: no longer ours
        RemoveRegisteredTempFiles();
        test::WriteFile(late, {2});  // a job still running registers one more
        RegisterTempFile(late);
        std::_Exit(test::Exists(early) || test::Exists(late) || !test::Exists(kept) ? 1 : 0);
      },
      ::testing::ExitedWithCode(0), "");
}

// A store given up removes its file only while the name is still ours: after
// the end of the process has removed it, whatever has that name since stays.
TEST_F(TempRegistry, RemovingARegisteredFileTakesOnlyWhatIsStillOurs) {
  const std::string ours = dir.File("ours.tmp"), foreign = dir.File("foreign.tmp");
  const std::string reused = dir.File("reused.tmp");
  EXPECT_EXIT(
      {
        test::WriteFile(ours, {1});
        test::WriteFile(foreign, {1});
        test::WriteFile(reused, {1});
        RegisterTempFile(ours);
        RegisterTempFile(reused);
        const bool removed = RemoveRegisteredFile(ours) && !test::Exists(ours);
        const bool spared = !RemoveRegisteredFile(foreign) && test::Exists(foreign);
        RemoveRegisteredTempFiles();
        test::WriteFile(reused, {2});  // another process takes the freed name
        const bool kept = !RemoveRegisteredFile(reused) && test::Exists(reused);
        std::_Exit(removed && spared && kept ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace pixmill

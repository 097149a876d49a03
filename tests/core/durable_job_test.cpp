// The window's run into mirrored sub-folders, more of them than it holds at
// once. Run under strace by durable_commit_check.py, which checks that every
// output's data is synced before its rename and every folder once after its
// last rename; here, that every output arrives where it belongs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/batch_job.h"
#include "fake_host.h"
#include "support/test_support.h"

namespace pixmill {
namespace {

using test::FakeHost;
using test::LaunchProbe;
using test::ScratchTest;

constexpr int kSubfolders = 40;  // more than the run keeps held
constexpr int kFilesEach = 2;

using DurableJob = ScratchTest;

TEST_F(DurableJob, AMirroredRunWritesEveryFileIntoItsSubfolder) {
  const std::string root = test::Join(dir.File("scan"), "");
  const std::string out = test::Join(dir.File("out"), "");
  ASSERT_TRUE(test::MakeDir(root));
  std::vector<std::string> sources{root + "top.bmp"}, outputs{out + "top.Png"};
  test::WriteFile(sources[0], test::MakeBmp(3, 2));
  for (int folder = 0; folder < kSubfolders; ++folder) {
    const std::string below = "f" + std::to_string(folder);
    ASSERT_TRUE(test::MakeDir(root + below));
    for (int file = 0; file < kFilesEach; ++file) {
      const std::string name = test::Join(below, "p" + std::to_string(file));
      sources.push_back(root + name + ".bmp");
      outputs.push_back(out + name + ".Png");
      test::WriteFile(sources.back(), test::MakeBmp(2 + file, 2 + folder % 3));
    }
  }
  FakeHost host(sources);
  host.Check(TargetFormat::Png);
  LaunchProbe launch;
  const JobSetup setup{FixedOutputFolder(out), EngineConverter(), launch.Launcher(), 4};
  RunPlan plan;
  plan.options.subfolders = true;
  plan.mirroredRoot = root;
  BatchJob(TargetFormat::Png, host, setup, out, plan);

  ASSERT_TRUE(launch.Launched());
  EXPECT_EQ(host.Summary()->converted, static_cast<int>(outputs.size()));
  for (const std::string& output : outputs) EXPECT_TRUE(test::Exists(output)) << output;
}

}  // namespace
}  // namespace pixmill

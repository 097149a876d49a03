// The cost of keeping metadata, measured in one process so that process
// start-up and the machine's other work weigh less: the same photo with and
// without EXIF, XMP and profile converted JPEG → JPEG (quality 90) in turns,
// each conversion timed in this thread's CPU time. The fastest conversion of
// each kind is the one least disturbed, so their ratio is the figure.
//
//   metadata_cost TAGGED.jpg STRIPPED.jpg OUT_DIR ROUNDS
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "codecs/convert.h"

namespace {

double ThreadSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

double TimedConversion(const std::string& source, const std::string& target) {
  const double start = ThreadSeconds();
  if (pixmill::ConvertToJpeg(source.c_str(), target.c_str(), 0, 90, 1, 0) != pixmill::Converted) {
    std::fprintf(stderr, "metadata_cost: %s did not convert\n", source.c_str());
    std::exit(1);
  }
  return ThreadSeconds() - start;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: %s TAGGED.jpg STRIPPED.jpg OUT_DIR ROUNDS\n", argv[0]);
    return 2;
  }
  const std::string tagged = argv[1], stripped = argv[2], out = argv[3];
  const int rounds = std::max(1, std::atoi(argv[4]));
  std::vector<double> withMetadata, without;
  for (int i = 0; i < rounds; ++i) {
    without.push_back(TimedConversion(stripped, out + "/stripped.jpg"));
    withMetadata.push_back(TimedConversion(tagged, out + "/tagged.jpg"));
  }
  const double fastWith = *std::min_element(withMetadata.begin(), withMetadata.end());
  const double fastWithout = *std::min_element(without.begin(), without.end());
  std::printf("in one process, %d conversions of each, CPU ms per conversion (fastest / median)\n",
              rounds);
  std::printf("  stripped source:                 %7.2f / %7.2f\n", fastWithout * 1e3,
              Median(without) * 1e3);
  std::printf("  EXIF + XMP + ICC profile kept:   %7.2f / %7.2f\n", fastWith * 1e3,
              Median(withMetadata) * 1e3);
  std::printf("  cost of keeping them (fastest):  %+.2f %%\n",
              100.0 * (fastWith - fastWithout) / fastWithout);
  return 0;
}

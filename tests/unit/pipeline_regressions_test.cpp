// Replays every input the fuzzer ever broke, and the example trace, through
// the fuzzed pipeline.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "../fuzz/pipeline.h"

namespace {

std::vector<std::uint8_t> bytesOf(const std::filesystem::path& path) {
  // Binary mode keeps the bytes as stored; a file that can't be opened yields an empty vector.
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(PipelineRegressions, EveryKeptInputKeepsTheInvariants) {
  const std::filesystem::path source = COBJSCAN_SOURCE_DIR;
  std::vector<std::filesystem::path> inputs{source / "examples" / "session.trc"};
  for (const auto& entry : std::filesystem::directory_iterator(source / "tests" / "fuzz" / "regressions")) {
    // Files ending in .md are left out; each other entry put in the folder becomes an input
    // without a change here.
    if (entry.path().extension() != ".md") inputs.push_back(entry.path());
  }
  for (const auto& path : inputs) {
    SCOPED_TRACE(path.string());
    // On a mismatch the returned text is shown along with the path.
    EXPECT_EQ("", runPipeline(bytesOf(path)));
  }
}

}  // namespace

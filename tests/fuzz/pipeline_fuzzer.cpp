// libFuzzer entry: any broken invariant of the pipeline is a finding.
#include <cstdio>
#include <cstdlib>

#include "pipeline.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string broken = runPipeline({data, size});
  if (!broken.empty()) {
    std::fprintf(stderr, "broken invariant: %s\n", broken.c_str());
    std::abort();
  }
  return 0;
}

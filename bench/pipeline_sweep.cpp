// The whole run of cobjscan -l LOG -s SCRIPT TRACE in one process, with the
// constants that were chosen by measurement given on the command line, so
// that bench/run.sh --sweep can measure them again on any machine.
//
//   pipeline_sweep [--threads N] [--chunk BYTES] [--block BYTES] [--write BYTES]
//                  [--heap-pad BYTES] [--mapped-window BYTES] [--slots-per-thread N]
//                  [--most-chunks N] [--most-pieces N] [--spare-slots N] [--piece-records N]
//                  [--first-piece N] [--piece-bytes BYTES] [--prefetch BYTES] TRACE LOG SCRIPT
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "both_outputs.h"
#include "extract_script.h"
#include "files.h"
#include "marker_search.h"
#include "object_log.h"
#include "platform_memory.h"
#include "record_output.h"
#include "trace_read.h"

namespace {

[[noreturn]] void usage() {
  std::fputs(
      "usage: pipeline_sweep [--threads N] [--chunk BYTES] [--block BYTES] [--write BYTES] [--heap-pad BYTES]"
      " [--mapped-window BYTES] [--slots-per-thread N] [--most-chunks N] [--most-pieces N] [--spare-slots N]"
      " [--piece-records N] [--first-piece N] [--piece-bytes BYTES] [--prefetch BYTES] TRACE LOG SCRIPT\n",
      stderr);
  std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
  ReadSettings read{.threads = 1};
  OutputSettings output;
  std::size_t heapPad = kHeapGrowthPad;
  std::vector<std::string> paths;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    const auto value = [&] {
      if (i + 1 >= argc) usage();
      return std::strtoull(argv[++i], nullptr, 10);
    };
    if (arg == "--threads") read.threads = static_cast<unsigned>(value());
    else if (arg == "--chunk") read.chunkSize = value();
    else if (arg == "--block") read.blockSize = value();
    else if (arg == "--write") output.writeSize = value();
    else if (arg == "--heap-pad") heapPad = value();
    else if (arg == "--mapped-window") read.mappedWindowSize = value();
    else if (arg == "--slots-per-thread") read.slotsPerThread = value();
    else if (arg == "--most-chunks") read.mostChunksHeld = value();
    else if (arg == "--most-pieces") output.mostPiecesHeld = value();
    else if (arg == "--spare-slots") output.spareSlots = value();
    else if (arg == "--piece-records") output.pieceRecords = value();
    else if (arg == "--first-piece") output.firstPieceRecords = value();
    else if (arg == "--piece-bytes") output.pieceBytes = value();
    else if (arg == "--prefetch") setPrefetchDistance(value());
    else paths.emplace_back(arg);
  }
  if (paths.size() != 3 || read.threads == 0 || read.chunkSize == 0 || read.blockSize == 0 || output.writeSize == 0 ||
      read.mappedWindowSize == 0 || read.slotsPerThread == 0 || read.mostChunksHeld == 0 || output.pieceRecords == 0 ||
      output.firstPieceRecords == 0 || output.pieceBytes == 0) {
    usage();
  }
  prepareHeap(heapPad);
  const FileHandle trace = openForReading(paths[0]);
  const FileHandle log = openForWriting(paths[1]).stream;
  const FileHandle script = openForWriting(paths[2]).stream;
  if (!trace || !log || !script) usage();
  const TraceReadResult result = readCacheObjects(*trace, read);
  if (result.malformedLine || result.readFailed) return 1;
  const std::vector<PasswordRule> rules;
  // Both at once, as a run writes them into two files.
  const OutputsWritten written = writeBothOutputs(
      [&](const OutputSettings& settings) { return writeObjectLog(*log, result.objects, settings); },
      [&](const OutputSettings& settings) {
        return writeExtractScript(*script, result.objects, ScriptSettings{rules, 1000, false, "base"}, settings);
      },
      read.threads, &*script, output);
  return written.log && written.script ? 0 : 1;
}

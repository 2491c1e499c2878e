// The log beside the script: two writers, each with its share of the threads.
#include "both_outputs.h"

#include "allocation_failure.h"
#include "fatal.h"
#include "files.h"
#include "worker_threads.h"

OutputsWritten writeBothOutputs(const OutputWriter& writeLog, const OutputWriter& writeScript, unsigned threads,
                                std::FILE* separateScript, const OutputSettings& pieces) {
  OutputsWritten written;
  OutputSettings all = pieces;
  all.threads = threads;
  const auto oneAfterTheOther = [&] {
    if (writeLog) written.log = writeLog(all);
    if (writeScript) written.script = writeScript(all);
    return written;
  };
  if (!writeLog || !writeScript || separateScript == nullptr || threads < 2 || allocationHasFailed()) {
    return oneAfterTheOther();
  }

  OutputSettings logShare = all;
  logShare.threads = threads / 2;
  logShare.mostPiecesHeld = all.mostPiecesHeld / 2;
  OutputSettings scriptShare = all;
  scriptShare.threads = threads - logShare.threads;
  scriptShare.mostPiecesHeld = all.mostPiecesHeld - logShare.mostPiecesHeld;
  StopsAwaitRelease logWhole([separateScript] { takeBackOutput(*separateScript); });
  WorkerThreads logWriter(1, [&] {
    logWhole.claim();
    // Out of memory, the log's writer stops the run as the run's own thread
    // would, rather than unwind past the formatters it waits for.
    const AllocationFailureStops stopping;
    written.log = writeLog(logShare);
    logWhole.release();
  });
  if (logWriter.size() == 0) {
    logWhole.release();
    return oneAfterTheOther();
  }
  written.script = writeScript(scriptShare);
  logWriter.join();
  return written;
}

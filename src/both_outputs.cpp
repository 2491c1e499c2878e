// The log beside the script: two writers, each with its share of the threads.
#include "both_outputs.h"

#include "allocation_failure.h"
#include "fatal.h"
#include "files.h"
#include "worker_threads.h"

OutputsWritten writeBothOutputs(const OutputWriter& writeLog, const OutputWriter& writeScript, unsigned threads,
                                std::FILE* separateScript) {
  OutputsWritten written;
  const OutputSettings all{.threads = threads};
  const auto oneAfterTheOther = [&] {
    if (writeLog) written.log = writeLog(all);
    if (writeScript) written.script = writeScript(all);
    return written;
  };
  if (!writeLog || !writeScript || separateScript == nullptr || threads < 2 || allocationHasFailed()) {
    return oneAfterTheOther();
  }

  const OutputSettings logShare{.threads = threads / 2, .mostPiecesHeld = kMostPiecesHeld / 2};
  const OutputSettings scriptShare{.threads = threads - threads / 2,
                                   .mostPiecesHeld = kMostPiecesHeld - kMostPiecesHeld / 2};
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

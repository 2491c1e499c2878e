// The log beside the script: two writers, each with its share of the threads.
#include "both_outputs.h"

#include "allocation_failure.h"
#include "fatal.h"
#include "files.h"
#include "mutex.h"
#include "thread_annotations.h"
#include "worker_threads.h"

namespace {

// The two writers at once finish alone one at a time, as one pass writes
// the log and then the script: the log's writer once the script's holds
// nothing (it waits to finish alone, or is done), the script's once the
// log is whole. Out of memory, the two then need what one pass needs: on
// 7 to 64 threads, the megabyte-names trace, whose writers each held a
// record's text of megabytes beside their formatters' pieces and stopped
// out of memory, needed 4.4 to 9.5 MiB more address space than one thread.
class AloneInTurn {
 public:
  // The log's writer, before it finishes alone.
  void logAlone() EXCLUDES(mutex_) {
    MutexLock lock(mutex_);
    changed_.wait(lock, [this]() REQUIRES(mutex_) { return scriptHoldsNothing_; });
  }
  // The script's writer, before it finishes alone.
  void scriptAlone() EXCLUDES(mutex_) {
    MutexLock lock(mutex_);
    scriptHoldsNothing_ = true;
    changed_.notifyAll();
    changed_.wait(lock, [this]() REQUIRES(mutex_) { return logWhole_; });
  }
  void logDone() EXCLUDES(mutex_) {
    const MutexLock lock(mutex_);
    logWhole_ = true;
    changed_.notifyAll();
  }
  // The script's writer is done, or stops: it holds nothing any more.
  void scriptDone() EXCLUDES(mutex_) {
    const MutexLock lock(mutex_);
    scriptHoldsNothing_ = true;
    changed_.notifyAll();
  }

 private:
  Mutex mutex_;
  CondVar changed_;
  bool logWhole_ GUARDED_BY(mutex_) = false;
  bool scriptHoldsNothing_ GUARDED_BY(mutex_) = false;
};

}  // namespace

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
  AloneInTurn aloneInTurn;
  logShare.finishingAlone = [&aloneInTurn] { aloneInTurn.logAlone(); };
  scriptShare.finishingAlone = [&aloneInTurn] { aloneInTurn.scriptAlone(); };
  // A stop on the script's side, which waits for the log to be whole,
  // holds nothing the log's writer need wait for.
  StopsAwaitRelease logWhole([separateScript] { takeBackOutput(*separateScript); },
                             [&aloneInTurn] { aloneInTurn.scriptDone(); });
  WorkerThreads logWriter(1, [&] {
    logWhole.claim();
    // Out of memory where its pieces are not handed back, the log's writer
    // stops the run as the run's own thread would, rather than unwind past
    // the formatters it waits for.
    const AllocationFailureStops stopping;
    written.log = writeLog(logShare);
    aloneInTurn.logDone();
    logWhole.release();
  });
  if (logWriter.size() == 0) {
    logWhole.release();
    return oneAfterTheOther();
  }
  written.script = writeScript(scriptShare);
  aloneInTurn.scriptDone();
  logWriter.join();
  return written;
}

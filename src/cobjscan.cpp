// cobjscan: lists the cached database objects named in a trace and writes
// an extraction script for them.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "allocation_failure.h"
#include "both_outputs.h"
#include "cache_objects.h"
#include "extract_script.h"
#include "fatal.h"
#include "files.h"
#include "messages.h"
#include "object_log.h"
#include "options.h"
#include "output_guard.h"
#include "password_file.h"
#include "platform_file.h"
#include "platform_memory.h"
#include "platform_process.h"
#include "progress_line.h"
#include "run_summary.h"
#include "thread_count.h"
#include "trace_read.h"
#include "worker_threads.h"

namespace {

// The version, for `strings` and a packager's tools to find in the binary;
// on Windows the version resource says it too.
[[gnu::used]] constexpr char kVersion[] = "cobjscan version " COBJSCAN_VERSION;

// The threads the environment asks for, or the usable cores; none after
// its message for a setting that is no thread count.
std::optional<unsigned> threadCount() {
  const std::optional<std::string> setting = environmentVariable(kThreadsVariable);
  const std::optional<std::string_view> value = setting ? std::optional<std::string_view>(*setting) : std::nullopt;
  const std::optional<unsigned> threads = threadCountFor(value, usableCores());
  if (!threads) {
    printMessage("Invalid " + std::string(kThreadsVariable) + " value (" + std::string(*value) +
                 "): expected a whole number from 1 to " + std::to_string(kMostThreads) + ".\n");
  }
  return threads;
}

// Leaves the records to the system, which takes a process's memory back at
// once as it ends: unmapping and freeing them first put 1.4 ms on a W2 run
// of 42 ms (AMD EPYC VM, family 25, 15 cores, medians of 31 in turn). They
// move into storage that is never destroyed, allocating nothing, so that
// a run that wrote its outputs cannot fail here; and they stay reachable,
// so that a leak checker does not count them.
void leaveToTheSystem(CacheObjectList&& objects) {
  alignas(CacheObjectList) static std::byte left[sizeof(CacheObjectList)];
  ::new (static_cast<void*>(left)) CacheObjectList(std::move(objects));
}

// A progress line while the trace is read, and the summary after the run:
// on a terminal, unless COBJSCAN_PROGRESS turns them off.
bool progressWanted() {
  const std::optional<std::string> setting = environmentVariable(kProgressVariable);
  return !(setting && turnsProgressOff(*setting)) && standardErrorIsTerminal();
}

// The summary's line on standard error, for `objects` found in `bytesRead`
// bytes of `trace` since `started`; when nothing was found, the look of
// the trace's start: a regular file's, read again, or `firstRead`, the
// start of anything else as it was read.
void printSummary(const CacheObjectList& objects, std::uint64_t bytesRead, std::FILE& trace, std::string_view firstRead,
                  std::chrono::steady_clock::time_point started) {
  RunSummary summary{.objects = objects.size(), .dataSources = dataSourceCount(objects), .bytesRead = bytesRead};
  if (summary.objects == 0) summary.look = traceLook(regularFileStamp(trace) ? traceStart(trace) : firstRead);
  summary.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  const std::string line = summaryText(summary) + "\n";
  writeStandardError(line.data(), line.size());
}

int run(const std::vector<std::string>& arguments) {
  const auto started = std::chrono::steady_clock::now();
  installAllocationStop();
  prepareHeap();
  prepareStandardStreams();

  // Standard output, before anything is printed there: never the trace
  // (the last argument) or the password file.
  const std::optional<std::string> passwordFile = environmentVariable(kPasswordFileVariable);
  if (!checkStandardOutput({arguments.size() > 1 ? arguments.back() : std::string(), passwordFile})) return 1;

  // The environment's settings, before any file is opened or created.
  const std::optional<unsigned> threads = threadCount();
  if (!threads) return 1;

  // Defaults, then the password file's rules, then the command line, which
  // opens every file of the run; its rules come after the file's.
  RunOptions options;
  if (passwordFile) {
    options.passwordFile = NamedFile{*passwordFile, {}};
    std::optional<std::vector<PasswordRule>> rules = readPasswordFile(*passwordFile, options.passwordFile->file);
    if (!rules) return 1;
    options.passwordRules = std::move(*rules);
  }
  const std::vector<std::string_view> args(arguments.begin(), arguments.end());
  if (!parseCommandLine(args, options)) return 1;

  // The whole trace, before anything is written, while the old outputs are
  // emptied on a thread of their own; on a terminal, with a progress line
  // that is gone before anything else is printed, and the bytes read
  // counted for the summary as it is drawn.
  const bool onTerminal = progressWanted();
  EmptiedOutputs emptied;
  TraceReadResult trace;
  std::atomic<std::uint64_t> bytesRead = 0;
  std::string firstRead;  // the trace's start, as the summary of a pipe cannot read it again
  {
    const WorkerThreads emptier(1, [&emptied, &options] { emptied = emptyOutputs(options.outputs); });
    if (emptier.size() == 0) emptied = emptyOutputs(options.outputs);
    const std::optional<FileStamp>& opened = options.inputOpenedAs;
    ProgressLine progress(onTerminal, opened ? std::optional<std::uint64_t>(opened->size) : std::nullopt);
    std::function<void(std::uint64_t, std::size_t)> draw = progress.reporter();
    std::function<void(std::uint64_t, std::size_t)> onProgress;
    if (draw) {
      onProgress = [&bytesRead, &draw](std::uint64_t done, std::size_t objects) {
        bytesRead = done;
        draw(done, objects);
      };
    }
    std::function<void(std::string_view)> onFirstBytes;
    if (onTerminal) {
      firstRead.reserve(kTraceLookBytes);  // no allocation as the read goes
      onFirstBytes = [&firstRead](std::string_view first) { firstRead = first.substr(0, kTraceLookBytes); };
    }
    trace = readCacheObjects(*options.inputStream, ReadSettings{.threads = *threads,
                                                                .onProgress = std::move(onProgress),
                                                                .onFirstBytes = std::move(onFirstBytes),
                                                                .blocksRead = progress.blocksRead(),
                                                                .openedAs = opened});
    // A regular file is read at least to the size it had as opened.
    if (opened) bytesRead = std::max(bytesRead.load(), opened->size);
  }
  if (trace.malformedLine) {
    failAssertion(trace.malformedLine->file, trace.malformedLine->line);
  }
  if (trace.readFailed) {
    printMessage("Cannot read input file (" + options.inputPath + ")\n");
    return 1;
  }

  // The object log and the extraction script, at once when both are asked
  // for; an output that could not be emptied is not written over. Their
  // messages come after both, the log's first.
  const RunOutputs& outputs = options.outputs;
  OutputWriter writeLog;
  if (outputs.logStream != nullptr && emptied.log) {
    writeLog = [&](const OutputSettings& output) { return writeObjectLog(*outputs.logStream, trace.objects, output); };
  }
  OutputWriter writeScript;
  if (outputs.scriptStream != nullptr && emptied.script) {
    writeScript = [&](const OutputSettings& output) {
      const ScriptSettings settings{options.passwordRules, options.rowCount, options.randomize, *options.baseName};
      return writeExtractScript(*outputs.scriptStream, trace.objects, settings, output);
    };
  }
  // The script goes beside the log only into a regular file the run opened,
  // which a stop can empty: never a standard stream's, which may hold
  // messages ("Creating script file") and is never emptied.
  const bool beside = writeLog && writeScript && outputs.scriptFile &&
                      areSeparateOutputs(*outputs.logStream, *outputs.scriptStream) &&
                      regularFileStamp(*outputs.scriptFile).has_value();
  const OutputsWritten written =
      writeBothOutputs(writeLog, writeScript, *threads, beside ? outputs.scriptStream : nullptr);
  // Closed as they are checked: a failed close is a failed write.
  const bool logClosed = closeFile(options.outputs.logFile);
  const bool scriptClosed = closeFile(options.outputs.scriptFile);
  int status = 0;
  if (outputs.logStream != nullptr && !(emptied.log && written.log && logClosed)) {
    if (outputs.logPath) printMessage("Cannot write output file (" + *outputs.logPath + ").\n");
    status = 1;
  }
  if (outputs.scriptStream != nullptr && !(emptied.script && written.script && scriptClosed)) {
    printMessage("Cannot write script file (" + outputs.scriptPath + ").\n");
    status = 1;
  }

  // On a terminal, what the run found.
  if (onTerminal && status == 0 && standardErrorInForeground())
    printSummary(trace.objects, bytesRead, *options.inputStream, firstRead, started);

  leaveToTheSystem(std::move(trace.objects));
  // Streams are released on return.
  return status;
}

}  // namespace

#ifdef _WIN32
// Windows passes the command line in UTF-16: every name arrives whole,
// whatever the ANSI code page, and the run takes it as UTF-8.
int wmain(int argc, wchar_t** argv) { return run(utf8Arguments(argc, argv)); }
#else
int main(int argc, char** argv) { return run({argv, argv + argc}); }
#endif

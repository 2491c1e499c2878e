// cobjscan: lists the cached database objects named in a trace and writes
// an extraction script for them.
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "extract_script.h"
#include "fatal.h"
#include "object_log.h"
#include "options.h"
#include "trace_reader.h"

namespace {

void print(const std::string& text) { std::fputs(text.c_str(), stdout); }

}  // namespace

int main(int argc, char** argv) {
  installAllocationStop();

  // Defaults, then the command line, which opens every file of the run.
  RunOptions options;
  const std::vector<std::string_view> args(argv, argv + argc);
  if (!parseCommandLine(args, options)) return 1;

  // The whole trace, before anything is written.
  const TraceReadResult trace = readCacheObjects(*options.inputStream);
  if (trace.malformedLine) {
    failAssertion(trace.malformedLine->file, trace.malformedLine->line);
  }
  if (trace.readFailed) {
    print("Cannot read input file (" + options.inputPath + ")\n");
    return 1;
  }

  int status = 0;
  // The object log, flushed after its last line.
  if (options.logStream != nullptr && !writeObjectLog(*options.logStream, trace.objects)) {
    if (options.logFile) print("Cannot write output file (" + options.logPath + ").\n");
    status = 1;
  }

  // The extraction script, after the log.
  if (options.scriptStream) {
    const ScriptSettings settings{options.passwordRules, options.rowCount, options.randomize, *options.baseName};
    if (!writeExtractScript(*options.scriptStream, trace.objects, settings)) {
      print("Cannot write script file (" + options.scriptPath + ").\n");
      status = 1;
    }
  }

  // Streams and records are released on return.
  return status;
}

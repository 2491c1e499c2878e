// Command-line parsing. The last argument is always the trace; an option
// word matches only as a whole argument, case included.
#include "options.h"

#include <algorithm>
#include <limits>
#include <string>

#include "messages.h"
#include "platform_process.h"

namespace {

// Printed through "%s", so its own "%s" stays as it is.
constexpr std::string_view kUsage =
    "Usage: %s [-l [logfile]] [ -s [scriptfile]] [-p [filter:]password ...]\n"
    "          [-r rowcount] [ -g ] infile\n"
    "   -l logfile - file where list of objects will be logged. Stdout if no file\n"
    "      specified.\n"
    "   -s scriptfile - name for a generated rowprobe script to extract data from\n"
    "      objects referenced in infile. Default value is <basename infile>.dump.xml.\n"
    "   -p [filter:]password - the password to be used when logging into the data\n"
    "      source. Filter is used to associate a password with the connection string\n"
    "      of a data source.\n"
    "   -c rowcount is the number of rows to retrieve ( default is '1000' )\n"
    "   -r generates random data for the recreated tables.\n";

constexpr std::string_view kDefaultScriptSuffix = ".dump.xml";

bool failInvalidArgument(std::string_view argument) {
  printMessage("Invalid command line argument " + std::string(argument) + ".\n" + std::string(kUsage) + "\n");
  return false;
}

bool failWith(std::string_view before, std::string_view name, std::string_view after) {
  printMessage(std::string(before) + std::string(name) + std::string(after));
  return false;
}

bool isDigit(char byte) { return byte >= '0' && byte <= '9'; }

// The leading decimal digits of `value`; a value beyond the 32-bit range
// saturates.
std::int32_t parseRowCount(std::string_view value) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int32_t>::max();
  std::int64_t count = 0;
  for (std::size_t at = 0; at < value.size() && isDigit(value[at]); ++at) {
    count = std::min(kMax, count * 10 + (value[at] - '0'));
  }
  return static_cast<std::int32_t>(count);
}

std::string cutAtLastPeriod(std::string_view path) {
  return std::string(path.substr(0, path.rfind('.')));
}

// Keeps the log file a "-l" before opened aside, as a later one takes its
// place: it is emptied with the outputs, once the run is sure to go on.
void dropLog(RunOptions& options) {
  if (options.logFile) options.replacedLogs.push_back({*options.logPath, std::move(options.logFile)});
}

// Refuses the `kind` ("output" or "script") file `name`, which is the trace.
bool refuseTheInput(std::string_view kind, std::string_view name) {
  return failWith("Cannot open " + std::string(kind) + " file (", name, ") for writing: it is the input file.\n");
}

// Takes the log path of "-l NAME"; false after its message when the log
// would overwrite the trace or cannot be opened. An existing file is
// compared with the trace before it is emptied; a file this run creates is
// compared once it is there, as no spelling of a path tells whether a file
// not yet there would be the trace (links, case, prefixes), and removed
// when it is: the trace would otherwise be read as empty.
bool openLog(const std::string& name, const std::string& input, RunOptions& options) {
  dropLog(options);
  if (isSameFile(name, input)) return refuseTheInput("output", name);
  options.logPath = name;
  if (isStandardOutputFile(name)) {
    options.logStream = stdout;
    return true;
  }
  // Standard error closed at start takes no log, as standard output does not.
  if (FileHandle closed(openClosedStandardError(name)); closed) {
    options.logFile = std::move(closed);
    options.logStream = options.logFile.get();
    return true;
  }
  OutputFile log = openForWriting(name, FileAccess::usual, Emptying::deferred);
  if (!log.stream) return failWith("Cannot open output file (", name, ") for writing.\n");
  if (log.created && isOpenFile(*log.stream, input)) {
    removeCreatedFile(name, log);
    return refuseTheInput("output", name);
  }
  options.logFile = std::move(log.stream);
  options.logStream = options.logFile.get();
  return true;
}

// Refuses a script path that would overwrite the trace or the log. Checked
// before the trace is opened, so that a FIFO named twice is not waited on.
bool checkScriptPath(const std::string& path, const std::string& input, const RunOptions& options) {
  if (isSameFile(path, input)) return refuseTheInput("script", path);
  const bool isLog = options.logStream == stdout ? isStandardOutputFile(path)
                                                 : options.logPath && isSameFile(path, *options.logPath);
  // Both on the null device lose nothing.
  const bool bothDropped = options.logPath && isNullDevice(*options.logPath) && isNullDevice(path);
  if (isLog && !bothDropped) {
    return failWith("Cannot open script file (", path, ") for writing: it is the log file.\n");
  }
  return true;
}

bool openScript(RunOptions& options) {
  const std::string& path = options.scriptPath;
  if (isStandardOutputFile(path)) {
    options.scriptStream = stdout;
  } else {
    // The script holds passwords in plain text.
    options.scriptFile = openForWriting(path, FileAccess::ownerOnly, Emptying::deferred).stream;
    if (!options.scriptFile) return failWith("Cannot open script file (", path, ") for writing.\n");
    options.scriptStream = options.scriptFile.get();
  }
  return true;
}

// Refuses an output file that is the trace, compared as opened: a path
// checked before it was opened may have been swapped for the trace since.
bool checkOpenedOutputs(const RunOptions& options) {
  std::FILE& trace = *options.inputStream;
  const auto isTrace = [&trace](const FileHandle& output) { return output && isSameOpenFile(*output, trace); };
  for (const NamedFile& replaced : options.replacedLogs) {
    if (isTrace(replaced.file)) return refuseTheInput("output", replaced.path);
  }
  if (isTrace(options.logFile)) return refuseTheInput("output", *options.logPath);
  if (isTrace(options.scriptFile)) return refuseTheInput("script", options.scriptPath);
  return true;
}

}  // namespace

bool parseCommandLine(std::span<const std::string_view> args, RunOptions& options) {
  const std::size_t count = args.size();
  const std::string input = count > 1 ? std::string(args[count - 1]) : std::string();
  bool scriptWanted = false;
  std::optional<std::string> scriptPathGiven;

  std::size_t at = 1;
  for (; at + 1 < count; ++at) {
    const std::string_view word = args[at];
    // An optional value is the next argument unless it is the trace or
    // looks like an option.
    const bool valueFollows = at + 2 < count && !args[at + 1].starts_with('-');
    if (word == "-l") {
      if (valueFollows) {
        if (!openLog(std::string(args[++at]), input, options)) return false;
      } else {
        dropLog(options);
        options.logPath.reset();
        options.logStream = stdout;
      }
    } else if (word == "-s") {
      scriptWanted = true;
      if (valueFollows) {
        scriptPathGiven = std::string(args[++at]);
      } else {
        scriptPathGiven.reset();
      }
    } else if (word == "-p") {
      const std::string_view value = args[++at];
      if (value.starts_with('-')) return failInvalidArgument(value);
      options.passwordRules.push_back(parsePasswordRule(value));
    } else if (word == "-c") {
      const std::string_view value = args[++at];
      if (value.empty() || !isDigit(value.front())) return failInvalidArgument(value);
      options.rowCount = parseRowCount(value);
    } else if (word == "-r") {
      options.randomize = true;
    } else {
      return failInvalidArgument(word);
    }
  }
  if (count == 0 || at != count - 1) {
    printMessage("Not enough command line parameters\n" + std::string(kUsage));
    return false;
  }

  if (scriptWanted) {
    options.baseName = cutAtLastPeriod(input);
    options.scriptPath = scriptPathGiven.value_or(*options.baseName + std::string(kDefaultScriptSuffix));
    if (!checkScriptPath(options.scriptPath, input, options)) return false;
  }

  options.inputPath = input;
  options.inputStream = openForReading(input);
  if (!options.inputStream) return failWith("Cannot open input file (", input, ") for reading\n");

  if (scriptWanted && !openScript(options)) return false;
  if (!checkOpenedOutputs(options)) return false;
  if (scriptWanted) printMessage("Creating script file (" + options.scriptPath + ") for writing.\n");
  return true;
}

EmptiedOutputs emptyOutputs(const RunOptions& options) {
  // A replaced log is never written: one that cannot be emptied fails nothing.
  for (const NamedFile& replaced : options.replacedLogs) emptyOutput(*replaced.file);
  return {.log = !options.logFile || emptyOutput(*options.logFile),
          .script = !options.scriptFile || emptyOutput(*options.scriptFile)};
}

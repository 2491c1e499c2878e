// Command-line parsing. The last argument is always the trace; an option
// word matches only as a whole argument, case included. The outputs are
// opened through the output guard, in the order of the words.
#include "options.h"

#include <algorithm>
#include <limits>
#include <string>

#include "file_samples.h"
#include "messages.h"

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

// Returns false in every case, so that a caller can report and fail in one statement.
bool failInvalidArgument(std::string_view argument) {
  printMessage("Invalid command line argument " + std::string(argument) + ".\n" + std::string(kUsage) + "\n");
  return false;
}

bool isDigit(char byte) { return byte >= '0' && byte <= '9'; }

// The leading decimal digits of `value`; a value beyond the 32-bit range
// saturates.
std::int32_t parseRowCount(std::string_view value) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int32_t>::max();
  std::int64_t count = 0;
  for (std::size_t at = 0; at < value.size() && isDigit(value[at]); ++at) {
    // Clamping at each digit keeps the next product within 64 bits, however many digits follow:
    // "2147483648" gives 2147483647, and "12x" stops at 12.
    count = std::min(kMax, count * 10 + (value[at] - '0'));
  }
  return static_cast<std::int32_t>(count);
}

std::string cutAtLastPeriod(std::string_view path) { return std::string(path.substr(0, path.rfind('.'))); }

}  // namespace

bool parseCommandLine(std::span<const std::string_view> args, RunOptions& options) {
  const std::size_t count = args.size();
  const std::string input = count > 1 ? std::string(args[count - 1]) : std::string();
  const RunInputs inputs{input, options.passwordFile ? std::optional(options.passwordFile->path) : std::nullopt};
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
        if (!openLog(std::string(args[++at]), inputs, options.outputs)) return false;
      } else {
        logToStandardOutput(options.outputs);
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
    options.outputs.scriptPath = scriptPathGiven.value_or(*options.baseName + std::string(kDefaultScriptSuffix));
    if (!checkScriptPath(options.outputs.scriptPath, inputs, options.outputs)) return false;
  }

  options.inputPath = input;
  options.inputStream = openForReading(input);
  if (!options.inputStream) {
    printMessage("Cannot open input file (" + input + ") for reading\n");
    return false;
  }
  options.inputOpenedAs = sampledFileStamp(*options.inputStream);

  if (scriptWanted && !openScript(options.outputs)) return false;
  std::FILE* const passwordFile = options.passwordFile ? options.passwordFile->file.get() : nullptr;
  if (!checkOpenedOutputs(options.outputs, inputs, *options.inputStream, passwordFile)) return false;
  if (!makeScriptPrivate(options.outputs)) return false;
  if (scriptWanted) printMessage("Creating script file (" + options.outputs.scriptPath + ") for writing.\n");
  return true;
}

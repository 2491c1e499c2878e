// The command line: what a run is asked to do, and its parsing.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "files.h"
#include "password_rules.h"

// A file the run opened, with the name it was given by.
struct NamedFile {
  std::string path;
  FileHandle file;
};

// What the command line settles; the defaults are those of a run without
// options. A log or script path that names the file standard output
// writes to is written through standard output, never through a second
// stream on that file, so that messages and output keep their order. The
// log and script files, and the log files a later "-l" replaced, keep what
// an earlier run left in them until emptyOutputs.
struct RunOptions {
  FileHandle inputStream;          // the trace, opened in binary mode
  std::string inputPath;           // as given on the command line
  std::FILE* logStream = nullptr;  // none, stdout, or logFile
  FileHandle logFile;              // the "-l" file, when one is named and is not standard output's
  std::optional<std::string> logPath;  // the "-l" name, when one is given
  std::vector<NamedFile> replacedLogs; // the files of "-l" options a later one replaced: emptied, never written
  std::FILE* scriptStream = nullptr;   // none, stdout, or scriptFile; set when "-s" is given
  FileHandle scriptFile;               // the script, unless it goes through standard output
  std::string scriptPath;
  std::vector<PasswordRule> passwordRules;  // in the order given
  std::int32_t rowCount = 1000;
  bool randomize = false;
  std::optional<std::string> baseName;  // input path cut at its last period; with "-s" only
};

// Fills `options` from `args` (args[0] is the program's name), opening the
// streams and announcing the script. Once all are open, every output file
// opened is compared with the opened trace, so that a path swapped for
// the trace after its check is still refused. On failure the message is
// printed on standard output and false returned: a file there keeps its
// bytes, a file created stays, empty.
bool parseCommandLine(std::span<const std::string_view> args, RunOptions& options);

// Which outputs were emptied: false for a file that could not be.
struct EmptiedOutputs {
  bool log = true;
  bool script = true;
};

// Empties the log and script files that parseCommandLine opened, and the
// logs it replaced. A run does it while the trace is read: emptying a
// file of the last run waits on the write-back of its pages.
EmptiedOutputs emptyOutputs(const RunOptions& options);

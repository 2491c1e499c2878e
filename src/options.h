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

// One "-p" value: "filter:password" or a password alone.
struct PasswordRule {
  std::optional<std::string> filter;  // none: the rule is for every data source
  std::int32_t rank = 0;              // the filter's length in bytes; 0 without one
  std::string password;               // after the first colon, or the whole value
};

// What the command line settles; the defaults are those of a run without
// options.
struct RunOptions {
  FileHandle inputStream;          // the trace, opened in binary mode
  std::string inputPath;           // as given on the command line
  std::FILE* logStream = nullptr;  // none, stdout, or logFile
  FileHandle logFile;              // the "-l" file, when one is named
  std::string logPath;             // the name of logFile
  FileHandle scriptStream;         // the "-s" script, when asked for
  std::string scriptPath;
  std::vector<PasswordRule> passwordRules;  // the last "-p" first
  std::int32_t rowCount = 1000;
  bool randomize = false;
  std::optional<std::string> baseName;  // input path cut at its last period; with "-s" only
};

// Fills `options` from `args` (args[0] is the program's name), opening the
// streams and announcing the script. On failure the message is printed on
// standard output and false returned; streams opened so far stay open.
bool parseCommandLine(std::span<const std::string_view> args, RunOptions& options);

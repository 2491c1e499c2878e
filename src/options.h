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
#include "output_guard.h"
#include "password_rules.h"
#include "platform_file.h"

// What the command line settles; the defaults are those of a run without
// options.
struct RunOptions {
  FileHandle inputStream;                   // the trace, opened in binary mode
  std::string inputPath;                    // as given on the command line
  std::optional<FileStamp> inputOpenedAs;   // the trace as opened, a regular file's, with samples of its bytes
  RunOutputs outputs;                       // the log and the script, opened by the output guard
  std::optional<NamedFile> passwordFile;    // the password file read, kept open so that no output is it
  std::vector<PasswordRule> passwordRules;  // in the order given
  std::int32_t rowCount = 1000;
  bool randomize = false;
  std::optional<std::string> baseName;  // input path cut at its last period; with "-s" only
};

// Fills `options` from `args` (args[0] is the program's name), opening the
// streams and announcing the script; the password file, when one is named,
// is already read into options.passwordFile. Once all are open, every
// output file opened is compared with the opened trace and password file
// (checkOpenedOutputs). On failure the message is printed on standard
// output (checkOpenedOutputs says where it is not) and false returned: a
// file there keeps its bytes, a file created stays, empty.
bool parseCommandLine(std::span<const std::string_view> args, RunOptions& options);

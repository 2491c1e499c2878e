// Password rules from a file, so that no password need stand on the
// command line, where every user of the machine can read it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "files.h"
#include "password_rules.h"

// The environment variable that names the password file.
inline constexpr std::string_view kPasswordFileVariable = "COBJSCAN_PASSWORD_FILE";

// The rules of the file at `path`, one a line, each read as a "-p" value
// is, in the order they stand: a line's end (LF or CR LF) is not part of
// it, an empty line and a line that begins with "#" (a comment) are
// skipped, a zero byte ends the value where it stands,
// a UTF-8 byte-order mark at the start is skipped. None after its message
// when the file cannot be opened or read, is neither a regular file nor a
// pipe, holds more than 1 MiB, or (on POSIX) is a regular file or a named
// FIFO that another user may read or write. Opening a FIFO waits for its
// writer. The file read is left open in `file`, so that the output guard
// can tell an output that is it, whatever its path.
std::optional<std::vector<PasswordRule>> readPasswordFile(const std::string& path, FileHandle& file);

// Reading a password file: "filter:password" or a password alone on each
// line, as "-p" takes them.
#include "password_file.h"

#include <cstdio>

#include "files.h"
#include "messages.h"
#include "platform_file.h"

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
// A password file is a few lines: a larger one is a mistake, and a device
// that never ends would fill the memory.
constexpr std::size_t kMostPasswordFileBytes = std::size_t{1} << 20;

// Everything `file` holds from its position, and a byte more once that is
// past `most`; none after a read error.
std::optional<std::string> contentsOf(std::FILE& file, std::size_t most) {
  std::string contents;
  char block[4096];
  for (std::size_t got; contents.size() <= most && (got = std::fread(block, 1, sizeof block, &file)) != 0;) {
    contents.append(block, got);
  }
  if (std::ferror(&file)) return std::nullopt;
  return contents;
}

std::vector<PasswordRule> rulesOf(std::string_view contents) {
  if (contents.starts_with(kByteOrderMark)) contents.remove_prefix(kByteOrderMark.size());
  std::vector<PasswordRule> rules;
  while (!contents.empty()) {
    const std::size_t end = contents.find('\n');
    std::string_view line = contents.substr(0, end);
    contents.remove_prefix(end == std::string_view::npos ? contents.size() : end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    // An empty line is no rule, and one that begins with "#" a comment.
    if (line.empty() || line.front() == '#') continue;
    // As on a command line, a value ends at its first zero byte.
    rules.push_back(parsePasswordRule(line.substr(0, line.find('\0'))));
  }
  return rules;
}

}  // namespace

std::optional<std::vector<PasswordRule>> readPasswordFile(const std::string& path, FileHandle& file) {
  file = openForReading(path);
  const auto cannotRead = [&path] {
    printMessage("Cannot open password file (" + path + ") for reading\n");
    return std::nullopt;
  };
  // A device is no file of rules: one may never end, a console would wait.
  if (!file || !isFileOrPipe(*file)) return cannotRead();
  // A file open to others is refused before any of its secrets is read.
  switch (othersAccessTo(*file)) {
    case OthersAccess::none: break;
    case OthersAccess::owner:
      printMessage("Password file (" + path + ") belongs to another user.\n");
      return std::nullopt;
    case OthersAccess::mode:
      printMessage("Password file (" + path + ") may be read or written by others: its mode should be 0600 or less.\n");
      return std::nullopt;
  }
  const std::optional<std::string> contents = contentsOf(*file, kMostPasswordFileBytes);
  if (!contents) return cannotRead();
  if (contents->size() > kMostPasswordFileBytes) {
    printMessage("Password file (" + path + ") is larger than 1 MiB.\n");
    return std::nullopt;
  }
  return rulesOf(*contents);
}

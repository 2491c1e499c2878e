// Fatal stops: they print their message on standard output and exit
// normally, so every stream already written to is flushed to disk.
#include "fatal.h"

#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>

namespace {

std::string_view bareFileName(std::string_view path) {
  const auto slash = path.find_last_of("/\\");
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace

void failAllocation() {
  std::fputs("allocation error.", stdout);
  std::exit(3);
}

void failAssertion(std::string_view file, unsigned line) {
  const std::string_view name = bareFileName(file);
  std::fprintf(stdout, "assertion failure %.*s:%u.", static_cast<int>(name.size()),
               name.data(), line);
  std::exit(4);
}

void installAllocationStop() { std::set_new_handler(failAllocation); }

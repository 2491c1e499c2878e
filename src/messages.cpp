// Messages on standard output, and on standard error where standard output
// cannot take them.
#include "messages.h"

#include <cstdio>

void printMessage(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

void printErrorMessage(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

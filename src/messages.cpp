// Messages on standard output.
#include "messages.h"

#include <cstdio>

void printMessage(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

// The run's messages, all on standard output.
#pragma once

#include <string_view>

// Prints `text` on standard output and flushes it at once, so that the
// message comes before anything the run writes to the same file afterwards.
void printMessage(std::string_view text);

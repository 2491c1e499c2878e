// The run's messages, on standard output but where that would spoil a file.
#pragma once

#include <string_view>

// Prints `text` on standard output and flushes it at once, so that the
// message comes before anything the run writes to the same file afterwards.
void printMessage(std::string_view text);

// Prints `text` on standard error and flushes it at once: only for a
// message that standard output cannot take without damage to a file.
void printErrorMessage(std::string_view text);

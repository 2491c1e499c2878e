// The one platform-specific piece of file handling, with a POSIX and a
// Windows side.
#pragma once

#include <cstdio>
#include <string>

// Creates or empties `path` and opens it for writing in text mode; with
// `ownerOnly`, a file created where permissions exist allows its owner alone.
// Returns null when it cannot be opened.
std::FILE* createTextFile(const std::string& path, bool ownerOnly);

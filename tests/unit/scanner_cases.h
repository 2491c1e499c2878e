// The scanner's table of traces and the texts they hold, shared by the
// tests of the scanner and of the chunks it reads.
#pragma once

#include <string>
#include <vector>

struct ScannerCase {
  const char* what;
  std::string trace;
  std::vector<std::string> texts;
};

// Traces with every kind of line edge the scanner meets, and their texts.
std::vector<ScannerCase> scannerCases();

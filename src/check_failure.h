// The record of a check that did not hold, which work code returns to its
// caller in place of a result.
#pragma once

// A check that did not hold, with the place of the check; the driver turns
// it into failAssertion (fatal.h).
struct CheckFailure {
  const char* file;  // as the compiler names the source file
  unsigned line;
};

// The CheckFailure of the check written at this place.
#define CHECK_FAILURE_HERE() (CheckFailure{__FILE__, static_cast<unsigned>(__LINE__)})

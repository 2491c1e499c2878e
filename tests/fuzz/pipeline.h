// The whole run in one process, for the fuzzer and its regression cases:
// options from the first bytes, the rest as the trace.
#pragma once

#include <cstdint>
#include <span>
#include <string>

// Reads `input` as a trace at two block sizes, and on several threads in
// small chunks, lists its objects, and
// writes the object log and the script. Returns the first broken
// invariant, or empty when all held. A malformed cache-object line is an
// expected outcome, not a broken invariant. Linux only: it works on
// in-memory streams and files.
std::string runPipeline(std::span<const std::uint8_t> input);

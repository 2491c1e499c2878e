// Writing the run's two outputs, the object log and the extraction script,
// at the same time when both are asked for, each still in order.
#pragma once

#include <cstdio>
#include <functional>

#include "record_output.h"

// Writes one output with the settings given; false when a write failed.
using OutputWriter = std::function<bool(const OutputSettings&)>;

struct OutputsWritten {
  bool log = true;     // false: a write of the log failed
  bool script = true;  // false: a write of the script failed
};

// Runs `writeLog` and `writeScript` (an empty one is not asked for) with
// `threads` threads and the pieces of `pieces`. When both are asked for on
// two threads or more, and `separateScript`, the script's stream, is given
// (a regular file where the log's bytes cannot mix with it, see
// areSeparateOutputs), the log is written on a thread of its own, beside
// the script on this one, each with half the formatting threads and half
// the pieces held, so that the two share one budget: the pieces held of
// `pieces` at its bytes a piece (kOutputBudget); once memory runs short,
// the two finish alone one after the other, the log first. Else they are
// written one after the other, the log first, each with them all. Each output is a
// prefix of its whole at every moment, and a fatal stop leaves only what
// writing the log and then the script could: one on the script's side
// waits until the log is written (StopsAwaitRelease), one on the log's
// side first stops the script's writes and empties the script
// (takeBackOutput).
OutputsWritten writeBothOutputs(const OutputWriter& writeLog, const OutputWriter& writeScript, unsigned threads,
                                std::FILE* separateScript, const OutputSettings& pieces = {});

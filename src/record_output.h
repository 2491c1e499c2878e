// Writing an output of one text per record: in one pass, or formatted a
// piece at a time on several threads and written in order.
#pragma once

#include <cstddef>
#include <cstdio>
#include <functional>
#include <string_view>

#include "output_buffer.h"

// Records a piece holds when an output is formatted on several threads: on
// W2 a piece is about 350 KB of log or 900 KB of script, so the stream
// still gets large writes.
inline constexpr std::size_t kPieceRecords = 4096;

struct OutputSettings {
  unsigned threads = 1;                      // threads that format; 1: one pass
  std::size_t writeSize = kOutputWriteSize;  // as for OutputBuffer, in one pass
};

// Appends the text of records [begin, end) to `out`, calling lineDone after
// each; `begin` may be any record, so it must look no further back than
// record begin - 1.
using FormatRecords = std::function<void(std::size_t begin, std::size_t end, OutputBuffer& out)>;

// Writes `head`, the text of records [0, count) and `tail` to `out`, then
// flushes it; returns false when a write or the flush failed. The bytes are
// those of one pass, whatever the thread count. A fatal stop while
// formatting leaves the output cut short after the pieces written.
bool writeRecords(std::FILE& out, std::string_view head, std::size_t count, std::string_view tail,
                  const FormatRecords& format, const OutputSettings& settings);

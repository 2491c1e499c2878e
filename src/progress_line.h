// The progress line a person watching a long read sees on a terminal: one
// line on standard error, redrawn a few times a second, and erased before
// the run prints anything else, so that the terminal afterwards shows what
// it would without it. It is no message: standard error that is not a
// terminal never gets a byte of it.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "mutex.h"
#include "thread_annotations.h"
#include "worker_threads.h"

// The environment variable that turns the line (and the summary) off.
inline constexpr std::string_view kProgressVariable = "COBJSCAN_PROGRESS";

// True for a value of kProgressVariable that turns the line off: "0", "no",
// "off" or "false", in any case. Any other value leaves it on.
bool turnsProgressOff(std::string_view setting);

// `bytes` in the largest binary unit it fills, one decimal above bytes:
// "512 B", "3.2 KiB", "1.2 GiB".
std::string sizeText(std::uint64_t bytes);

// `seconds` rounded to whole ones: "6 s", "5 min 0 s", "1 h 8 min".
std::string durationText(double seconds);

// The line's text for `done` bytes read of `total` (none when the size is
// unknown, as for a pipe) after `seconds`, `objects` found in them: bytes,
// share, objects, rate and time left, cut to `columns` - 3 bytes so that
// it never wraps, nor does its erasure after the two columns of a
// terminal's "^C".
std::string progressText(std::uint64_t done, std::optional<std::uint64_t> total, std::size_t objects, double seconds,
                         unsigned columns);

// The line while one lives, drawn once the read has lasted a second and
// redrawn on a thread of its own a few times a second, bytes coming or
// not, so that a stalled input shows its rate falling; none when not
// `enabled`. One at a time in the process: a fatal stop or an interrupt
// erases it, allocating nothing.
class ProgressLine {
 public:
  ProgressLine(bool enabled, std::optional<std::uint64_t> total);
  ~ProgressLine();
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  // What the reading calls with the bytes read in file order so far and
  // the objects found in them, from one thread at a time; empty when the
  // line is not enabled. It only stores them: it neither locks, allocates
  // nor throws.
  std::function<void(std::uint64_t done, std::size_t objects)> reporter();
  // Where threads that read in chunks add the bytes of each block they
  // read, ahead of the chunks added in order; null when not enabled.
  std::atomic<std::uint64_t>* blocksRead();

  // Stops the redrawing and erases the line, for good.
  void finish();

 private:
  void drawUntilFinished() EXCLUDES(mutex_);
  void draw();

  const bool enabled_;
  const std::optional<std::uint64_t> total_;
  const std::chrono::steady_clock::time_point start_;
  std::atomic<std::uint64_t> done_ = 0;
  std::atomic<std::size_t> objects_ = 0;
  std::atomic<std::uint64_t> blocksRead_ = 0;
  Mutex mutex_;
  CondVar finishing_;
  bool finished_ GUARDED_BY(mutex_) = false;
  std::optional<WorkerThreads> drawer_;  // last: started once the rest is set
};

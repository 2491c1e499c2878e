// The progress line: its text, and drawing it so that a fatal stop or an
// interrupt on any thread can erase it at any moment without allocating.
#include "progress_line.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <iterator>
#include <new>
#include <thread>

#include "fatal.h"
#include "platform_process.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kFirstDrawAfter = std::chrono::seconds(1);
constexpr auto kRedrawEvery = std::chrono::milliseconds(250);
// The widest line drawn, whatever the terminal's width.
constexpr std::size_t kMostColumns = 200;
// The columns a terminal's echo of an interrupt character takes ("^C"),
// left free at the line's end: the erasure after it must not reach the
// last column, where a console wraps.
constexpr std::size_t kEchoColumns = 2;

// The line on the terminal now, shared with the erasers of a stop and an
// interrupt: its length (0: none; set before a draw writes it), whether a
// draw is writing it, and whether drawing has ended for good.
std::atomic<std::size_t> drawnLength = 0;
std::atomic_flag drawing;
std::atomic<bool> ended = false;

// As many spaces as the line is long and "\r", in one write, so that no
// echo of the terminal's comes between them; after a "\r" when
// `fromLineStart`. No escape sequence: a dumb terminal or an old console
// takes it too.
void writeErasure(std::size_t length, bool fromLineStart) {
  static constexpr std::array<char, kMostColumns + 1> spacesThenReturn = [] {
    std::array<char, kMostColumns + 1> bytes{};
    bytes.fill(' ');
    bytes.back() = '\r';
    return bytes;
  }();
  if (fromLineStart) writeStandardError("\r", 1);
  const std::size_t size = std::min(length, kMostColumns) + 1;
  writeStandardError(spacesThenReturn.data() + spacesThenReturn.size() - size, size);
}

// Ends drawing and erases the line; safe in a signal handler and on any
// thread but the drawing one, a draw under way finished first: its write
// to a terminal held up (a tracer, flow control) is waited for up to a
// couple of seconds, so that the erasure comes after it. From the line's
// start, or when not `fromLineStart` from where the cursor stands.
void endDrawing(bool fromLineStart) {
  ended = true;
  for (int wait = 0; drawing.test_and_set() && wait < 2000; ++wait) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  const std::size_t length = drawnLength.exchange(0);
  // A run sent to the background leaves its line to the terminal's owner.
  if (length != 0 && standardErrorInForeground()) writeErasure(length, fromLineStart);
  drawing.clear();
}

// For the run's end and a fatal stop.
void eraseForGood() { endDrawing(true); }

// For an interrupt. A draw leaves the cursor at the line's start, where the
// terminal echoes the interrupt character ("^C") as the signal is sent; the
// spaces go on from after the echo, which stays at the line's start, or
// over the whole line when there was none (a signal sent by kill(1)).
void eraseAfterInterrupt() { endDrawing(false); }

}  // namespace

bool turnsProgressOff(std::string_view setting) {
  static constexpr std::string_view offWords[] = {"0", "no", "off", "false"};
  const auto sameWord = [setting](std::string_view word) {
    return std::equal(setting.begin(), setting.end(), word.begin(), word.end(), [](char a, char b) {
      return (a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a) == b;
    });
  };
  return std::any_of(std::begin(offWords), std::end(offWords), sameWord);
}

std::string sizeText(std::uint64_t bytes) {
  static constexpr const char* units[] = {"B", "KiB", "MiB", "GiB", "TiB", "PiB"};
  double value = static_cast<double>(bytes);
  std::size_t unit = 0;
  while (value >= 1024 && unit + 1 < std::size(units)) {
    value /= 1024;
    ++unit;
  }
  char text[32];
  std::snprintf(text, sizeof text, unit == 0 ? "%.0f %s" : "%.1f %s", value, units[unit]);
  return text;
}

std::string durationText(double seconds) {
  const auto whole = static_cast<std::uint64_t>(seconds + 0.5);
  char text[48];
  if (whole < 60) {
    std::snprintf(text, sizeof text, "%llu s", static_cast<unsigned long long>(whole));
  } else if (whole < 3600) {
    std::snprintf(text, sizeof text, "%llu min %llu s", static_cast<unsigned long long>(whole / 60),
                  static_cast<unsigned long long>(whole % 60));
  } else {
    std::snprintf(text, sizeof text, "%llu h %llu min", static_cast<unsigned long long>(whole / 3600),
                  static_cast<unsigned long long>(whole % 3600 / 60));
  }
  return text;
}

std::string progressText(std::uint64_t done, std::optional<std::uint64_t> total, std::size_t objects, double seconds,
                         unsigned columns) {
  const double rate = seconds > 0 ? static_cast<double>(done) / seconds : 0;
  std::string text = "read " + sizeText(done);
  if (total) {
    const std::uint64_t percent = *total == 0 ? 100 : std::min<std::uint64_t>(100, done * 100 / *total);
    text += " of " + sizeText(*total) + " (" + std::to_string(percent) + "%)";
  }
  text += ", " + std::to_string(objects) + (objects == 1 ? " object" : " objects");
  text += ", " + sizeText(static_cast<std::uint64_t>(rate)) + "/s";
  if (total && rate > 0 && done < *total) {
    text += ", " + durationText(static_cast<double>(*total - done) / rate) + " left";
  }
  const std::size_t room = std::min<std::size_t>(kMostColumns, columns == 0 ? 80 : columns) - 1 - kEchoColumns;
  if (text.size() > room) text.resize(room);
  return text;
}

ProgressLine::ProgressLine(bool enabled, std::optional<std::uint64_t> total)
    : enabled_(enabled), total_(total), start_(Clock::now()) {
  if (!enabled_) return;
  ended = false;
  setBeforeStop(eraseForGood);
  callOnInterrupt(eraseAfterInterrupt);
  // No thread for it, no line: the run goes on without.
  drawer_.emplace(1, [this] { drawUntilFinished(); });
}

ProgressLine::~ProgressLine() { finish(); }

std::function<void(std::uint64_t, std::size_t)> ProgressLine::reporter() {
  if (!enabled_) return nullptr;
  return [this](std::uint64_t done, std::size_t objects) {
    done_.store(done, std::memory_order_relaxed);
    objects_.store(objects, std::memory_order_relaxed);
  };
}

std::atomic<std::uint64_t>* ProgressLine::blocksRead() { return enabled_ ? &blocksRead_ : nullptr; }

void ProgressLine::drawUntilFinished() {
  // The erasers of an interrupt wait for a draw under way: never on this thread.
  keepInterruptsOffThisThread();
  MutexLock lock(mutex_);
  auto wait = std::chrono::duration_cast<Clock::duration>(kFirstDrawAfter);
  while (!finishing_.waitFor(lock, wait, [this]() REQUIRES(mutex_) { return finished_; })) {
    const MutexUnlock unlocked(mutex_);
    draw();
    wait = kRedrawEvery;
  }
}

void ProgressLine::draw() {
  // The blocks read in chunks run ahead of the chunks added; a byte two
  // chunks read counts twice, so they never say more than the size.
  std::uint64_t done = done_.load(std::memory_order_relaxed);
  const std::uint64_t blocks = blocksRead_.load(std::memory_order_relaxed);
  if (total_) done = std::max(done, std::min(blocks, *total_));
  const std::chrono::duration<double> seconds = Clock::now() - start_;
  std::string text;
  try {
    text.reserve(kMostColumns + 2);  // the spaces over a longer line too
    text += '\r';
    text +=
        progressText(done, total_, objects_.load(std::memory_order_relaxed), seconds.count(), standardErrorColumns());
  } catch (const std::bad_alloc&) {
    return;  // no memory for the text skips the draw: the reading goes on
  }
  if (drawing.test_and_set()) return;
  if (!ended && standardErrorInForeground()) {
    // Spaces over what a longer line before left, and the cursor back at
    // the line's start, for the echo of an interrupt. The erasers know the
    // length before the first byte is drawn: an interrupt as the write
    // returns erases the whole line.
    const std::size_t drawn = std::max(text.size() - 1, drawnLength.load());
    text.resize(drawn + 1, ' ');
    text += '\r';
    drawnLength = drawn;
    writeStandardError(text.data(), text.size());
  }
  drawing.clear();
}

void ProgressLine::finish() {
  if (!enabled_) return;
  {
    const MutexLock lock(mutex_);
    finished_ = true;
  }
  finishing_.notifyAll();
  drawer_.reset();
  eraseForGood();
  callOnInterrupt(nullptr);
  setBeforeStop(nullptr);
}

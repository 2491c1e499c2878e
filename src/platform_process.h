// The platform-specific pieces of the process around the run: its
// standard streams and, on Windows, its arguments.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Readies the standard streams before any file is opened. POSIX: a closed
// standard output or error is opened on a pipe without a reader, so that
// no output file takes its place and gets the messages, and a log written
// there fails; a closed standard input on the root folder, which nothing
// can be written to nor read as a trace; a write to a closed pipe fails as
// any write does instead of killing the process; standard output is left
// unbuffered, as the log gathers its own text. Windows: a console shows
// standard output as UTF-8 until the process ends.
void prepareStandardStreams();

// True when `file`, opened for reading, is the pipe or FIFO that standard
// output or error writes into (POSIX), the one that stands for a stream
// closed at start too: what it holds is the run's own messages, and a read
// of it waits for ever on a writer that is this process. A regular file
// behind them is not one. False on Windows.
bool isPipeOfStandardOutputOrError(std::FILE& file);

// True when `file`, opened for writing, is the pipe or FIFO that standard
// input reads from (POSIX): what is written there is for this process to
// read, which never reads it, and an output longer than the pipe holds
// waits for ever. False on Windows.
bool isPipeOfStandardInput(std::FILE& file);

// True when standard output was closed at start (POSIX): what stands in
// for it takes every write to no file of the user's. False on Windows.
bool standardOutputWasClosed();

// Standard error as a person watching a terminal sees it, for the progress
// line. True when it is a terminal (POSIX) or a console (Windows).
bool standardErrorIsTerminal();
// True unless the run is in the background of the terminal standard error
// shows on (POSIX: its controlling terminal, whose foreground process group
// is another), where a write would draw over another program's screen or,
// under `stty tostop`, stop the run. A terminal that is not the run's
// controlling terminal counts as foreground. Safe in a signal handler.
bool standardErrorInForeground();
// The columns of the terminal standard error shows on; 0 when unknown.
unsigned standardErrorColumns();
// Writes `size` bytes at `bytes` to standard error, unbuffered: safe in a
// signal handler (POSIX), and allocates nothing.
void writeStandardError(const char* bytes, std::size_t size);
// Has `onInterrupt` (null: nothing) run when the user interrupts the run
// (POSIX: SIGINT, SIGTERM, SIGHUP; Windows: Ctrl-C, Ctrl-Break, the console
// closed), before the run ends as it would have; it must be safe in a
// signal handler. A signal ignored at start stays ignored (POSIX), and a
// read that a handled signal meets goes on.
void callOnInterrupt(void (*onInterrupt)());
// Keeps the interrupts of callOnInterrupt from running their hook on the
// calling thread (POSIX: blocks them there; Windows: the hook runs on a
// thread of the system's anyway), so that the hook never breaks into what
// that thread does.
void keepInterruptsOffThisThread();

// Undoes what prepareStandardStreams changed outside the process (Windows:
// the console's code page), as a normal exit does; for a stop that ends
// the process at once.
void restoreStandardStreams();

// The value of the environment variable `name`, in UTF-8 on Windows as the
// arguments are; none when it is not set.
std::optional<std::string> environmentVariable(std::string_view name);

// The cores this process may run on: on Linux its affinity mask, so that
// taskset and container limits count; at least 1.
unsigned usableCores();

// A thread of the system's: a pthread_t on POSIX, a HANDLE on Windows.
struct NativeThread {
  std::uintptr_t handle = 0;
  std::uintptr_t stack = 0;    // POSIX: the thread's stack, mapped by startNativeThread
  std::size_t stackBytes = 0;  // and its size, its guard page included
};

// Starts a thread that runs `run`, which must outlive it, on a stack of
// `stackBytes` (address space reserved as it starts); none when the system
// refuses one.
std::optional<NativeThread> startNativeThread(const std::function<void()>& run, std::size_t stackBytes);

// Waits for `thread` to end, then releases what the system holds for it,
// its stack too.
void joinNativeThread(NativeThread thread);

#ifdef _WIN32
// The arguments of wmain, each turned from UTF-16 into UTF-8.
std::vector<std::string> utf8Arguments(int argc, wchar_t** argv);
#endif

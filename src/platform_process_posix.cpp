// POSIX side of the process: standard descriptors, SIGPIPE, the cores and
// threads.
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __linux__
#include <sched.h>
#endif

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <thread>

#include "platform_process.h"

namespace {

bool standardOutputWasClosedAtStart = false;  // set by prepareStandardStreams, before any thread starts

// Opens on descriptor `fd`, closed, the writing end of a pipe whose reader
// is gone: every write there fails. open() and pipe() take the lowest free
// descriptors, the closed one first.
void openBrokenPipeAt(int fd) {
  int ends[2];
  if (::pipe(ends) == 0) {
    if (ends[1] != fd) {
      ::dup2(ends[1], fd);  // over the reading end when it took `fd`
      ::close(ends[1]);
    }
    if (ends[0] != fd) ::close(ends[0]);
  } else {
    ::open("/dev/null", O_WRONLY);  // no pipe to be had: at least no output file takes `fd`
  }
}

}  // namespace

void prepareStandardStreams() {
  // A closed descriptor is opened again, so that no output file takes its
  // place and gets the messages. Standard output and standard error become
  // pipes whose readers are gone: a log asked of them fails as a write to a
  // closed stream does, and no path names their file but one that names
  // them. Standard input becomes the root folder, which no trace or output
  // can be opened on, where a pipe would take a log until it filled.
  const auto closed = [](int fd) { return ::fcntl(fd, F_GETFD) == -1 && errno == EBADF; };
  if (closed(STDIN_FILENO)) ::open("/", O_RDONLY | O_DIRECTORY);
  if (closed(STDOUT_FILENO)) {
    openBrokenPipeAt(STDOUT_FILENO);
    standardOutputWasClosedAtStart = true;
  }
  if (closed(STDERR_FILENO)) openBrokenPipeAt(STDERR_FILENO);
  ::signal(SIGPIPE, SIG_IGN);
  // Messages are flushed as they are printed and the log gathers its own
  // text, so a buffer would only split the log's writes in two.
  std::setvbuf(stdout, nullptr, _IONBF, 0);
}

namespace {

// Whether the open `file` is a pipe or FIFO that the standard descriptor
// `fd` holds too.
bool isPipeOf(std::FILE& file, int fd) {
  struct stat opened {};
  struct stat standard {};
  return ::fstat(::fileno(&file), &opened) == 0 && S_ISFIFO(opened.st_mode) && ::fstat(fd, &standard) == 0 &&
         standard.st_dev == opened.st_dev && standard.st_ino == opened.st_ino;
}

}  // namespace

bool isPipeOfStandardOutputOrError(std::FILE& file) {
  return isPipeOf(file, STDOUT_FILENO) || isPipeOf(file, STDERR_FILENO);
}

bool isPipeOfStandardInput(std::FILE& file) { return isPipeOf(file, STDIN_FILENO); }

bool standardOutputWasClosed() { return standardOutputWasClosedAtStart; }

void restoreStandardStreams() {}

bool standardErrorIsTerminal() { return ::isatty(STDERR_FILENO) == 1; }

bool standardErrorInForeground() {
  const pid_t foreground = ::tcgetpgrp(STDERR_FILENO);
  return foreground == -1 || foreground == ::getpgrp();
}

unsigned standardErrorColumns() {
  struct winsize size {};
  return ::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 ? size.ws_col : 0;
}

void writeStandardError(const char* bytes, std::size_t size) {
  while (size != 0) {
    const ssize_t wrote = ::write(STDERR_FILENO, bytes, size);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return;
    bytes += wrote;
    size -= static_cast<std::size_t>(wrote);
  }
}

namespace {

constexpr int kInterrupts[] = {SIGINT, SIGTERM, SIGHUP};
std::atomic<void (*)()> interruptHook = nullptr;  // set by callOnInterrupt, read by the handler
struct sigaction interruptActionsBefore[std::size(kInterrupts)]{};
// Whether the handler is installed for each of kInterrupts: set and read by callOnInterrupt.
bool interruptHandled[std::size(kInterrupts)]{};

// Runs the hook, then ends the process as the signal would have.
void onInterrupt(int signal) {
  if (void (*const hook)() = interruptHook.load()) hook();
  for (std::size_t at = 0; at < std::size(kInterrupts); ++at) {
    if (kInterrupts[at] == signal) ::sigaction(signal, &interruptActionsBefore[at], nullptr);
  }
  ::raise(signal);
}

}  // namespace

void callOnInterrupt(void (*hook)()) {
  const bool wasSet = interruptHook.exchange(hook) != nullptr;
  if (hook != nullptr && !wasSet) {
    struct sigaction action {};
    action.sa_handler = onInterrupt;
    action.sa_flags = SA_RESTART;  // a read that the signal meets goes on once the handler returns
    sigemptyset(&action.sa_mask);
    for (std::size_t at = 0; at < std::size(kInterrupts); ++at) {
      // A signal ignored at start (a script's job in the background) stays
      // ignored: the run goes on as its starter asked.
      interruptHandled[at] = ::sigaction(kInterrupts[at], nullptr, &interruptActionsBefore[at]) == 0 &&
                             interruptActionsBefore[at].sa_handler != SIG_IGN &&
                             ::sigaction(kInterrupts[at], &action, nullptr) == 0;
    }
  } else if (hook == nullptr && wasSet) {
    for (std::size_t at = 0; at < std::size(kInterrupts); ++at) {
      if (interruptHandled[at]) ::sigaction(kInterrupts[at], &interruptActionsBefore[at], nullptr);
    }
  }
}

void keepInterruptsOffThisThread() {
  sigset_t interrupts;
  sigemptyset(&interrupts);
  for (const int signal : kInterrupts) sigaddset(&interrupts, signal);
  ::pthread_sigmask(SIG_BLOCK, &interrupts, nullptr);
}

std::optional<std::string> environmentVariable(std::string_view name) {
  const char* const value = std::getenv(std::string(name).c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

unsigned usableCores() {
#ifdef __linux__
  cpu_set_t cores;
  if (::sched_getaffinity(0, sizeof cores, &cores) == 0) return static_cast<unsigned>(std::max(1, CPU_COUNT(&cores)));
#endif
  return std::max(1u, std::thread::hardware_concurrency());
}

namespace {

void* runThread(void* run) {
  (*static_cast<const std::function<void()>*>(run))();
  return nullptr;
}

}  // namespace

static_assert(sizeof(pthread_t) <= sizeof(std::uintptr_t));

// The stack is the program's own, unmapped once the thread is joined: the
// system's library keeps the stacks of joined threads mapped for threads
// to come, which under an address-space limit leaves the thread that reads
// on alone less room than one thread has.
std::optional<NativeThread> startNativeThread(const std::function<void()>& run, std::size_t stackBytes) {
  const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  const std::size_t usable = (std::max<std::size_t>(stackBytes, PTHREAD_STACK_MIN) + page - 1) / page * page;
  const std::size_t mapped = usable + page;  // a guard page below the stack
  void* const stack = ::mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
  if (stack == MAP_FAILED) return std::nullopt;
  pthread_attr_t attributes;
  int error = ::mprotect(stack, page, PROT_NONE) == 0 ? ::pthread_attr_init(&attributes) : -1;
  if (error == 0) {
    ::pthread_attr_setstack(&attributes, static_cast<char*>(stack) + page, usable);
    pthread_t thread{};
    error = ::pthread_create(&thread, &attributes, runThread, const_cast<std::function<void()>*>(&run));
    ::pthread_attr_destroy(&attributes);
    if (error == 0) {
      NativeThread native;
      std::memcpy(&native.handle, &thread, sizeof thread);
      native.stack = reinterpret_cast<std::uintptr_t>(stack);
      native.stackBytes = mapped;
      return native;
    }
  }
  ::munmap(stack, mapped);
  return std::nullopt;
}

void joinNativeThread(NativeThread native) {
  pthread_t thread{};
  std::memcpy(&thread, &native.handle, sizeof thread);
  ::pthread_join(thread, nullptr);
  ::munmap(reinterpret_cast<void*>(native.stack), native.stackBytes);
}

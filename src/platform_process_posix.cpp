// POSIX side of the process: standard descriptors, SIGPIPE, the cores and
// threads.
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>
#ifdef __linux__
#include <sched.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "platform_process.h"

void prepareStandardStreams() {
  // A closed descriptor is opened again, so that no output file takes its
  // place and gets the messages. Standard output becomes a pipe whose reader
  // is gone: a log asked of it fails as a write to a closed stream does, and
  // no path names its file but one that names standard output. open() and
  // pipe() take the lowest free descriptors, the closed one first.
  const auto closed = [](int fd) { return ::fcntl(fd, F_GETFD) == -1 && errno == EBADF; };
  if (closed(STDIN_FILENO)) ::open("/dev/null", O_RDONLY);
  if (closed(STDOUT_FILENO)) {
    int ends[2];
    if (::pipe(ends) == 0) {
      if (ends[1] != STDOUT_FILENO) {
        ::dup2(ends[1], STDOUT_FILENO);  // over the reading end when it took descriptor 1
        ::close(ends[1]);
      }
      if (ends[0] != STDOUT_FILENO) ::close(ends[0]);
    } else {
      ::open("/dev/null", O_WRONLY);  // no pipe to be had: at least no output file takes descriptor 1
    }
  }
  if (closed(STDERR_FILENO)) ::open("/dev/null", O_WRONLY);
  ::signal(SIGPIPE, SIG_IGN);
  // Messages are flushed as they are printed and the log gathers its own
  // text, so a buffer would only split the log's writes in two.
  std::setvbuf(stdout, nullptr, _IONBF, 0);
}

void restoreStandardStreams() {}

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

std::optional<NativeThread> startNativeThread(const std::function<void()>& run, std::size_t stackBytes) {
  pthread_attr_t attributes;
  if (::pthread_attr_init(&attributes) != 0) return std::nullopt;
  ::pthread_attr_setstacksize(&attributes, std::max<std::size_t>(stackBytes, PTHREAD_STACK_MIN));
  pthread_t thread{};
  const int error = ::pthread_create(&thread, &attributes, runThread, const_cast<std::function<void()>*>(&run));
  ::pthread_attr_destroy(&attributes);
  if (error != 0) return std::nullopt;
  NativeThread native;
  std::memcpy(&native.handle, &thread, sizeof thread);
  return native;
}

void joinNativeThread(NativeThread native) {
  pthread_t thread{};
  std::memcpy(&thread, &native.handle, sizeof thread);
  ::pthread_join(thread, nullptr);
}

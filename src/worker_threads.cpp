// Thread start that takes a refusal as "no more threads", not as a failure.
#include "worker_threads.h"

#include <system_error>

std::vector<std::jthread> startThreads(unsigned count, const std::function<void()>& work) {
  std::vector<std::jthread> threads;
  threads.reserve(count);
  try {
    for (unsigned thread = 0; thread < count; ++thread) threads.emplace_back(work);
  } catch (const std::system_error&) {
    // The threads running share the work.
  }
  return threads;
}

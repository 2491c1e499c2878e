// A mutex, its scoped lock and a condition variable that carry lock
// contracts for clang's analysis (thread_annotations.h); the standard
// library's carry none.
#pragma once

#include <condition_variable>
#include <mutex>

#include "thread_annotations.h"

class CAPABILITY("mutex") Mutex {
 public:
  void lock() ACQUIRE() { mutex_.lock(); }
  void unlock() RELEASE() { mutex_.unlock(); }

 private:
  friend class CondVar;
  std::mutex mutex_;
};

// Holds `mutex` from its making to its end, but between an unlock and the
// lock that takes it again.
class SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& mutex) ACQUIRE(mutex) : mutex_(mutex) { mutex_.lock(); }
  ~MutexLock() RELEASE() {
    if (held_) mutex_.unlock();
  }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

  void unlock() RELEASE() {
    mutex_.unlock();
    held_ = false;
  }
  void lock() ACQUIRE() {
    mutex_.lock();
    held_ = true;
  }

 private:
  friend class CondVar;
  Mutex& mutex_;
  bool held_ = true;
};

// Lets go of `mutex`, held when it is made, until its end, where it takes
// the mutex again, as when an exception passes: for work done without the
// lock in the middle of a function that holds it.
class SCOPED_CAPABILITY MutexUnlock {
 public:
  explicit MutexUnlock(Mutex& mutex) RELEASE(mutex) : mutex_(mutex) { mutex_.unlock(); }
  ~MutexUnlock() RELEASE() { mutex_.lock(); }
  MutexUnlock(const MutexUnlock&) = delete;
  MutexUnlock& operator=(const MutexUnlock&) = delete;

 private:
  Mutex& mutex_;
};

// A condition variable over the standard one, waiting on a Mutex's own
// std::mutex as before the wrapper. std::condition_variable_any, which
// takes a mutex of its own at each wait and notify, measured the same on W2
// and JOIN (AMD EPYC VM, 15 cores, medians of 25).
class CondVar {
 public:
  // Waits until `ready()` holds, the lock's mutex let go meanwhile: held by
  // `lock` on entry and on return. A predicate that reads guarded fields
  // says so: [&]() REQUIRES(mutex_) { ... }.
  template <class Ready>
  void wait(MutexLock& lock, Ready ready) {
    std::unique_lock<std::mutex> held(lock.mutex_.mutex_, std::adopt_lock);
    try {
      condition_.wait(held, ready);
    } catch (...) {
      held.release();
      throw;
    }
    held.release();  // still held, by `lock`
  }
  void notifyOne() { condition_.notify_one(); }
  void notifyAll() { condition_.notify_all(); }

 private:
  std::condition_variable condition_;
};

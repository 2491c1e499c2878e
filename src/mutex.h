// A mutex, its scoped lock, a turn held under it and a condition variable
// that carry lock contracts for clang's analysis (thread_annotations.h); the standard
// library's carry none.
#pragma once

#include <chrono>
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

// A turn at work that one thread at a time holds, such as adding finished
// chunks in order: taken and given back with the mutex that guards it
// held (Turn turn_ GUARDED_BY(mutex_)), and held without that mutex
// meanwhile. The state it guards is written only by its holder.
class CAPABILITY("turn") Turn {
 public:
  bool taken() const { return taken_; }

 private:
  friend class TakenTurn;
  bool taken_ = false;
};

// Holds a turn not taken from its making to its end, on every path, a
// throw's too; made and ended with the turn's mutex held.
class SCOPED_CAPABILITY TakenTurn {
 public:
  explicit TakenTurn(Turn& turn) ACQUIRE(turn) : turn_(turn) { turn_.taken_ = true; }
  ~TakenTurn() RELEASE() { turn_.taken_ = false; }
  TakenTurn(const TakenTurn&) = delete;
  TakenTurn& operator=(const TakenTurn&) = delete;

 private:
  Turn& turn_;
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
  // As wait, giving up after `timeout`: whether `ready()` holds.
  template <class Rep, class Period, class Ready>
  bool waitFor(MutexLock& lock, std::chrono::duration<Rep, Period> timeout, Ready ready) {
    std::unique_lock<std::mutex> held(lock.mutex_.mutex_, std::adopt_lock);
    bool isReady = false;
    try {
      isReady = condition_.wait_for(held, timeout, ready);
    } catch (...) {
      held.release();
      throw;
    }
    held.release();  // still held, by `lock`
    return isReady;
  }
  void notifyOne() { condition_.notify_one(); }
  void notifyAll() { condition_.notify_all(); }

 private:
  std::condition_variable condition_;
};

// Jobs that threads do in any order and that are finished in job order:
// the reading's chunks and the output's pieces. A table of slots, each
// holding one job's work from the moment a thread takes it until it is
// finished in turn, so that however many the jobs, only as many are held
// at once as there are slots; a job whose thread ran out of memory is
// handed back and taken again from its slot.
//
//   3 jobs, 2 slots: take -> job 0 in slot A, take -> job 1 in slot B;
//   job 1 ready, job 0 handed back; take -> job 0 again in slot A, ready;
//   finish job 0 (A free), finish job 1 (B free), take -> job 2 in A.
//
// A job may also pause until no thread is at another job, and go on then
// on any thread (a chunk's read that comes to a chunk being read).
//
// Not thread-safe: the owner guards the table with its mutex.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>

enum class SlotState {
  free,        // holds no job
  working,     // a thread is at the slot's job
  handedBack,  // its thread ran out of memory: the job is to be done again
  paused,      // its thread left it for other work: any thread may go on with it
  ready,       // done, waiting to be finished in job order
};

template <class Work>
class JobTable {
 public:
  struct Slot {
    template <class... Args>
    explicit Slot(const Args&... args) : work(args...) {}
    Work work;  // belongs to the thread that set `working` until it sets `ready`, then to the finisher
    std::uint64_t job = 0;
    SlotState state = SlotState::free;
    std::uint64_t awaited = 0;  // paused: the job it waits for
  };

  // `jobs` jobs held in `slots` slots, each slot's work made from `args`.
  template <class... Args>
  JobTable(std::uint64_t jobs, std::size_t slots, const Args&... args) : jobs_(jobs) {
    for (std::size_t slot = 0; slot < slots; ++slot) slots_.emplace_back(args...);
  }

  std::uint64_t jobs() const { return jobs_; }
  std::size_t slots() const { return slots_.size(); }
  // Jobs finished in order, and so the next one to finish.
  std::uint64_t finished() const { return finished_; }
  bool allFinished() const { return finished_ == jobs_; }
  // No job is left for a thread to take: each was taken and none is handed back.
  bool allTaken() const { return next_ == jobs_ && handedBack_ == 0; }

  // A job never taken may be taken: one is left and a slot is free for it.
  bool mayTakeNew() const {
    return next_ < jobs_ &&
           std::any_of(slots_.begin(), slots_.end(), [](const Slot& slot) { return slot.state == SlotState::free; });
  }
  bool mayTake() const { return handedBack_ != 0 || mayTakeNew(); }
  // A job handed back if there is one, else the next never taken; its slot
  // is marked as being worked on. Only when mayTake.
  Slot& take() { return handedBack_ != 0 ? retakeHandedBack() : takeNew(); }
  // Job `job` taken by the finisher itself once no other thread is left:
  // from its slot if it was handed back, else as the next never taken.
  Slot& takeForFinisher(std::uint64_t job) {
    if (Slot* const slot = find(job, SlotState::handedBack)) {
      --handedBack_;
      slot->state = SlotState::working;
      return *slot;
    }
    return takeNew();
  }

  void markReady(Slot& slot) { slot.state = SlotState::ready; }
  // The slot's job is left until no thread is at job `awaited` any more.
  void pause(Slot& slot, std::uint64_t awaited) {
    slot.state = SlotState::paused;
    slot.awaited = awaited;
    ++paused_;
  }
  bool anyPaused() const { return paused_ != 0; }
  // A paused slot whose awaited job no thread is at, or null.
  Slot* resumable() {
    if (paused_ == 0) return nullptr;
    const auto found = std::find_if(slots_.begin(), slots_.end(), [this](const Slot& slot) {
      return slot.state == SlotState::paused && !isWorkedOn(slot.awaited);
    });
    return found != slots_.end() ? &*found : nullptr;
  }
  // The paused `slot` is worked on again.
  void resume(Slot& slot) {
    --paused_;
    slot.state = SlotState::working;
  }
  void handBack(Slot& slot) {
    slot.state = SlotState::handedBack;
    ++handedBack_;
  }
  // Frees the slot of a job that needs no finishing in turn.
  void release(Slot& slot) { slot.state = SlotState::free; }
  // The next job to finish is done with: its slot, if it held one, is free.
  void finishNext(Slot* slot) {
    if (slot != nullptr) slot->state = SlotState::free;
    ++finished_;
  }

  // The slot that holds `job` ready to be finished, or null.
  Slot* readySlot(std::uint64_t job) { return find(job, SlotState::ready); }
  // A thread is at `job` now.
  bool isWorkedOn(std::uint64_t job) const {
    return std::any_of(slots_.begin(), slots_.end(), [job](const Slot& slot) {
      return slot.state == SlotState::working && slot.job == job;
    });
  }

  // Gives up every job held and every job not taken: the slots are all
  // free, `forEach` called on each slot's work, and none is left to take.
  template <class ForEach>
  void dropAll(const ForEach& forEach) {
    for (Slot& slot : slots_) {
      forEach(slot.work);
      slot.state = SlotState::free;
    }
    handedBack_ = 0;
    paused_ = 0;
    next_ = jobs_;
  }
  // Counts a job finished elsewhere, once dropAll gave them up.
  void countFinished() { ++finished_; }

 private:
  // The next job never taken, into a free slot. Only when mayTakeNew.
  Slot& takeNew() {
    Slot& slot = *freeSlot();
    slot.job = next_++;
    slot.state = SlotState::working;
    return slot;
  }
  Slot* find(std::uint64_t job, SlotState state) {
    const auto found = std::find_if(slots_.begin(), slots_.end(), [job, state](const Slot& slot) {
      return slot.state == state && slot.job == job;
    });
    return found != slots_.end() ? &*found : nullptr;
  }
  Slot* freeSlot() {
    return &*std::find_if(slots_.begin(), slots_.end(), [](const Slot& slot) { return slot.state == SlotState::free; });
  }
  Slot& retakeHandedBack() {
    --handedBack_;
    Slot& slot = *std::find_if(slots_.begin(), slots_.end(),
                               [](const Slot& s) { return s.state == SlotState::handedBack; });
    slot.state = SlotState::working;
    return slot;
  }

  const std::uint64_t jobs_;
  std::deque<Slot> slots_;  // a deque, as the work (an output buffer) may not move
  std::uint64_t next_ = 0;          // the next job never taken
  std::uint64_t finished_ = 0;      // jobs finished in order
  std::size_t handedBack_ = 0;      // slots in the handedBack state
  std::size_t paused_ = 0;          // slots in the paused state
};

// The slots of ordered work (ordered_work.h): jobs that threads do in any
// order and that are finished in job order. Each slot holds one job from
// the moment a thread takes it until it is finished in turn, so that
// however many the jobs, only as many are held at once as there are slots;
// a job whose thread ran out of memory is handed back and taken again from
// its slot. The slots are numbered: what a job's work holds is its owner's,
// kept by slot number.
//
//   3 jobs, 2 slots: take -> job 0 in slot 0, take -> job 1 in slot 1;
//   job 1 ready, job 0 handed back; take -> job 0 again in slot 0, ready;
//   finish job 0 (0 free), finish job 1 (1 free), take -> job 2 in 0.
//
// A job may also pause until no thread is at another job, and go on then
// on any thread (a chunk's read that comes to a chunk being read), or free
// its slot at once when it leaves nothing to finish (a chunk in which no
// line begins): as the only job taken and not finished that holds no slot,
// it is known so.
//
// Not thread-safe: the owner guards the table with its mutex.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

enum class SlotState {
  free,        // holds no job
  working,     // a thread is at the slot's job
  handedBack,  // its thread ran out of memory: the job is to be done again
  paused,      // its thread left it for other work: any thread may go on with it
  ready,       // done, waiting to be finished in job order
};

class JobTable {
 public:
  // `jobs` jobs held in `slots` slots.
  JobTable(std::uint64_t jobs, std::size_t slots) : jobs_(jobs), slots_(slots) {}

  // Jobs finished in order, and so the next one to finish.
  std::uint64_t finished() const { return finished_; }
  bool allFinished() const { return finished_ == jobs_; }
  // No job is left for a thread to take: each was taken and none is handed back.
  bool allTaken() const { return next_ == jobs_ && handedBack_ == 0; }

  // A job handed back, or one never taken with a slot free for it.
  bool mayTake() const { return handedBack_ != 0 || (next_ < jobs_ && find(SlotState::free)); }
  // A job handed back if there is one, else the next never taken; its slot
  // is marked as being worked on. Only when mayTake.
  std::size_t take() {
    if (handedBack_ != 0) {
      --handedBack_;
      return enter(*find(SlotState::handedBack), SlotState::working);
    }
    const std::size_t slot = *find(SlotState::free);
    slots_[slot].job = next_++;
    return enter(slot, SlotState::working);
  }
  std::uint64_t jobIn(std::size_t slot) const { return slots_[slot].job; }

  void markReady(std::size_t slot) { enter(slot, SlotState::ready); }
  // The slot's job is left until no thread is at job `awaited` any more.
  void pause(std::size_t slot, std::uint64_t awaited) {
    enter(slot, SlotState::paused);
    slots_[slot].awaited = awaited;
    ++paused_;
  }
  bool anyPaused() const { return paused_ != 0; }
  // A paused slot whose awaited job no thread is at, or none.
  std::optional<std::size_t> resumable() const {
    if (paused_ == 0) return std::nullopt;
    for (std::size_t slot = 0; slot < slots_.size(); ++slot) {
      if (slots_[slot].state == SlotState::paused && !isWorkedOn(slots_[slot].awaited)) return slot;
    }
    return std::nullopt;
  }
  // The paused `slot` is worked on again.
  void resume(std::size_t slot) {
    --paused_;
    enter(slot, SlotState::working);
  }
  void handBack(std::size_t slot) {
    enter(slot, SlotState::handedBack);
    ++handedBack_;
  }
  // Frees the slot of a job that leaves nothing to finish.
  void release(std::size_t slot) { enter(slot, SlotState::free); }

  // The next job to finish is done: ready in a slot, or released.
  bool nextDone() const {
    if (finished_ == next_) return false;
    const std::optional<std::size_t> slot = holding(finished_);
    return !slot || slots_[*slot].state == SlotState::ready;
  }
  // The slot that holds the next job to finish, once nextDone; none when it
  // was released.
  std::optional<std::size_t> nextSlot() const { return holding(finished_); }
  // The next job to finish is done with: its slot, if it held one, is free.
  void finishNext() {
    if (const std::optional<std::size_t> slot = holding(finished_)) release(*slot);
    ++finished_;
  }

  // A thread is at `job` now.
  bool isWorkedOn(std::uint64_t job) const {
    const std::optional<std::size_t> slot = holding(job);
    return slot && slots_[*slot].state == SlotState::working;
  }

  // Gives up every job held and every job not taken: the slots are all
  // free, and none is left to take.
  void dropAll() {
    for (std::size_t slot = 0; slot < slots_.size(); ++slot) release(slot);
    handedBack_ = 0;
    paused_ = 0;
    next_ = jobs_;
  }
  // Counts a job finished elsewhere, once dropAll gave them up.
  void countFinished() { ++finished_; }

 private:
  struct Slot {
    std::uint64_t job = 0;
    SlotState state = SlotState::free;
    std::uint64_t awaited = 0;  // paused: the job it waits for
  };

  std::size_t enter(std::size_t slot, SlotState state) {
    slots_[slot].state = state;
    return slot;
  }
  std::optional<std::size_t> find(SlotState state) const {
    const auto found =
        std::find_if(slots_.begin(), slots_.end(), [state](const Slot& slot) { return slot.state == state; });
    return found != slots_.end() ? std::optional<std::size_t>(found - slots_.begin()) : std::nullopt;
  }
  // The slot that holds `job`, in whatever state but free.
  std::optional<std::size_t> holding(std::uint64_t job) const {
    const auto found = std::find_if(slots_.begin(), slots_.end(), [job](const Slot& slot) {
      return slot.state != SlotState::free && slot.job == job;
    });
    return found != slots_.end() ? std::optional<std::size_t>(found - slots_.begin()) : std::nullopt;
  }

  const std::uint64_t jobs_;
  std::vector<Slot> slots_;
  std::uint64_t next_ = 0;      // the next job never taken
  std::uint64_t finished_ = 0;  // jobs finished in order
  std::size_t handedBack_ = 0;  // slots in the handedBack state
  std::size_t paused_ = 0;      // slots in the paused state
};

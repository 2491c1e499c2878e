// The slots of work that threads share in order, the reading's chunks and
// the output's pieces: how far a slot's work is, and taking back work that
// a thread out of memory handed back.
#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

enum class SlotState {
  free,        // holds none of the work ahead
  working,     // a thread is at the slot's work
  handedBack,  // its thread ran out of memory: the work is to be done again
  ready,       // done, waiting to be taken in order
};

// The slot of `slots` whose work was handed back, marked as being worked
// on again; `handedBack`, the count of such slots, is not 0 and is counted
// down. For a lock holder.
template <class Slot>
Slot& retakeHandedBack(std::vector<Slot>& slots, std::size_t& handedBack) {
  --handedBack;
  Slot& slot = *std::find_if(slots.begin(), slots.end(),
                             [](const Slot& s) { return s.state == SlotState::handedBack; });
  slot.state = SlotState::working;
  return slot;
}

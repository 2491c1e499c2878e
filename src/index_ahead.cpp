// Index tables made ahead by the threads that read.
#include "index_ahead.h"

#include <new>
#include <utility>

void IndexAhead::chunkReady(std::size_t objects) {
  const std::size_t need = listed_ + (ready_ += objects);
  const std::size_t own = room_;
  if (!enabled_ || need <= own) return;
  // The table of the index's next growth, and no larger: the chunks ready
  // may repeat objects listed, and a table made for them all could be
  // many times what the list comes to need.
  const std::size_t room = own * 2;
  {
    const MutexLock lock(mutex_);
    if (making_ >= room || (made_ && made_->room() >= room)) return;
    making_ = room;
  }
  std::optional<CacheObjectList::IndexTable> table;
  try {
    table.emplace(room);
  } catch (const std::bad_alloc&) {
    // The add grows the index itself, as it would without tables made ahead.
  }
  const MutexLock lock(mutex_);
  if (table && enabled_ && (!made_ || made_->room() < table->room())) made_ = std::move(table);
  if (making_ == room) making_ = 0;
}

void IndexAhead::beforeAdd(std::size_t objects, CacheObjectList& list) {
  if (list.size() + objects <= list.indexRoom()) return;
  std::optional<CacheObjectList::IndexTable> table;
  {
    const MutexLock lock(mutex_);
    table.swap(made_);
  }
  if (!table) return;
  list.growIndexInto(std::move(*table));
  // At once, not after the add: a reader meanwhile would make a table of
  // the size just grown into, which the next add drops.
  room_ = list.indexRoom();
}

void IndexAhead::added(std::size_t objects, const CacheObjectList& list) {
  ready_ -= objects;
  listed_ = list.size();
  room_ = list.indexRoom();
}

void IndexAhead::stop() {
  std::optional<CacheObjectList::IndexTable> dropped;
  const MutexLock lock(mutex_);
  enabled_ = false;
  dropped.swap(made_);
}

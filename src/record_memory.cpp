// Record memory: blocks carved into extents under a lock, taken once per
// extent, and extents given back kept in a list inside themselves, so that
// giving back allocates nothing.
#include "record_memory.h"

#include <algorithm>
#include <new>

namespace {

constexpr std::size_t kBlockSize = std::size_t{2} << 20;

}  // namespace

RecordMemory::~RecordMemory() = default;

Extent RecordMemory::take() {
  const MutexLock lock(mutex_);
  if (free_ != nullptr) {
    FreeExtent* const given = free_;
    free_ = given->next;
    return Extent{reinterpret_cast<char*>(given), given->size};
  }
  if (blocks_.empty() || blocks_.back().size() - carvedOfLast_ < kLargeRecord) {
    blocks_.push_back(MappedBlock(kBlockSize));
    carvedOfLast_ = 0;
  }
  const std::size_t size = std::min(kExtentSize, blocks_.back().size() - carvedOfLast_);
  const Extent extent{blocks_.back().data() + carvedOfLast_, size};
  carvedOfLast_ += size;
  return extent;
}

void RecordMemory::giveBack(Extent extent) {
  // Extents begin on the bounds of records, which suit a FreeExtent.
  if (extent.size < kLargeRecord) return;
  const MutexLock lock(mutex_);
  free_ = ::new (extent.data) FreeExtent{free_, extent.size};
}

void RecordMemory::trim() {
  const MutexLock lock(mutex_);
  if (blocks_.empty()) return;
  blocks_.back().trim(carvedOfLast_);
  carvedOfLast_ = blocks_.back().size();
}

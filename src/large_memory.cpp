// Large blocks on huge-page bounds, with the system asked to back them with
// huge pages.
#include "large_memory.h"

#include <cstddef>
#include <new>
#include <utility>

#include "platform_memory.h"

namespace {

// Serves two kinds of storage: a shared memory resource for tables, and blocks mapped straight
// from the system, which can shrink. Both ask for huge pages only from kHugePage bytes up. The
// resource derives a block's alignment from its byte count, so freeing must pass the same count as
// allocating.
constexpr std::size_t kHugePage = std::size_t{2} << 20;

// A multiple of kHugePage stays as it is; one byte more than 2 MiB becomes 4 MiB.
std::size_t roundedUp(std::size_t bytes) { return (bytes + kHugePage - 1) / kHugePage * kHugePage; }

// Derived, as the standard's polymorphic allocators take memory resources.
class LargeTableMemory final : public std::pmr::memory_resource {
  void* do_allocate(std::size_t bytes, std::size_t alignment) override {
    if (bytes < kHugePage) return ::operator new (bytes, std::align_val_t{alignment});
    void* block = ::operator new (roundedUp(bytes), std::align_val_t{kHugePage});
    adviseHugePages(block, roundedUp(bytes));
    return block;
  }
  // Unsized: clang before 19 has no sized deallocation by default.
  void do_deallocate(void* block, std::size_t bytes, std::size_t alignment) override {
    ::operator delete (block, std::align_val_t{bytes < kHugePage ? alignment : kHugePage});
  }
  bool do_is_equal(const std::pmr::memory_resource& other) const noexcept override { return this == &other; }
};

}  // namespace

std::pmr::memory_resource* largeTableMemory() {
  static LargeTableMemory memory;
  return &memory;
}

MappedBlock::MappedBlock(std::size_t bytes) : size_(bytes) {
  // Ends only with a mapping or an exception, so an installed handler must free memory, throw or
  // end the process.
  for (;;) {
    base_ = static_cast<char*>(mapMemory(bytes));
    if (base_ != nullptr) break;
    const std::new_handler handler = std::get_new_handler();
    if (handler == nullptr) throw std::bad_alloc();
    handler();
  }
  // Only whole huge pages are advised: of 5 MiB, the first 4.
  if (bytes >= kHugePage) adviseHugePages(base_, bytes / kHugePage * kHugePage);
}

MappedBlock::MappedBlock(MappedBlock&& other) noexcept
    : base_(std::exchange(other.base_, nullptr)), size_(std::exchange(other.size_, 0)) {}

MappedBlock& MappedBlock::operator=(MappedBlock&& other) noexcept {
  // A self-move would otherwise unmap the very block it keeps.
  if (this != &other) {
    unmapMemory(base_, size_);
    base_ = std::exchange(other.base_, nullptr);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

MappedBlock::~MappedBlock() { unmapMemory(base_, size_); }

void MappedBlock::trim(std::size_t used) {
  // Leaves the same state as a default-constructed block.
  if (used == 0) {
    unmapMemory(base_, size_);
    base_ = nullptr;
    size_ = 0;
    return;
  }
  size_ = unmapTail(base_, size_, used);
}

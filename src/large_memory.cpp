// Large blocks on huge-page bounds, with the system asked to back them with
// huge pages.
#include "large_memory.h"

#include <cstddef>
#include <new>

#include "platform_memory.h"

namespace {

constexpr std::size_t kHugePage = std::size_t{2} << 20;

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

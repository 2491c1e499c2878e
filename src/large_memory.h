// Memory for the large tables a run keeps to its end: the records and the
// index over them.
#pragma once

#include <cstddef>
#include <memory_resource>

// A resource that hands out blocks of 2 MiB and more in huge pages where
// the system offers them, and smaller blocks as operator new does. Reading
// a trace with 134,000 objects took 2,300 page faults instead of 11,000,
// and 286 ms instead of 320.
std::pmr::memory_resource* largeTableMemory();

// A block of memory mapped on its own, for records that a list keeps to
// its end: the unused tail of a block that is no longer filled can be
// given back to the system, which a block from the heap cannot.
class MappedBlock {
 public:
  MappedBlock() = default;
  // Maps `bytes`, in huge pages where the system gives them. When the
  // system gives none, the new-handler runs and the mapping is tried
  // again, as for operator new; without one, std::bad_alloc.
  explicit MappedBlock(std::size_t bytes);
  MappedBlock(MappedBlock&& other) noexcept;
  MappedBlock& operator=(MappedBlock&& other) noexcept;
  ~MappedBlock();

  char* data() const { return base_; }
  // Bytes mapped.
  std::size_t size() const { return size_; }
  // Gives back the pages past the first `used` bytes.
  void trim(std::size_t used);

 private:
  char* base_ = nullptr;
  std::size_t size_ = 0;
};

// A seam for tests in the chunked read: what they may do where a chunk's
// read begins and where it is added. The run passes none.
#pragma once

#include <cstdint>
#include <functional>

struct ChunkReadSeam {
  // Called on the worker that begins to read chunk k, where its first
  // allocation would be; it may throw std::bad_alloc as one would. None
  // when empty.
  std::function<void(std::uint64_t chunk)> beforeChunkRead = nullptr;
  // Called on the thread that adds chunk k's batch to the list, in chunk
  // order, before it does; it may throw std::bad_alloc as the list's first
  // allocation would. None when empty.
  std::function<void(std::uint64_t chunk)> beforeChunkAdded = nullptr;
};

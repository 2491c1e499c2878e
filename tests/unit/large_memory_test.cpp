#include "large_memory.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <utility>

namespace {

// Small and large blocks alike come with the alignment asked for, hold
// every byte asked for, and go back to the resource they came from.
TEST(LargeTableMemory, GivesUsableAlignedBlocksOfEverySize) {
  std::pmr::memory_resource* memory = largeTableMemory();
  struct Case {
    std::size_t bytes;
    std::size_t alignment;
  };
  const Case cases[] = {{1, 1}, {24, 8}, {4096, 64}, {(2u << 20) - 1, 16}, {2u << 20, 8}, {(5u << 20) + 3, 32}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    void* block = memory->allocate(c.bytes, c.alignment);
    ASSERT_NE(nullptr, block);
    EXPECT_EQ(0u, reinterpret_cast<std::uintptr_t>(block) % c.alignment);
    std::memset(block, 0xA5, c.bytes);
    EXPECT_EQ(0xA5, static_cast<unsigned char*>(block)[c.bytes - 1]);
    memory->deallocate(block, c.bytes, c.alignment);
  }
  // Its blocks go back to it alone.
  EXPECT_TRUE(memory->is_equal(*largeTableMemory()));
  EXPECT_FALSE(memory->is_equal(*std::pmr::new_delete_resource()));
}

// A mapped block holds every byte asked for, zeroed; trimmed, it keeps the
// pages of the bytes in use, their contents too, and moves with its owner.
TEST(MappedBlock, KeepsTheBytesInUseWhenTrimmed) {
  MappedBlock block((2u << 20) + 100);
  ASSERT_NE(nullptr, block.data());
  EXPECT_EQ((2u << 20) + 100, block.size());
  EXPECT_EQ(0, block.data()[block.size() - 1]);
  std::memset(block.data(), 0x5A, block.size());
  block.trim(5000);
  EXPECT_GE(block.size(), 5000u);
  EXPECT_LT(block.size(), 2u << 20);
  MappedBlock moved(std::move(block));
  EXPECT_EQ(nullptr, block.data());
  EXPECT_EQ(0x5A, static_cast<unsigned char>(moved.data()[4999]));
  moved.trim(0);
  EXPECT_EQ(0u, moved.size());
}

}  // namespace

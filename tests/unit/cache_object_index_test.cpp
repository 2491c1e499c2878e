#include "cache_object_index.h"

#include <gtest/gtest.h>

#include <deque>
#include <memory_resource>
#include <new>
#include <string>

#include "test_records.h"

namespace {

// Memory that is refused once `refusing` is set.
class RefusableMemory final : public std::pmr::memory_resource {
 public:
  bool refusing = false;

 private:
  void* do_allocate(std::size_t bytes, std::size_t alignment) override {
    if (refusing) throw std::bad_alloc();
    return std::pmr::new_delete_resource()->allocate(bytes, alignment);
  }
  void do_deallocate(void* block, std::size_t bytes, std::size_t alignment) override {
    std::pmr::new_delete_resource()->deallocate(block, bytes, alignment);
  }
  bool do_is_equal(const std::pmr::memory_resource& other) const noexcept override { return this == &other; }
};

// Records over texts that stay where they are.
class Records {
 public:
  const CacheObject& make(int number) {
    const std::string& text = texts_.emplace_back("c|Q|TABLE|N" + std::to_string(number));
    return records_.emplace_back(CacheObject{fieldsOf(text), text});
  }

 private:
  std::deque<std::string> texts_;
  std::deque<CacheObject> records_;
};

// Puts `record` in the index unless it holds it; false when it did.
bool insert(CacheObjectIndex& index, const CacheObject& record) {
  const std::uint64_t hash = CacheObjectList::keyHash(record);
  const std::size_t slot = index.find(record, hash);
  if (index.holds(slot)) return false;
  index.insert(slot, &record, hash);
  return true;
}

TEST(CacheObjectIndex, GrowsAsRecordsComeAndFindsEach) {
  CacheObjectIndex index;
  Records records;
  for (int number = 0; number < 5000; ++number) EXPECT_TRUE(insert(index, records.make(number)));
  for (int number = 0; number < 5000; ++number) EXPECT_FALSE(insert(index, records.make(number))) << number;
}

// An insert whose growth fails leaves the table as it was: the record is
// not held, and however often that happens no probe runs out of empty
// slots. Each had filled the table on, until find never ended.
TEST(CacheObjectIndex, AFailedGrowthLeavesTheTableAsItWas) {
  RefusableMemory memory;
  CacheObjectIndex index(&memory);
  memory.refusing = true;  // the table is made: only its growth is refused
  Records records;
  int held = 0;
  try {
    while (insert(index, records.make(held))) ++held;
  } catch (const std::bad_alloc&) {
  }
  ASSERT_GT(held, 0);
  for (int attempt = 0; attempt < 4096; ++attempt) {
    const CacheObject& record = records.make(held + attempt);
    EXPECT_THROW(insert(index, record), std::bad_alloc) << attempt;
    ASSERT_FALSE(index.holds(index.find(record, CacheObjectList::keyHash(record)))) << attempt;
  }
  memory.refusing = false;
  EXPECT_TRUE(insert(index, records.make(held + 4096)));
  for (int number = 0; number < held; ++number) EXPECT_FALSE(insert(index, records.make(number))) << number;
}

// A table made ahead takes the index's growths up to its room, which then
// allocate nothing; one no larger than the index, or of other memory, is
// dropped, and the index grows on its own as before.
TEST(CacheObjectIndex, GrowsIntoATableMadeAheadWithoutAllocating) {
  RefusableMemory memory;
  CacheObjectIndex index(&memory);
  CacheObjectIndex::Table table(5000, &memory);
  EXPECT_EQ(CacheObjectIndex::Table::roomFor(5000), table.room());
  EXPECT_GE(table.room(), 5000u);
  memory.refusing = true;
  index.growInto(std::move(table));
  EXPECT_EQ(CacheObjectIndex::Table::roomFor(5000), index.room());
  Records records;
  for (int number = 0; number < 5000; ++number) EXPECT_TRUE(insert(index, records.make(number))) << number;
  for (int number = 0; number < 5000; ++number) EXPECT_FALSE(insert(index, records.make(number))) << number;
}

TEST(CacheObjectIndex, DropsATableMadeAheadThatItCannotGrowInto) {
  struct Case {
    const char* what;
    std::size_t records;
    bool otherMemory;
  };
  for (const Case& test : {Case{"no larger", 100, false}, Case{"of other memory", 5000, true}}) {
    RefusableMemory memory;
    RefusableMemory other;
    CacheObjectIndex index(&memory);
    Records records;
    for (int number = 0; number < 300; ++number) insert(index, records.make(number));
    const std::size_t room = index.room();
    index.growInto(CacheObjectIndex::Table(test.records, test.otherMemory ? &other : &memory));
    EXPECT_EQ(room, index.room()) << test.what;
    for (int number = 0; number < 3000; ++number) insert(index, records.make(number));
    for (int number = 0; number < 3000; ++number) EXPECT_FALSE(insert(index, records.make(number))) << test.what;
  }
}

}  // namespace

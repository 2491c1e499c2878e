#include "object_batch.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::vector<std::string> textsOf(const ObjectBatch& batch) {
  std::vector<std::string> texts;
  for (const HashedRecord& object : batch.objects()) texts.emplace_back(object.record->text);
  return texts;
}

// A later line of an object is dropped, whatever its types: the first one
// decides, as in the list. Name and connection string both make the key.
TEST(ObjectBatch, KeepsEachObjectOnceAtItsFirstLine) {
  RecordMemory memory;
  ObjectBatch batch(memory);
  for (const char* text : {"\"A\" QX TABLE S.ONE", "\"A\" QY VIEW T.ONE", "\"B\" QX TABLE S.ONE",
                           "\"A\" QX TABLE S.TWO", "\"A\" QZ INVALID U.ONE"}) {
    ASSERT_TRUE(batch.add(text));
  }
  EXPECT_EQ((std::vector<std::string>{"\"A\" QX TABLE S.ONE", "\"B\" QX TABLE S.ONE", "\"A\" QX TABLE S.TWO"}),
            textsOf(batch));
  EXPECT_EQ(std::string("\"A\" QX TABLE S.ONE\"B\" QX TABLE S.ONE\"A\" QX TABLE S.TWO").size(), batch.textBytes());
}

// Past the first table's size, and after clear and release, objects are
// told apart as before.
TEST(ObjectBatch, TellsObjectsApartAsItGrowsAndAfterClearOrRelease) {
  RecordMemory memory;
  ObjectBatch batch(memory);
  for (int round = 0; round < 3; ++round) {
    for (int copy = 0; copy < 2; ++copy) {
      for (int at = 0; at < 1000; ++at) ASSERT_TRUE(batch.add("\"C\" QX TABLE S.N" + std::to_string(at)));
    }
    ASSERT_EQ(1000u, batch.objects().size());
    EXPECT_EQ("\"C\" QX TABLE S.N999", batch.objects().back().record->text);
    if (round == 0) batch.clear();
    if (round == 1) batch.release();
  }
}

TEST(ObjectBatch, KeepsTheFirstFailureAndStops) {
  RecordMemory memory;
  ObjectBatch batch(memory);
  ASSERT_TRUE(batch.add("\"A\" QX TABLE S.ONE"));
  EXPECT_FALSE(batch.add("no quotes"));
  EXPECT_TRUE(batch.failure().has_value());
  EXPECT_EQ(1u, batch.objects().size());
}

}  // namespace

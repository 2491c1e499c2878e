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

// Handed to the list where they were made, the records stay where the
// batch made them, and the batch makes the next ones after them, also once
// it is released and another batch takes its memory. A batch whose objects
// the list mostly holds already is copied instead, and the next batch
// makes its records in its place.
TEST(ObjectBatch, TheListKeepsRecordsWhereTheyWereMadeUnlessMostWereListed) {
  CacheObjectList list;
  std::vector<const CacheObject*> made;
  {
    ObjectBatch batch(list.memory());
    for (int at = 0; at < 300; ++at) ASSERT_TRUE(batch.add(std::string("\"A\" QX TABLE S.N") + std::to_string(at)));
    for (const HashedRecord& object : batch.objects()) made.push_back(object.record);
    batch.handTo(list, ObjectBatch::Keeping::whereMade);
    ASSERT_EQ(300u, list.size());
    for (std::size_t at = 0; at < made.size(); ++at) EXPECT_EQ(made[at], &list[list.size() - 1 - at]);
    // The widths the outputs cut their pieces by: of the longest listed.
    EXPECT_EQ(std::string("\"A\" QX TABLE S.N299").size(), list.longestText());
    EXPECT_EQ(std::string("N299").size(), list.longestName());

    // 299 listed already, one new: copied, and its place used again.
    for (int at = 0; at < 300; ++at) ASSERT_TRUE(batch.add(std::string("\"A\" QX VIEW S.N") + std::to_string(at + 1)));
    const CacheObject* const copiedFrom = batch.objects().front().record;
    batch.handTo(list, ObjectBatch::Keeping::whereMade);
    ASSERT_EQ(301u, list.size());
    EXPECT_EQ("\"A\" QX VIEW S.N300", list[0].text);
    EXPECT_NE(copiedFrom, &list[0]);
    ASSERT_TRUE(batch.add("\"B\" QX TABLE S.N0"));
    EXPECT_EQ(copiedFrom, batch.objects().front().record);
    batch.handTo(list, ObjectBatch::Keeping::whereMade);
    EXPECT_EQ(copiedFrom, &list[0]);
    made.push_back(copiedFrom);
    // A stretch kept but never handed: released with the batch.
    ASSERT_TRUE(batch.add("\"C\" QX TABLE S.GONE"));
  }
  ObjectBatch next(list.memory());
  for (int at = 0; at < 3000; ++at) ASSERT_TRUE(next.add(std::string("\"D\" QY VIEW T.M") + std::to_string(at)));
  ASSERT_EQ(302u, list.size());
  EXPECT_EQ("\"B\" QX TABLE S.N0", list[0].text);
  EXPECT_EQ("\"A\" QX VIEW S.N300", list[1].text);
  for (std::size_t at = 0; at < 300; ++at) {
    const CacheObject& record = list[list.size() - 1 - at];
    EXPECT_EQ(made[at], &record);
    EXPECT_EQ(std::string("\"A\" QX TABLE S.N") + std::to_string(at), record.text);
    EXPECT_EQ(std::string("N") + std::to_string(at), record.objectName);
    EXPECT_EQ("TABLE", record.objectType);
  }
}

// Copies leave nothing of the batch's memory to the list: the next batch
// makes its records in the same place.
TEST(ObjectBatch, CopiesMakeRoomForTheNextBatch) {
  CacheObjectList list;
  ObjectBatch batch(list.memory());
  ASSERT_TRUE(batch.add("\"A\" QX TABLE S.ONE"));
  const CacheObject* const first = batch.objects().front().record;
  batch.handTo(list, ObjectBatch::Keeping::copies);
  ASSERT_TRUE(batch.add("\"A\" QX TABLE S.TWO"));
  EXPECT_EQ(first, batch.objects().front().record);
  batch.handTo(list, ObjectBatch::Keeping::copies);
  ASSERT_EQ(2u, list.size());
  EXPECT_EQ("\"A\" QX TABLE S.TWO", list[0].text);
  EXPECT_EQ("\"A\" QX TABLE S.ONE", list[1].text);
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

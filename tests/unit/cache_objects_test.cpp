#include "cache_objects.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_records.h"

namespace {

TEST(CacheObjectList, FirstRecordOfAnObjectDecidesItsTypes) {
  CacheObjectList list;
  const std::string first = "c|QX|TABLE|N";
  const std::string again = "c|QY|VIEW|N";
  EXPECT_TRUE(list.add(first, fieldsOf(first)));
  EXPECT_TRUE(list.isListed(fieldsOf(again)));
  EXPECT_FALSE(list.add(again, fieldsOf(again)));
  ASSERT_EQ(1u, list.size());
  EXPECT_EQ("QX", list.begin()->dbtype);
  EXPECT_EQ("TABLE", list.begin()->objectType);
}

TEST(CacheObjectList, RecordsPointIntoTheirOwnCopy) {
  CacheObjectList list;
  {
    std::string source = "c|Q|T|N";
    list.add(source, fieldsOf(source));
    source.assign(source.size(), '#');
  }
  for (int i = 0; i < 1000; ++i) {
    const std::string text = "c|Q|T|" + std::to_string(i);
    list.add(text, fieldsOf(text));
  }
  const CacheObject& oldest = *std::prev(list.end());
  EXPECT_EQ("c|Q|T|N", oldest.text);
  EXPECT_EQ("c", oldest.connectionString);
  EXPECT_EQ("N", oldest.objectName);
  EXPECT_EQ(oldest.text.data() + 6, oldest.objectName.data());
}

// A batch holds some records before it looks them up; what it adds, and in
// which order, must not depend on where one batch ends and the next begins.
TEST(CacheObjectListBatch, AddsWhatAddWouldInTheSameOrder) {
  // Each object twice in a row, again 40 lines later, and its name under
  // another connection 20 lines later; the dbtype tells the lines apart.
  std::vector<std::string> texts;
  for (int i = 0; i < 100; ++i) {
    std::string& text = texts.emplace_back("c");
    text.append(std::to_string(i / 2 % 4)).append("|Q").append(std::to_string(i)).append("|T|");
    text.append(std::to_string(i / 2 % 10));
  }
  texts.insert(texts.begin() + 5, "c0|QX|VIEW|" + std::string(70000, 'n'));  // longer than a batch holds
  texts.insert(texts.begin() + 6, "c0|QY|TABLE|" + std::string(70000, 'n'));
  texts.insert(texts.begin() + 7, "c0|QZ|PROC|" + std::string(40000, 'm'));
  texts.insert(texts.begin() + 8, "c0|QZ|PROC|" + std::string(40000, 'k'));

  CacheObjectList one;
  for (const std::string& text : texts) one.add(text, fieldsOf(text));
  CacheObjectList batched;
  {
    CacheObjectList::Batch batch(batched);
    for (std::string text : texts) {
      batch.add(text, fieldsOf(text));
      text.assign(text.size(), '#');  // the batch keeps its own copy
    }
  }

  ASSERT_EQ(one.size(), batched.size());
  for (auto want = one.begin(), got = batched.begin(); want != one.end(); ++want, ++got) {
    EXPECT_EQ(want->text, got->text);
    EXPECT_EQ(want->dbtype, got->dbtype);
    EXPECT_EQ(want->objectType, got->objectType);
  }
}

}  // namespace

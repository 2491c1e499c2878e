#include "cache_objects.h"

#include <gtest/gtest.h>

#include <string>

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

}  // namespace

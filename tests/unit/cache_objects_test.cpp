#include "cache_objects.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <memory>
#include <span>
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

// link looks ahead of the record it adds; what it adds, and in which
// order, must be what add gives one by one, whether the records linked stay
// where they were made or are copied.
TEST(CacheObjectList, LinkAddsWhatAddWouldInTheSameOrder) {
  // Each object twice in a row, again 40 lines later, and its name under
  // another connection 20 lines later; the dbtype tells the lines apart.
  std::vector<std::string> texts;
  for (int i = 0; i < 100; ++i) {
    std::string& text = texts.emplace_back("c");
    text.append(std::to_string(i / 2 % 4)).append("|Q").append(std::to_string(i)).append("|T|");
    text.append(std::to_string(i / 2 % 10));
  }
  texts.insert(texts.begin() + 5, "c0|QX|VIEW|" + std::string(70000, 'n'));
  texts.insert(texts.begin() + 6, "c0|QY|TABLE|" + std::string(70000, 'n'));

  CacheObjectList one;
  for (const std::string& text : texts) one.add(text, fieldsOf(text));
  for (const bool copied : {false, true}) {
    SCOPED_TRACE(copied ? "copied" : "kept where made");
    std::vector<std::unique_ptr<std::max_align_t[]>> places;
    std::vector<HashedRecord> made;
    for (const std::string& text : texts) {
      const std::size_t bytes = CacheObjectList::recordSize(text.size());
      places.push_back(std::make_unique<std::max_align_t[]>(bytes / sizeof(std::max_align_t) + 1));
      const CacheObjectFields fields = fieldsOf(text);
      made.push_back(HashedRecord{CacheObjectList::makeRecord(places.back().get(), text, fields),
                                  CacheObjectList::keyHash(fields)});
    }
    CacheObjectList all;
    // In two halves: the second meets objects the first listed.
    const std::span<const HashedRecord> halves[] = {std::span(made).first(50), std::span(made).subspan(50)};
    for (const std::span<const HashedRecord> half : halves) {
      all.reserve(half.size(), 0);
      const CacheObjectList::Linked linked = all.link(half);
      if (copied) all.copyNewest(linked.records);
    }
    if (copied) places.clear();  // the list keeps its own copies

    ASSERT_EQ(one.size(), all.size());
    EXPECT_EQ(one.longestText(), all.longestText());
    EXPECT_EQ(one.longestName(), all.longestName());
    for (auto want = one.begin(), got = all.begin(); want != one.end(); ++want, ++got) {
      EXPECT_EQ(want->text, got->text);
      EXPECT_EQ(want->dbtype, got->dbtype);
      EXPECT_EQ(want->objectType, got->objectType);
      EXPECT_EQ(got->text.data() + got->text.size() - got->objectName.size(), got->objectName.data());
    }
    for (const std::string& text : texts) EXPECT_TRUE(all.isListed(fieldsOf(text)));
  }
}

// The index starts small and must grow, keeping every record it held:
// objects far past its first size, then each of them again.
TEST(CacheObjectList, ListsEachOfManyObjectsOnce) {
  std::vector<std::string> texts;
  for (int i = 0; i < 5000; ++i) {
    std::string& text = texts.emplace_back("c");
    text.append(std::to_string(i % 3)).append("|Q|T|n").append(std::to_string(i));
  }
  CacheObjectList list;
  for (const std::string& text : texts) EXPECT_TRUE(list.add(text, fieldsOf(text)));
  for (const std::string& text : texts) EXPECT_FALSE(list.add(text, fieldsOf(text))) << text;
  EXPECT_EQ(texts.size(), list.size());
  for (const std::string& text : texts) EXPECT_TRUE(list.isListed(fieldsOf(text))) << text;
}

}  // namespace

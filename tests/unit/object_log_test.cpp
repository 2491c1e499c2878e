/*
 * Writes small object lists to a temporary stream and compares the text that comes out, covering
 * the line format, the order and the size bound.
 */
#include "object_log.h"

#include <gtest/gtest.h>

#include <string_view>

#include "test_files.h"
#include "test_records.h"

namespace {

TEST(WriteObjectLog, WritesOneLinePerRecordInListOrder) {
  // The list runs from the last record read to the first, so the log shows L first and ORDERS
  // last. INVALID in capitals is written as TABLE, while lower-case invalid stays as it is.
  const CacheObjectList list = listReadFrom(
      {"DSN=Sales;UID=rep|QX|INVALID|ORDERS", "c|QX|VIEW|V", "c|QX|TABLE|T", "c|QX|PROC|P", "c|QX|invalid|L"});
  const TemporaryStream out;
  ASSERT_TRUE(writeObjectLog(*out, list));
  EXPECT_EQ(
      "c ( QX ) invalid - L\n"
      "c ( QX ) PROC - P\n"
      "c ( QX ) TABLE - T\n"
      "c ( QX ) VIEW - V\n"
      "DSN=Sales;UID=rep ( QX ) TABLE - ORDERS\n",
      contentsOf(*out));
}

// A line takes no more than the bound the log's pieces are cut by.
TEST(WriteObjectLog, KeepsEachLineWithinItsBound) {
  // Even "|||", with four empty fields, gets the full markup: 3 bytes in, 10 out with the line
  // feed.
  for (const std::string_view text : {"|||", "a|b|INVALID|c", "c|QX|PROCEDURE|P", "&&&|\"|VIEW|'"}) {
    SCOPED_TRACE(text);
    const TemporaryStream out;
    ASSERT_TRUE(writeObjectLog(*out, listReadFrom({text})));
    EXPECT_LE(contentsOf(*out).size(), text.size() + kLogLineMarkupBytes);
  }
}

TEST(WriteObjectLog, WritesNothingForAnEmptyList) {
  const TemporaryStream out;
  ASSERT_TRUE(writeObjectLog(*out, CacheObjectList()));
  EXPECT_EQ("", contentsOf(*out));
}

}  // namespace

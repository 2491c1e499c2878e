#include "trace_reader.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "test_files.h"

namespace {

using namespace std::string_literals;

// A trace line as the traced software writes it.
std::string cacheObjectLine(std::string_view connection, std::string_view dbtype, std::string_view type,
                            std::string_view qualifiedName) {
  return "<TraceEvent time=\"1\">-- CACHEOBJECT \"" + std::string(connection) + "\" " + std::string(dbtype) +
         " " + std::string(type) + " " + std::string(qualifiedName) + "</TraceEvent>\r\n";
}

std::string describe(const CacheObjectFields& fields) {
  return std::string(fields.connectionString) + "|" + std::string(fields.dbtype) + "|" +
         std::string(fields.objectType) + "|" + std::string(fields.objectName);
}

// One "connection|dbtype|type|name" string per record, in list order.
std::vector<std::string> read(std::string_view trace) {
  const TemporaryStream in(trace);
  const TraceReadResult result = readCacheObjects(*in);
  EXPECT_FALSE(result.malformedLine);
  EXPECT_FALSE(result.readFailed);
  std::vector<std::string> records;
  for (const CacheObject& object : result.objects) records.push_back(describe(object));
  return records;
}

TEST(ParseCacheObjectText, SplitsWellShapedTexts) {
  struct Case {
    std::string text;
    const char* fields;
  };
  const Case cases[] = {
      {"\"DSN=Sales;UID=rep\" QX TABLE SALES.DBO.ORDERS", "DSN=Sales;UID=rep|QX|TABLE|ORDERS"},
      {"\"a b\"   QX   VIEW   S.N", "a b|QX|VIEW|N"},
      {"\"\" QX TABLE S.N", "|QX|TABLE|N"},
      {"\"c\" QX TABLE S.", "c|QX|TABLE|"},
      {"\"c\"\tQX TABLE S.N", "c|\tQX|TABLE|N"},
      {"\"c\"QX TABLE S.N", "c|QX|TABLE|N"},
      {"\"c\" QX TABLE a.b c.d ", "c|QX|TABLE|d "},
      {"\"c\" QX TABLE  .N", "c|QX|TABLE|N"},
      {"lead \"c\" QX odd S.N", "c|QX|odd|N"},
      {"\"c\" QX TABLE .N -- CACHEOBJECT \"d\" Q T s.m", "c|QX|TABLE|m"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto parsed = parseCacheObjectText(c.text);
    ASSERT_TRUE(std::holds_alternative<CacheObjectFields>(parsed));
    EXPECT_EQ(c.fields, describe(std::get<CacheObjectFields>(parsed)));
  }
}

// Each shape check names its own line; texts that fail the same check name
// the same one.
TEST(ParseCacheObjectText, NamesTheFailedCheckOfAMalformedText) {
  struct Case {
    const char* text;
    int check;  // 0 no opening quote, 1 no closing quote, 2 no space after the dbtype,
                // 3 no space after the object type, 4 no period in the name
  };
  const Case cases[] = {
      {"no quote QX TABLE S.N", 0},  {"", 0},
      {"\"unclosed QX TABLE S.N", 1}, {"\"", 1},
      {"\"c\" QX", 2},                {"\"c\"   ", 2},
      {"\"c\" QX TABLE", 3},          {"\"c\" QX    ", 3},
      {"\"c\" QX TABLE NOPERIOD", 4}, {"\"c\" QX TABLE    ", 4},
  };
  std::map<int, unsigned> lineOfCheck;
  std::set<unsigned> lines;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto parsed = parseCacheObjectText(c.text);
    ASSERT_TRUE(std::holds_alternative<CheckFailure>(parsed));
    const CheckFailure failure = std::get<CheckFailure>(parsed);
    EXPECT_TRUE(std::string_view(failure.file).ends_with("trace_reader.cpp"));
    const auto [known, added] = lineOfCheck.emplace(c.check, failure.line);
    EXPECT_EQ(known->second, failure.line);
    lines.insert(failure.line);
  }
  EXPECT_EQ(lineOfCheck.size(), lines.size());
}

TEST(ReadCacheObjects, ListsNewestFirst) {
  const std::string trace = cacheObjectLine("c", "QX", "TABLE", "S.A") + "other\r\n" +
                            cacheObjectLine("c", "QX", "VIEW", "S.B") + cacheObjectLine("c", "QX", "PROC", "S.C");
  EXPECT_EQ((std::vector<std::string>{"c|QX|PROC|C", "c|QX|VIEW|B", "c|QX|TABLE|A"}), read(trace));
}

TEST(ReadCacheObjects, KeepsOneRecordPerNameAndConnection) {
  const std::string trace = cacheObjectLine("c", "QX", "TABLE", "S.A") + cacheObjectLine("c", "QY", "VIEW", "T.A") +
                            cacheObjectLine("C", "QX", "TABLE", "S.A") + cacheObjectLine("c", "QX", "TABLE", "S.a") +
                            cacheObjectLine("d", "QX", "TABLE", "S.A");
  EXPECT_EQ((std::vector<std::string>{"d|QX|TABLE|A", "c|QX|TABLE|a", "C|QX|TABLE|A", "c|QX|TABLE|A"}),
            read(trace));
}

TEST(ReadCacheObjects, KeyHoldsWholeNamesNotPrefixes) {
  // Names and connections that differ only in where one ends and the other starts.
  const std::string trace = cacheObjectLine("ab", "Q", "T", "S.c") + cacheObjectLine("a", "Q", "T", "S.bc") +
                            cacheObjectLine("ab", "Q", "T", "S.c");
  EXPECT_EQ((std::vector<std::string>{"a|Q|T|bc", "ab|Q|T|c"}), read(trace));
}

TEST(ReadCacheObjects, EmptyForATraceWithoutCacheObjects) {
  EXPECT_TRUE(read("").empty());
  EXPECT_TRUE(read("<TraceEvent>nothing</TraceEvent>\r\n").empty());
}

TEST(ReadCacheObjects, StopsAtTheFirstMalformedLine) {
  const std::string trace = cacheObjectLine("c", "QX", "TABLE", "S.A") + "-- CACHEOBJECT \"c\" QX TABLE\r\n" +
                            "-- CACHEOBJECT no quote\r\n";
  const TemporaryStream in(trace);
  const TraceReadResult result = readCacheObjects(*in);
  ASSERT_TRUE(result.malformedLine);
  const CheckFailure expected = std::get<CheckFailure>(parseCacheObjectText("\"c\" QX TABLE"));
  EXPECT_EQ(expected.line, result.malformedLine->line);
}

TEST(ReadCacheObjects, RecordsOwnTheirText) {
  const TemporaryStream in(cacheObjectLine("DSN=x", "QX", "TABLE", "S.N") + "\n");
  const TraceReadResult result = readCacheObjects(*in);
  ASSERT_EQ(1u, result.objects.size());
  const CacheObject& object = *result.objects.begin();
  EXPECT_EQ("\"DSN=x\" QX TABLE S.N", object.text);
  const auto inText = [&object](std::string_view field) {
    return field.data() >= object.text.data() && field.data() + field.size() <= object.text.data() + object.text.size();
  };
  EXPECT_TRUE(inText(object.connectionString) && inText(object.dbtype) && inText(object.objectType) &&
              inText(object.objectName));
}

}  // namespace

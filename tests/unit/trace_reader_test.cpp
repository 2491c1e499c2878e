/*
 * Checks `parseCacheObjectText` on texts it splits into four fields and on texts it refuses with a
 * `CheckFailure`. Split fields are compared as one string joined by bars. Refusals are compared by
 * line with one another, so no line number of the parser is written down here.
 */
#include "trace_reader.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <string_view>
#include <variant>

#include "trace_reads.h"

namespace {

TEST(ParseCacheObjectText, SplitsWellShapedTexts) {
  struct Case {
    std::string text;
    const char* fields;
  };
  // The name starts after the last period of the whole text, so "a.b c.d " gives "d " with its
  // trailing space. Runs of spaces between fields are skipped, but a tab stays in the field.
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
      {"no quote QX TABLE S.N", 0},
      {"", 0},
      {"\"unclosed QX TABLE S.N", 1},
      {"\"", 1},
      {"\"c\" QX", 2},
      {"\"c\"   ", 2},
      {"\"c\" QX TABLE", 3},
      {"\"c\" QX    ", 3},
      {"\"c\" QX TABLE NOPERIOD", 4},
      {"\"c\" QX TABLE    ", 4},
  };
  std::map<int, unsigned> lineOfCheck;
  std::set<unsigned> lines;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto parsed = parseCacheObjectText(c.text);
    ASSERT_TRUE(std::holds_alternative<CheckFailure>(parsed));
    const CheckFailure failure = std::get<CheckFailure>(parsed);
    EXPECT_TRUE(std::string_view(failure.file).ends_with("trace_reader.cpp"));
    // `emplace` leaves an existing entry alone, so `known` holds the line of the first text that
    // failed this check, and later ones must match it.
    const auto [known, added] = lineOfCheck.emplace(c.check, failure.line);
    EXPECT_EQ(known->second, failure.line);
    lines.insert(failure.line);
  }
  // The set merges equal lines: if two of the five checks shared one, it would hold 4 against the
  // map's 5.
  EXPECT_EQ(lineOfCheck.size(), lines.size());
}

}  // namespace

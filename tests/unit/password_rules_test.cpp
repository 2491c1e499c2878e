/*
 * Checks the two halves of choosing a password: a command-line value is split into filter, rank
 * and password, then the rules are matched against a connection string. The rank set by the first
 * half decides between matches in the second, and the order given settles ties.
 */
#include "password_rules.h"

#include "fallback_password.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

// The build's fallback password ("changeme" unless configured otherwise).
constexpr std::string_view kFallback = kFallbackPassword;

// Rules as on the command line, first given first.
std::vector<PasswordRule> rulesGiven(const std::vector<std::string_view>& values) {
  // Keeps the order given, on which selectPassword relies when ranks are equal.
  std::vector<PasswordRule> rules;
  for (const std::string_view value : values) rules.push_back(parsePasswordRule(value));
  return rules;
}

// Later colons belong to the password: "DSN=a:b:c" gives the filter "DSN=a" and the password
// "b:c". The rank is the filter's length, here 5. No filter and an empty one both rank 0, though
// they stay distinct.
TEST(ParsePasswordRule, SplitsAtTheFirstColon) {
  struct Case {
    const char* value;
    std::optional<std::string> filter;
    std::int32_t rank;
    const char* password;
  };
  const Case cases[] = {
      {"pw", std::nullopt, 0, "pw"}, {"", std::nullopt, 0, ""}, {"DSN=a:b:c", "DSN=a", 5, "b:c"},
      {":pw", "", 0, "pw"},          {"f:", "f", 1, ""},        {"::", "", 0, ":"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    const PasswordRule rule = parsePasswordRule(c.value);
    EXPECT_EQ(c.filter, rule.filter);
    EXPECT_EQ(c.rank, rule.rank);
    EXPECT_EQ(c.password, rule.password);
  }
}

// A filter matches when the connection string contains it, case included. The highest rank wins
// wherever it stands: "AB" (2) beats "A" (1) in either order. Among equals the last given wins, so
// "AB" then "BC" gives "bc", and "all" and ":empty" beat each other by position alone.
TEST(SelectPassword, PicksTheMostSpecificMatchingRule) {
  // Holds AB and BC, and so A.
  const std::string connection = "DSN=xABCx";
  struct Case {
    std::vector<std::string_view> given;
    std::string_view password;
  };
  const Case cases[] = {
      {{}, kFallback},
      {{"A:a", "AB:ab"}, "ab"},
      {{"AB:ab", "A:a"}, "ab"},
      {{"AB:ab", "BC:bc"}, "bc"},
      {{"BC:bc", "AB:ab"}, "ab"},
      {{"ZZ:zz"}, kFallback},
      {{":empty"}, "empty"},
      {{"all"}, "all"},
      {{"all", "ZZ:zz"}, "all"},
      {{"all", "A:a"}, "a"},
      {{"all", ":empty"}, "empty"},
      {{":empty", "all"}, "all"},
      {{"A:a", "all"}, "a"},
      {{"first", "second"}, "second"},
      {{"AB:ab", "all", "A:a"}, "ab"},
      {{"q:pass:with:colons"}, kFallback},
      {{"DSN=x:pass:with:colons"}, "pass:with:colons"},
      {{"dsn=x:lower"}, kFallback},
  };
  for (const Case& c : cases) {
    std::string given;
    for (const std::string_view value : c.given) given += "-p " + std::string(value) + " ";
    SCOPED_TRACE(given);
    EXPECT_EQ(c.password, selectPassword(rulesGiven(c.given), connection));
  }
}

// The empty text is contained in every string, even an empty one, while "A" is not, which leaves
// the fallback.
TEST(SelectPassword, EmptyFilterMatchesAnEmptyConnectionString) {
  EXPECT_EQ("e", selectPassword(rulesGiven({":e"}), ""));
  EXPECT_EQ(kFallback, selectPassword(rulesGiven({"A:a"}), ""));
}

}  // namespace

// The "-p" rules and the choice of a data source's password among them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// One "-p" value: "filter:password" or a password alone.
struct PasswordRule {
  std::optional<std::string> filter;  // none: the rule is for every data source
  std::int32_t rank = 0;              // the filter's length in bytes; 0 without one
  std::string password;               // after the first colon, or the whole value
};

// The rule of one "-p" value: split at its first colon, when it has one.
PasswordRule parsePasswordRule(std::string_view value);

// The password for the data source of `connectionString`, from `rules` in
// the order they were given: of the rules whose filter occurs in it, the
// one with the longest filter, and among equally long ones the last given;
// a rule without a filter ranks as an empty filter. Without a matching
// rule, the fallback password set when the program is built. Borrowed from
// `rules` or static.
std::string_view selectPassword(const std::vector<PasswordRule>& rules, std::string_view connectionString);

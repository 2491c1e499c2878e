// Password selection: a walk over the rules from the last given to the
// first, keeping the best-ranked match.
#include "password_rules.h"

#include "fallback_password.h"

namespace {

constexpr std::int32_t kFallbackRank = -1;

}  // namespace

PasswordRule parsePasswordRule(std::string_view value) {
  const std::size_t colon = value.find(':');
  if (colon == std::string_view::npos) return PasswordRule{std::nullopt, 0, std::string(value)};
  return PasswordRule{std::string(value.substr(0, colon)), static_cast<std::int32_t>(colon),
                      std::string(value.substr(colon + 1))};
}

std::string_view selectPassword(const std::vector<PasswordRule>& rules, std::string_view connectionString) {
  std::string_view password = kFallbackPassword;
  std::int32_t rank = kFallbackRank;
  // Ranges' reverse view does not build with clang 14 and libstdc++ 12.
  for (auto rule = rules.rbegin(); rule != rules.rend(); ++rule) {
    // A rule met later in the walk must rank strictly higher to replace the choice.
    const bool matches =
        rule->filter ? connectionString.find(*rule->filter) != std::string_view::npos && rule->rank > rank : rank < 0;
    if (matches) {
      password = rule->password;
      rank = rule->rank;
    }
  }
  return password;
}

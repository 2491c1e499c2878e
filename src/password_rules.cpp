// Password selection: a walk over the rules, newest first, keeping the
// best-ranked match.
#include "password_rules.h"

#include <cstdint>

#ifndef COBJSCAN_FALLBACK_PASSWORD
#error "COBJSCAN_FALLBACK_PASSWORD must be set by the build"
#endif

namespace {

constexpr std::string_view kFallbackPassword = COBJSCAN_FALLBACK_PASSWORD;
constexpr std::int32_t kFallbackRank = -1;

}  // namespace

std::string_view selectPassword(const std::vector<PasswordRule>& rules, std::string_view connectionString) {
  std::string_view password = kFallbackPassword;
  std::int32_t rank = kFallbackRank;
  for (const PasswordRule& rule : rules) {
    // A later rule must rank strictly higher to replace the choice.
    const bool matches = rule.filter ? connectionString.find(*rule.filter) != std::string_view::npos && rule.rank > rank
                                     : rank < 0;
    if (matches) {
      password = rule.password;
      rank = rule.rank;
    }
  }
  return password;
}

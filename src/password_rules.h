// Choosing the password of a data source from the "-p" rules.
#pragma once

#include <string_view>
#include <vector>

#include "options.h"

// The password for the data source of `connectionString`: of the rules
// whose filter occurs in it, the one with the longest filter, and among
// equally long ones the first in `rules` (the last given); a rule without
// a filter ranks as an empty filter. Without a matching rule, the fallback
// password set when the program is built. Borrowed from `rules` or static.
std::string_view selectPassword(const std::vector<PasswordRule>& rules, std::string_view connectionString);

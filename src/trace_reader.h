// The shape of a cache-object text, and its check.
#pragma once

#include <string_view>
#include <variant>

#include "cache_object.h"
#include "check_failure.h"

// Splits a cache-object text, shaped like
//   "DSN=Sales;UID=rep" QX TABLE SALES.DBO.ORDERS
// into its fields (views into `text`), or names the shape check that failed.
std::variant<CacheObjectFields, CheckFailure> parseCacheObjectText(std::string_view text);

// Cache-object records built straight from their fields, for unit tests.
#pragma once

#include <initializer_list>
#include <string_view>

#include "cache_objects.h"

// The fields of "CONNECTION|DBTYPE|TYPE|NAME", as views into `text`.
CacheObjectFields fieldsOf(std::string_view text);

// The list the reader makes from objects read in this order, each given as
// for fieldsOf: the last one given comes first.
CacheObjectList listReadFrom(std::initializer_list<std::string_view> texts);

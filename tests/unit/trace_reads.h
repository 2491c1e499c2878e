// Traces read every way, for the reader's tests: in one pass and in chunks
// on several threads.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "trace_read.h"
#include "trace_reader.h"

// A trace line as the traced software writes it.
std::string cacheObjectLine(std::string_view connection, std::string_view dbtype, std::string_view type,
                            std::string_view qualifiedName);

// "connection|dbtype|type|name".
std::string describe(const CacheObjectFields& fields);
// "T threads, chunks of C".
std::string describe(const ReadSettings& way);

// What a read gives: "connection|dbtype|type|name" per record in list
// order, then the line of the failed check, if any.
std::vector<std::string> outcomeOf(const TraceReadResult& result);

// The outcome of reading `trace`, the same in every way of reading: one
// pass, and several threads on chunks so small that their edges fall
// everywhere in a short trace.
std::vector<std::string> readEveryWay(std::string_view trace);

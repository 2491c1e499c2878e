// The extraction script: an XML file that tells rowprobe which objects of
// which data sources to read, and what to do with the rows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string_view>
#include <vector>

#include "cache_objects.h"
#include "password_rules.h"
#include "record_output.h"

struct ScriptSettings {
  const std::vector<PasswordRule>& passwordRules;
  std::int32_t rowCount;      // maxrows of every object
  bool randomize;             // ask for random data in the recreated tables
  std::string_view baseName;  // names the dump and replication files
};

// The most bytes a record's part of the script takes, the end of the
// element before it, its element's start and its line, from the sizes of
// its text and name: what the script's pieces are cut by.
struct ScriptRecordBound {
  std::size_t markupBytes;  // all but the escaped fields
  std::size_t of(std::size_t textBytes, std::size_t nameBytes) const;
};
ScriptRecordBound scriptRecordBound(const ScriptSettings& settings);

// Writes the whole script for `objects`, in list order, to `out`: one
// database element for each run of records with the same connection
// string. Flushes `out`; returns false when a write or the flush failed.
// Formatted on `output.threads` threads when the list is long (see
// writeRecords), with the same bytes.
bool writeExtractScript(std::FILE& out, const CacheObjectList& objects, const ScriptSettings& settings,
                        const OutputSettings& output = {});

// The object log: one plain-text line per distinct cache object.
#pragma once

#include <cstdio>

#include "cache_objects.h"
#include "output_buffer.h"

// Writes "CONNECTION ( DBTYPE ) TYPE - NAME" for every record in list order,
// TYPE "INVALID" written as "TABLE", then flushes `out`. Returns false when
// a write or the flush failed. `writeSize` as for OutputBuffer.
bool writeObjectLog(std::FILE& out, const CacheObjectList& objects, std::size_t writeSize = kOutputWriteSize);

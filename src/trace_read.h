// Reading a trace into its list of distinct cache objects.
#pragma once

#include <cstdio>

#include "chunk_read_seam.h"
#include "read_settings.h"
#include "trace_read_result.h"

// Reads `in` (opened in binary mode) to its end and lists each object once.
// A regular file of `parallelFrom` bytes or more is read on `threads`
// threads, in chunks; anything else (a pipe, a FIFO, a device, a small file)
// in one pass, as is any trace once an allocation of the run has failed.
// Both give the same result, byte for byte. A helper thread out of memory
// hands its chunk back; once none is left, the calling thread reads the
// rest as one pass does. A regular file ends, on every way, with the line
// that runs through the size it had as opened (`openedAs`), read on as far
// as a file appended to meanwhile holds it (one opened empty, as the
// system's files in /proc say they are, is read to its end); found shorter
// than that as the read ends, as long with another modification time, or
// with other bytes where it was sampled as opened (`openedAs` taken by
// sampledFileStamp), it was rewritten under the run, and the read fails.
// Tests reach into the chunked read through `seam`.
TraceReadResult readCacheObjects(std::FILE& in, const ReadSettings& settings = {}, const ChunkReadSeam& seam = {});

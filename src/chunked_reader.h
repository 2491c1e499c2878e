// Reading a trace file on several threads, a chunk at a time.
#pragma once

#include <cstdint>
#include <cstdio>

#include "chunk_read_seam.h"
#include "object_batch.h"
#include "read_settings.h"
#include "trace_read_result.h"

// Reads the regular file `trace`, opened with `size` bytes, as
// readCacheObjects does in one pass, with the same result, its last line
// read on as far as a file appended to since holds it. The file is cut
// into chunks of `settings.chunkSize`; a chunk owns the lines that begin
// in it and reads on past its end to finish the last of them.
// `settings.threads` threads, this one among them, scan and split chunks,
// and add their objects to the list in file order, so the first
// appearance in the file decides as in one pass.
// `seam` is the tests'.
TraceReadResult readCacheObjectsInChunks(std::FILE& trace, std::uint64_t size, const ReadSettings& settings,
                                         const ChunkReadSeam& seam);

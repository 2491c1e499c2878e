// Samples of a regular file's bytes: a few pages that tell one content of
// a size from another without reading it all.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

#include "platform_file.h"

// A page of the first `size` bytes of `file` at their start, their middle
// and their end, read at those offsets (the stream's position is not
// moved), through an opening of its own with `ownOpening`, as a file opened
// for writing only needs (PositionalReader); none when a read failed or
// found fewer bytes.
std::optional<std::string> sampleBytes(std::FILE& file, std::uint64_t size, bool ownOpening = false);

// The stamp of `file` with samples of its bytes (empty when they could not
// be read); none when it is no regular file.
std::optional<FileStamp> sampledFileStamp(std::FILE& file);

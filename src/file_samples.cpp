// A page each at three places of a file, read at their offsets.
#include "file_samples.h"

#include <algorithm>

std::optional<std::string> sampleBytes(std::FILE& file, std::uint64_t size, bool ownOpening) {
  // A page at each of three places tells a file from another of its size
  // and time, and costs no more than one read of each.
  const std::size_t page = static_cast<std::size_t>(std::min<std::uint64_t>(size, 4096));
  PositionalReader reader(file, ownOpening);
  // Read as chunks are, whether cached or not, so that pread64 stays the
  // read ahead's alone (tests fail its reads by call).
  reader.whenNotCached([](std::uint64_t) {});
  std::string samples;
  std::string bytes(page, '\0');
  for (const std::uint64_t at : {std::uint64_t{0}, (size - page) / 2, size - page}) {
    if (reader.readAt(at, bytes.data(), page) != page) return std::nullopt;
    samples += bytes;
  }
  return samples;
}

std::optional<FileStamp> sampledFileStamp(std::FILE& file) {
  std::optional<FileStamp> stamp = regularFileStamp(file);
  if (stamp) stamp->samples = sampleBytes(file, stamp->size).value_or(std::string());
  return stamp;
}

// The machine's limit for reading a trace: counts the lines holding the
// marker's rare byte with nothing else done, by positional reads or by a
// mapping, on one thread or on many over equal ranges; then, with --write,
// writes that many bytes into each new file OUTPUT, 1 MiB a write, all of
// them at once, one thread each, as cobjscan writes its outputs once the
// whole trace is read. bench/run.sh sets cobjscan beside it.
//
//   read_limit --mode pread|mmap [--block BYTES] [--threads N] [--write BYTES OUTPUT]... TRACE
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace {

constexpr char kRareByte = 'J';  // of "-- CACHEOBJECT "

std::size_t countIn(const char* from, const char* end) {
  std::size_t hits = 0;
  while (const void* found = std::memchr(from, kRareByte, static_cast<std::size_t>(end - from))) {
    ++hits;
    from = static_cast<const char*>(found) + 1;
  }
  return hits;
}

std::size_t countByReads(int fd, std::size_t begin, std::size_t end, std::size_t block) {
  const auto buffer = std::make_unique<char[]>(block);
  std::size_t hits = 0;
  for (std::size_t at = begin; at < end;) {
    const ssize_t got = ::pread(fd, buffer.get(), std::min(block, end - at), static_cast<off_t>(at));
    if (got <= 0) break;
    hits += countIn(buffer.get(), buffer.get() + got);
    at += static_cast<std::size_t>(got);
  }
  return hits;
}

// Maps `block` bytes at a time and unmaps them behind the search.
std::size_t countByMapping(int fd, std::size_t begin, std::size_t end, std::size_t block) {
  const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  std::size_t hits = 0;
  for (std::size_t at = begin / page * page; at < end; at += block) {
    const std::size_t size = std::min(block, end - at);
    void* map = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, static_cast<off_t>(at));
    if (map == MAP_FAILED) break;
    const char* bytes = static_cast<const char*>(map);
    const std::size_t skip = at < begin ? begin - at : 0;
    hits += countIn(bytes + skip, bytes + size);
    ::munmap(map, size);
  }
  return hits;
}

// Writes `bytes` bytes into a new file at `path`; false when that fails.
bool writeBytes(const std::string& path, std::size_t bytes) {
  constexpr std::size_t kWrite = std::size_t{1} << 20;
  const std::string text(kWrite, 'x');
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return false;
  bool written = true;
  for (std::size_t left = bytes; left > 0 && written;) {
    const ssize_t put = ::write(fd, text.data(), std::min(kWrite, left));
    written = put > 0;
    left -= written ? static_cast<std::size_t>(put) : 0;
  }
  return ::close(fd) == 0 && written;
}

}  // namespace

int main(int argc, char** argv) {
  std::string mode = "pread";
  std::size_t block = std::size_t{128} << 10;
  unsigned threads = 1;
  const char* path = nullptr;
  std::vector<std::pair<std::size_t, std::string>> outputs;  // bytes, path
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--mode" && i + 1 < argc) mode = argv[++i];
    else if (arg == "--block" && i + 1 < argc) block = std::strtoull(argv[++i], nullptr, 10);
    else if (arg == "--threads" && i + 1 < argc) threads = static_cast<unsigned>(std::strtoul(argv[++i], nullptr, 10));
    else if (arg == "--write" && i + 2 < argc) {
      outputs.emplace_back(std::strtoull(argv[i + 1], nullptr, 10), argv[i + 2]);
      i += 2;
    } else path = argv[i];
  }
  const int fd = path != nullptr ? ::open(path, O_RDONLY) : -1;
  struct stat status {};
  if (fd < 0 || ::fstat(fd, &status) != 0 || threads == 0 || block == 0 || (mode != "pread" && mode != "mmap")) {
    std::fputs("usage: read_limit --mode pread|mmap [--block BYTES] [--threads N] [--write BYTES OUTPUT]... TRACE\n",
               stderr);
    return 2;
  }
  const std::size_t size = static_cast<std::size_t>(status.st_size);
  std::atomic<std::size_t> hits{0};
  std::vector<std::thread> workers;
  for (unsigned t = 0; t < threads; ++t) {
    workers.emplace_back([&, t] {
      const std::size_t begin = size / threads * t;
      const std::size_t end = t + 1 == threads ? size : size / threads * (t + 1);
      hits += mode == "pread" ? countByReads(fd, begin, end, block) : countByMapping(fd, begin, end, block);
    });
  }
  for (std::thread& worker : workers) worker.join();
  std::atomic<bool> written{true};
  std::vector<std::thread> writers;
  for (const auto& [bytes, output] : outputs) {
    writers.emplace_back([&, bytes = bytes, output = output] {
      if (!writeBytes(output, bytes)) written = false;
    });
  }
  for (std::thread& writer : writers) writer.join();
  if (!written) {
    std::perror("read_limit");
    return 1;
  }
  std::printf("%zu\n", hits.load());
  return 0;
}

// Temporary files and folders for unit tests.
#include "test_files.h"

#include <atomic>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>

namespace {

// The random number keeps apart the names of test processes running at once, and the counter those
// made within one process. Nothing is created here.
std::filesystem::path uniqueTemporaryPath(const char* prefix) {
  static std::random_device seed;
  static std::atomic<unsigned> counter{0};
  return std::filesystem::temp_directory_path() / (prefix + std::to_string(seed()) + "-" + std::to_string(counter++));
}

}  // namespace

// `path_` is declared before `stream_`, so it is set by the time the file is opened by that name.
// Binary mode keeps CR LF and 0x1A bytes as given.
TemporaryStream::TemporaryStream(std::string_view bytes)
    : path_(uniqueTemporaryPath("cobjscan-stream-")), stream_(std::fopen(path_.string().c_str(), "w+b")) {
  if (!stream_) throw std::runtime_error("cannot create " + path_.string());
  if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), stream_.get());
  // Going back to the start also lets a read follow the write, which C streams require.
  std::rewind(stream_.get());
}

TemporaryStream::~TemporaryStream() {
  // The stream is closed first because Windows refuses to remove an open file.
  stream_.reset();
  std::error_code ignored;
  std::filesystem::remove(path_, ignored);
}

std::string contentsOf(std::FILE& stream) {
  // Pending writes must reach the file before it is read back.
  std::fflush(&stream);
  std::rewind(&stream);
  std::string bytes;
  char block[4096];
  for (std::size_t got; (got = std::fread(block, 1, sizeof block, &stream)) > 0;) bytes.append(block, got);
  return bytes;
}

std::string expectedText(const std::string& name) {
  const std::filesystem::path path = std::filesystem::path(COBJSCAN_SOURCE_DIR) / "tests" / "expected" / name;
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

WorkingFolder::WorkingFolder() : previous_(std::filesystem::current_path()) {
  path_ = uniqueTemporaryPath("cobjscan-test-");
  std::filesystem::create_directories(path_);
  std::filesystem::current_path(path_);
}

// The old working directory comes back first, since Windows cannot remove the current one.
WorkingFolder::~WorkingFolder() {
  std::filesystem::current_path(previous_);
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

void WorkingFolder::write(const std::string& name, std::string_view bytes) const {
  std::ofstream(path_ / name, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A missing file reads as an empty string.
std::string WorkingFolder::read(const std::string& name) const {
  std::ifstream in(path_ / name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

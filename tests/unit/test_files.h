// Temporary files and folders for unit tests.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "files.h"

// A file of its own in the temporary folder, open for update and holding
// `bytes` from its start; it is removed when the object goes. (The Windows
// runtime's tmpfile names collide between test processes run at once.)
class TemporaryStream {
 public:
  explicit TemporaryStream(std::string_view bytes = {});
  ~TemporaryStream();
  TemporaryStream(const TemporaryStream&) = delete;
  TemporaryStream& operator=(const TemporaryStream&) = delete;

  std::FILE& operator*() const { return *stream_; }

 private:
  std::filesystem::path path_;
  FileHandle stream_;
};

// Everything `stream` holds, from its start.
std::string contentsOf(std::FILE& stream);

// The bytes of tests/expected/`name`: a text that the end-to-end cases
// expect too, written once for both. Throws std::runtime_error when the
// file cannot be read.
std::string expectedText(const std::string& name);

// A fresh folder that is the working directory while the object lives, and
// is removed with everything in it afterwards, even after a failed check.
class WorkingFolder {
 public:
  WorkingFolder();
  ~WorkingFolder();
  WorkingFolder(const WorkingFolder&) = delete;
  WorkingFolder& operator=(const WorkingFolder&) = delete;

  // Writes `bytes` to `name` in the folder.
  void write(const std::string& name, std::string_view bytes) const;
  // The bytes of `name` in the folder.
  std::string read(const std::string& name) const;

 private:
  std::filesystem::path previous_;
  std::filesystem::path path_;
};

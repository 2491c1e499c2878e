// Temporary files and folders for unit tests.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "files.h"

// A temporary stream holding `bytes`, positioned at its start; the file is
// gone when the handle closes. Empty when no temporary file can be made.
FileHandle streamOf(std::string_view bytes);

// Everything `stream` holds, from its start.
std::string contentsOf(std::FILE& stream);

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

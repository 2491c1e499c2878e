#include "files.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "platform_file.h"
#include "test_files.h"

namespace {

FileHandle opened(const char* path) { return FileHandle(std::fopen(path, "ab")); }

// Two outputs are written at once only when they are two stored files: not
// one file opened twice, nor the null device (or a terminal) twice.
TEST(AreSeparateOutputs, OnlyTwoStoredFiles) {
  const WorkingFolder folder;
  const FileHandle log = opened("x.log");
  const FileHandle script = opened("x.xml");
  const FileHandle logAgain = opened("x.log");
  const FileHandle nothing = opened(kNullDevicePath);
  const FileHandle nothingAgain = opened(kNullDevicePath);
  ASSERT_TRUE(log && script && logAgain && nothing && nothingAgain);
  EXPECT_TRUE(areSeparateOutputs(*log, *script));
  EXPECT_FALSE(areSeparateOutputs(*log, *logAgain));
  EXPECT_FALSE(areSeparateOutputs(*nothing, *nothingAgain));
  EXPECT_FALSE(areSeparateOutputs(*log, *nothing));
}

}  // namespace

#include "password_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "test_files.h"

namespace {

// "filter:password" per rule, "*" for no filter, ";" after each; "none"
// when the file was refused, then what was printed.
std::string readRules(const std::string& path) {
  testing::internal::CaptureStdout();
  FileHandle file;
  const std::optional<std::vector<PasswordRule>> rules = readPasswordFile(path, file);
  std::string outcome = rules ? "" : "none";
  for (const PasswordRule& rule : rules.value_or(std::vector<PasswordRule>{})) {
    outcome += rule.filter.value_or("*") + ":" + rule.password + ";";
  }
  return outcome + testing::internal::GetCapturedStdout();
}

#ifndef _WIN32
// Opens the FIFO `path` as its writer, which lets a reader's open return,
// and leaves at once: nothing is written.
void openAsWriter(const char* path) {
  const int fd = ::open(path, O_WRONLY);
  if (fd >= 0) ::close(fd);
}
#endif

// `bytes` in a file of the folder that only its owner may read.
void writeOwnerOnly(const WorkingFolder& folder, const std::string& name, std::string_view bytes) {
  folder.write(name, bytes);
  std::filesystem::permissions(name, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

TEST(ReadPasswordFile, TakesEachLineAsACommandLineValue) {
  struct Case {
    std::string contents;
    const char* rules;
  };
  const Case cases[] = {
      {"", ""},
      {"all\n", "*:all;"},
      {"UID=rep:r\n\nall", "UID=rep:r;*:all;"},             // an empty line is no rule
      {"\xEF\xBB\xBFUID=rep:r\r\n", "UID=rep:r;"},          // the byte-order mark and the CR dropped
      {"a:b:c\r\n\r\n-x\n", "a:b:c;*:-x;"},                 // a hyphen is allowed
      {std::string("pw\0tail\nnext", 12), "*:pw;*:next;"},  // a zero byte ends the value
      {"\r\n", ""},
      {"# rules of the reporting user\nUID=rep:#r\n#all\n #x\n", "UID=rep:#r;*: #x;"},  // "#" first: a comment
      {"\xEF\xBB\xBF# after the mark\r\nall\r\n", "*:all;"},
  };
  const WorkingFolder folder;
  for (const Case& c : cases) {
    writeOwnerOnly(folder, "pw", c.contents);
    EXPECT_EQ(c.rules, readRules("pw")) << c.contents;
  }
}

TEST(ReadPasswordFile, RefusesAFileLargerThanOneMebibyte) {
  const WorkingFolder folder;
  writeOwnerOnly(folder, "pw", std::string(std::size_t{1} << 20, '\n'));
  EXPECT_EQ("", readRules("pw"));
  writeOwnerOnly(folder, "pw", std::string((std::size_t{1} << 20) + 1, '\n'));
  EXPECT_EQ("nonePassword file (pw) is larger than 1 MiB.\n", readRules("pw"));
  writeOwnerOnly(folder, "pw", std::string(std::size_t{2} << 20, 'a'));
  EXPECT_EQ("nonePassword file (pw) is larger than 1 MiB.\n", readRules("pw"));
}

TEST(ReadPasswordFile, LeavesTheFileItReadOpen) {
  // For the output guard, which compares every output with it as opened.
  const WorkingFolder folder;
  writeOwnerOnly(folder, "pw", "all\n");
  FileHandle file;
  testing::internal::CaptureStdout();
  const bool read = readPasswordFile("pw", file).has_value();
  EXPECT_EQ("", testing::internal::GetCapturedStdout());
  ASSERT_TRUE(read);
  ASSERT_TRUE(file);
  EXPECT_TRUE(isOpenFile(*file, "pw"));
}

TEST(ReadPasswordFile, RefusesWhatIsNoFileOfRules) {
  const WorkingFolder folder;
  EXPECT_EQ("noneCannot open password file (missing) for reading\n", readRules("missing"));
  EXPECT_EQ("noneCannot open password file () for reading\n", readRules(""));
#ifdef _WIN32
  EXPECT_EQ("noneCannot open password file (NUL) for reading\n", readRules("NUL"));
#else
  // Devices that never end would fill the memory.
  for (const std::string device : {"/dev/zero", "/dev/urandom", "/dev/null"}) {
    EXPECT_EQ("noneCannot open password file (" + device + ") for reading\n", readRules(device));
  }
  folder.write("open", "secret\n");
  std::filesystem::permissions("open", std::filesystem::perms::owner_read | std::filesystem::perms::group_read);
  EXPECT_EQ("nonePassword file (open) may be read or written by others: its mode should be 0600 or less.\n",
            readRules("open"));
#endif
}

#ifndef _WIN32
// Whoever may write the rules, even unable to read them back, chooses the
// passwords the script sends: write is refused as read is.
TEST(ReadPasswordFile, RefusesAFileThatOthersMayReadOrWrite) {
  struct Case {
    mode_t mode;
    const char* outcome;
  };
  const std::string refused =
      "nonePassword file (pw) may be read or written by others: its mode should be 0600 or less.\n";
  const Case cases[] = {
      {0600, "*:secret;"},     {0400, "*:secret;"},     {0640, refused.c_str()},
      {0604, refused.c_str()}, {0620, refused.c_str()}, {0602, refused.c_str()},
      {0660, refused.c_str()}, {0622, refused.c_str()}, {0666, refused.c_str()},
  };
  const WorkingFolder folder;
  folder.write("pw", "secret\n");
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::oct << c.mode);
    ASSERT_EQ(0, ::chmod("pw", c.mode));
    EXPECT_EQ(c.outcome, readRules("pw"));
  }
}
#endif

#ifndef _WIN32
TEST(ReadPasswordFile, RefusesAFileOfAnotherUser) {
  // Someone else may change such a file at any time, mode 0600 or not.
  if (::geteuid() != 0) GTEST_SKIP() << "only root may give a file to another user";
  const WorkingFolder folder;
  writeOwnerOnly(folder, "pw", "secret\n");
  ASSERT_EQ(0, ::chown("pw", 65534, 65534));
  EXPECT_EQ("nonePassword file (pw) belongs to another user.\n", readRules("pw"));
  // Checked first: mode 0644 as well says whose the file is.
  std::filesystem::permissions("pw", std::filesystem::perms::owner_read | std::filesystem::perms::others_read);
  EXPECT_EQ("nonePassword file (pw) belongs to another user.\n", readRules("pw"));
  // A named FIFO as well.
  ASSERT_EQ(0, ::mkfifo("pipe", 0600));
  ASSERT_EQ(0, ::chown("pipe", 65534, 65534));
  std::thread writer(openAsWriter, "pipe");
  EXPECT_EQ("nonePassword file (pipe) belongs to another user.\n", readRules("pipe"));
  writer.join();
}

TEST(ReadPasswordFile, ReadsANamedPipe) {
  const WorkingFolder folder;
  ASSERT_EQ(0, ::mkfifo("pipe", 0600));
  std::thread writer([&folder] { folder.write("pipe", "Stock:wh\nall\n"); });
  EXPECT_EQ("Stock:wh;*:all;", readRules("pipe"));
  writer.join();
}

// Anyone who may open a named FIFO can write the rules into it, or read
// those its owner writes: its mode is held to a regular file's rules. A
// plain mkfifo under umask 022 makes one of mode 0644.
TEST(ReadPasswordFile, RefusesANamedPipeThatOthersMayOpen) {
  const WorkingFolder folder;
  for (const mode_t mode : {0666, 0644, 0620, 0602}) {
    SCOPED_TRACE(testing::Message() << std::oct << mode);
    ASSERT_EQ(0, ::mkfifo("pipe", 0600));
    ASSERT_EQ(0, ::chmod("pipe", mode));
    std::thread writer(openAsWriter, "pipe");
    EXPECT_EQ("nonePassword file (pipe) may be read or written by others: its mode should be 0600 or less.\n",
              readRules("pipe"));
    writer.join();
    ASSERT_EQ(0, ::unlink("pipe"));
  }
}

#ifdef __linux__
// A pipe without a name (`<(...)`, one passed on as /dev/fd/N) reaches only
// the processes it was handed to, whatever mode it shows.
TEST(ReadPasswordFile, TakesAnAnonymousPipeWhateverItsMode) {
  for (const std::string folder : {"/proc/self/fd/", "/dev/fd/"}) {
    int ends[2];
    ASSERT_EQ(0, ::pipe(ends));
    ASSERT_EQ(0, ::fchmod(ends[0], 0666));
    ASSERT_EQ(7, ::write(ends[1], "all\nx:y", 7));
    ::close(ends[1]);
    EXPECT_EQ("*:all;x:y;", readRules(folder + std::to_string(ends[0])));
    ::close(ends[0]);
  }
}
#endif
#endif

}  // namespace

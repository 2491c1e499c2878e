#include "platform_process.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <signal.h>
#endif

#include <atomic>
#include <filesystem>
#include <functional>

#include "files.h"
#include "test_files.h"

namespace {

TEST(NativeThread, RunsItsWorkOnAStackOfTheSizeAsked) {
  std::atomic<int> runs = 0;
  const std::function<void()> work = [&runs] {
    char deep[200 << 10];  // most of a small stack, touched
    deep[sizeof deep - 1] = 1;
    runs += deep[sizeof deep - 1];
  };
  const std::optional<NativeThread> thread = startNativeThread(work, std::size_t{512} << 10);
  ASSERT_TRUE(thread.has_value());
  joinNativeThread(*thread);
  EXPECT_EQ(1, runs);
}

#ifndef _WIN32
// A signal ignored at start (a script's job in the background) stays
// ignored while the hook is set; the others get a handler that lets an
// interrupted read go on; once the hook is gone each is as it was.
TEST(CallOnInterrupt, LeavesAnIgnoredSignalIgnored) {
  struct sigaction hupAtStart {};
  struct sigaction termAtStart {};
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction byDefault {};
  byDefault.sa_handler = SIG_DFL;
  ASSERT_EQ(0, ::sigaction(SIGHUP, &ignore, &hupAtStart));
  ASSERT_EQ(0, ::sigaction(SIGTERM, &byDefault, &termAtStart));
  const auto handlerOf = [](int signal) {
    struct sigaction now {};
    ::sigaction(signal, nullptr, &now);
    return now;
  };
  callOnInterrupt([] {});
  EXPECT_EQ(SIG_IGN, handlerOf(SIGHUP).sa_handler);
  const struct sigaction handled = handlerOf(SIGTERM);
  EXPECT_NE(SIG_DFL, handled.sa_handler);
  EXPECT_NE(SIG_IGN, handled.sa_handler);
  EXPECT_NE(0, handled.sa_flags & SA_RESTART);
  callOnInterrupt(nullptr);
  EXPECT_EQ(SIG_IGN, handlerOf(SIGHUP).sa_handler);
  EXPECT_EQ(SIG_DFL, handlerOf(SIGTERM).sa_handler);
  ::sigaction(SIGHUP, &hupAtStart, nullptr);
  ::sigaction(SIGTERM, &termAtStart, nullptr);
}
#endif

#ifdef _WIN32
// A lone surrogate cannot be spelled in UTF-8: the name shows U+FFFD in its
// place and opens no file, not even the one named with U+FFFD.
TEST(Utf8Arguments, NameWithALoneSurrogateReachesNoFile) {
  const WorkingFolder folder;
  wchar_t program[] = L"cobjscan";
  wchar_t lone[] = L"log-\xDC00.log";
  wchar_t whole[] = L"log-\x03A9.log";
  wchar_t* argv[] = {program, lone, whole};
  const std::vector<std::string> arguments = utf8Arguments(3, argv);
  EXPECT_EQ("log-\xEF\xBF\xBD.log", arguments[1]);
  EXPECT_EQ("log-\xCE\xA9.log", arguments[2]);
  EXPECT_FALSE(openForWriting(arguments[1]).stream);
  EXPECT_TRUE(std::filesystem::is_empty(std::filesystem::current_path()));
  EXPECT_TRUE(openForWriting(arguments[2]).stream);
}
#endif

}  // namespace

#include "output_guard.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "test_files.h"

namespace {

// What a step of the guard gave and printed.
struct Outcome {
  bool ok;
  std::string printed;
};

template <class Step>
Outcome run(const Step& step) {
  testing::internal::CaptureStdout();
  const bool ok = step();
  return {ok, testing::internal::GetCapturedStdout()};
}

TEST(OutputGuard, OpensALogThatIsNotTheTraceAndKeepsItsBytesUntilEmptied) {
  const WorkingFolder folder;
  folder.write("t.trc", "trace");
  folder.write("old.log", "old");
  RunOutputs outputs;
  const Outcome opened = run([&] { return openLog("old.log", {"t.trc"}, outputs); });
  EXPECT_TRUE(opened.ok);
  EXPECT_EQ("", opened.printed);
  ASSERT_NE(nullptr, outputs.logStream);
  EXPECT_EQ(outputs.logFile.get(), outputs.logStream);
  EXPECT_EQ("old", folder.read("old.log"));
  const EmptiedOutputs emptied = emptyOutputs(outputs);
  EXPECT_TRUE(emptied.log);
  EXPECT_EQ("", folder.read("old.log"));
}

TEST(OutputGuard, RefusesALogThatIsTheTraceUnderAnyName) {
  const WorkingFolder folder;
  folder.write("t.trc", "trace");
  std::filesystem::create_hard_link("t.trc", "link.trc");
  for (const std::string name : {"t.trc", "link.trc", "./t.trc"}) {
    RunOutputs outputs;
    const Outcome refused = run([&] { return openLog(name, {"t.trc"}, outputs); });
    EXPECT_FALSE(refused.ok) << name;
    EXPECT_EQ("Cannot open output file (" + name + ") for writing: it is the input file.\n", refused.printed);
    EXPECT_FALSE(outputs.logFile);
    EXPECT_EQ("trace", folder.read("t.trc"));
  }
}

TEST(OutputGuard, ALaterLogReplacesAnEarlierOneWhichIsEmptiedButNeverWritten) {
  const WorkingFolder folder;
  folder.write("t.trc", "trace");
  folder.write("first.log", "first");
  folder.write("second.log", "second");
  RunOutputs outputs;
  ASSERT_TRUE(run([&] { return openLog("first.log", {"t.trc"}, outputs); }).ok);
  ASSERT_TRUE(run([&] { return openLog("second.log", {"t.trc"}, outputs); }).ok);
  ASSERT_EQ(1u, outputs.replacedLogs.size());
  EXPECT_EQ("first.log", outputs.replacedLogs[0].path);
  logToStandardOutput(outputs);
  EXPECT_EQ(stdout, outputs.logStream);
  EXPECT_FALSE(outputs.logPath);
  ASSERT_EQ(2u, outputs.replacedLogs.size());
  EXPECT_EQ("second", folder.read("second.log"));
  emptyOutputs(outputs);
  EXPECT_EQ("", folder.read("first.log"));
  EXPECT_EQ("", folder.read("second.log"));
}

TEST(OutputGuard, ChecksAScriptPathAgainstTheTraceAndTheLog) {
  const WorkingFolder folder;
  folder.write("t.trc", "trace");
  folder.write("x.log", "");
  struct Case {
    const char* log;  // none when null
    const char* script;
    const char* printed;  // "" when the path is taken
  };
  const std::vector<Case> cases = {
      {nullptr, "t.dump.xml", ""},
      {nullptr, "t.trc", "Cannot open script file (t.trc) for writing: it is the input file.\n"},
      {"x.log", "x.log", "Cannot open script file (x.log) for writing: it is the log file.\n"},
      {"x.log", "./x.log", "Cannot open script file (./x.log) for writing: it is the log file.\n"},
      {"x.log", "other.xml", ""},
  };
  for (const Case& c : cases) {
    RunOutputs outputs;
    if (c.log != nullptr) {
      ASSERT_TRUE(run([&] { return openLog(c.log, {"t.trc"}, outputs); }).ok);
    }
    const Outcome checked = run([&] { return checkScriptPath(c.script, {"t.trc"}, outputs); });
    EXPECT_EQ(std::string(c.printed).empty(), checked.ok) << c.script;
    EXPECT_EQ(c.printed, checked.printed);
  }
}

TEST(OutputGuard, RefusesAnOpenedOutputThatIsTheOpenedTrace) {
  // As when a path checked before it was opened was swapped for the trace.
  const WorkingFolder folder;
  folder.write("t.trc", "trace");
  RunOutputs outputs;
  outputs.scriptPath = "t.trc";
  ASSERT_TRUE(run([&] { return openScript(outputs); }).ok);
  const FileHandle trace = openForReading("t.trc");
  ASSERT_TRUE(trace);
  const Outcome refused = run([&] { return checkOpenedOutputs(outputs, {"t.trc"}, *trace, nullptr); });
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ("Cannot open script file (t.trc) for writing: it is the input file.\n", refused.printed);
  EXPECT_EQ("trace", folder.read("t.trc"));
}

}  // namespace

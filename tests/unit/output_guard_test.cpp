/*
 * Runs the guard's steps on real files in a working folder and compares what each returns, prints
 * and leaves on disk. One RunOutputs carries the state from step to step: opening a log or script
 * fills it, checking the opened outputs compares its streams with the opened inputs and with each
 * other, and emptying comes last. That order matters, because an output turns out to be an input
 * only once it is open, and its bytes must still be there then. So the tests read the file back
 * after a refusal as well as the message.
 */
#include "output_guard.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "test_files.h"

namespace {

// What a step of the guard gave and printed.
struct Outcome {
  // The step's own return value: true when the output was taken.
  bool ok;
  // Everything the step wrote to standard output, "" when it was silent.
  std::string printed;
};

// The inputs of a run that names no password file.
const RunInputs kTraceOnly{"t.trc", std::nullopt};

// Catches only what the step prints, since the capture starts just before the call and ends when
// its text is taken. googletest allows one capture of stdout at a time, so a step must not call
// run itself.
template <class Step>
Outcome run(const Step& step) {
  testing::internal::CaptureStdout();
  const bool ok = step();
  return {ok, testing::internal::GetCapturedStdout()};
}

// Opening and emptying are separate steps: "old" is still in the file after openLog and gone only
// after emptyOutputs.
TEST(OutputGuard, OpensALogThatIsNotTheTraceAndKeepsItsBytesUntilEmptied) {
  const WorkingFolder folder;
  folder.write("t.trc", "trace");
  folder.write("old.log", "old");
  RunOutputs outputs;
  const Outcome opened = run([&] { return openLog("old.log", kTraceOnly, outputs); });
  EXPECT_TRUE(opened.ok);
  EXPECT_EQ("", opened.printed);
  ASSERT_NE(nullptr, outputs.logStream);
  // logStream points at the stream that logFile owns, so it is valid only as long as logFile is.
  EXPECT_EQ(outputs.logFile.get(), outputs.logStream);
  EXPECT_EQ("old", folder.read("old.log"));
  const EmptiedOutputs emptied = emptyOutputs(outputs);
  EXPECT_TRUE(emptied.log);
  EXPECT_EQ("", folder.read("old.log"));
}

// A hard link is a second name for the same file, with nothing in its path to show it. Comparing
// path texts would let "link.trc" and "./t.trc" through, so the files themselves have to be
// compared.
TEST(OutputGuard, RefusesALogThatIsTheTraceUnderAnyName) {
  const WorkingFolder folder;
  folder.write("t.trc", "trace");
  std::filesystem::create_hard_link("t.trc", "link.trc");
  for (const std::string name : {"t.trc", "link.trc", "./t.trc"}) {
    RunOutputs outputs;
    const Outcome refused = run([&] { return openLog(name, kTraceOnly, outputs); });
    EXPECT_FALSE(refused.ok) << name;
    EXPECT_EQ("Cannot open output file (" + name + ") for writing: it is the input file.\n", refused.printed);
    // A refused log leaves no open file behind, so a later emptyOutputs has nothing of the trace
    // to empty.
    EXPECT_FALSE(outputs.logFile);
    EXPECT_EQ("trace", folder.read("t.trc"));
  }
}

// Replacing a log moves it to replacedLogs rather than dropping it. first.log goes there when
// second.log is opened, and second.log follows when the log turns to standard output, which makes
// two.
TEST(OutputGuard, ALaterLogReplacesAnEarlierOneWhichIsEmptiedButNeverWritten) {
  const WorkingFolder folder;
  folder.write("t.trc", "trace");
  folder.write("first.log", "first");
  folder.write("second.log", "second");
  RunOutputs outputs;
  ASSERT_TRUE(run([&] { return openLog("first.log", kTraceOnly, outputs); }).ok);
  ASSERT_TRUE(run([&] { return openLog("second.log", kTraceOnly, outputs); }).ok);
  ASSERT_EQ(1u, outputs.replacedLogs.size());
  EXPECT_EQ("first.log", outputs.replacedLogs[0].path);
  logToStandardOutput(outputs);
  EXPECT_EQ(stdout, outputs.logStream);
  // Standard output has no path, so the path of second.log must not linger here.
  EXPECT_FALSE(outputs.logPath);
  ASSERT_EQ(2u, outputs.replacedLogs.size());
  // Being replaced does not empty a log; its bytes stay until emptyOutputs.
  EXPECT_EQ("second", folder.read("second.log"));
  emptyOutputs(outputs);
  EXPECT_EQ("", folder.read("first.log"));
  EXPECT_EQ("", folder.read("second.log"));
}

// The script path is compared with the trace and, if one is open, the log. A path that names no
// file yet, such as "t.dump.xml", is taken.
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
    // Fresh for each case, so that a log opened for one case is not compared with the script of
    // the next.
    RunOutputs outputs;
    if (c.log != nullptr) {
      ASSERT_TRUE(run([&] { return openLog(c.log, kTraceOnly, outputs); }).ok);
    }
    const Outcome checked = run([&] { return checkScriptPath(c.script, kTraceOnly, outputs); });
    // The expected result follows from the message: "" means taken, so true, and a refusal always
    // has a text, so false.
    EXPECT_EQ(std::string(c.printed).empty(), checked.ok) << c.script;
    EXPECT_EQ(c.printed, checked.printed);
  }
}

// Names of the file `name` of the working folder, made so (a hard link
// `also`): by another path, by a hard link, on Windows in another case and
// with the long-path prefix.
std::vector<std::string> spellingsOf(const std::string& name, const std::string& upper, const std::string& also) {
  // Throws if `name` is missing or `also` exists already, so call this once per folder and pair of
  // names, after the file is written.
  std::filesystem::create_hard_link(name, also);
  std::vector<std::string> spellings = {name, "./" + name, also};
#ifdef _WIN32
  spellings.push_back(upper);
  // Windows does not resolve relative parts behind this prefix, so the path must be made absolute
  // first.
  spellings.push_back("\\\\?\\" + std::filesystem::absolute(name).string());
#else
  (void)upper;
#endif
  return spellings;
}

TEST(OutputGuard, RefusesThePasswordFileAsAnOutputUnderAnyName) {
  const WorkingFolder folder;
  folder.write("t.trc", "trace");
  folder.write("pw", "secret");
  const RunInputs inputs{"t.trc", "pw"};
  for (const std::string& name : spellingsOf("pw", "PW", "pw2")) {
    SCOPED_TRACE(name);
    RunOutputs outputs;
    const Outcome log = run([&] { return openLog(name, inputs, outputs); });
    EXPECT_FALSE(log.ok);
    EXPECT_EQ("Cannot open output file (" + name + ") for writing: it is the password file.\n", log.printed);
    EXPECT_FALSE(outputs.logFile);
    // The log was refused just above, so outputs holds no log and this refusal can come only from
    // the password file.
    const Outcome script = run([&] { return checkScriptPath(name, inputs, outputs); });
    EXPECT_FALSE(script.ok);
    EXPECT_EQ("Cannot open script file (" + name + ") for writing: it is the password file.\n", script.printed);
    EXPECT_EQ("secret", folder.read("pw"));
  }
}

TEST(OutputGuard, RefusesAnOpenedOutputThatIsTheOpenedPasswordFile) {
  // As when a path checked before it was opened was swapped for the
  // password file: here no password file was named to the checks.
  const WorkingFolder folder;
  folder.write("t.trc", "trace");
  folder.write("pw", "secret");
  // Both inputs stay open through the checks, which compare open files and not paths.
  const FileHandle trace = openForReading("t.trc");
  const FileHandle passwordFile = openForReading("pw");
  ASSERT_TRUE(trace && passwordFile);
  const RunInputs inputs{"t.trc", "pw"};
  {
    RunOutputs outputs;
    // kTraceOnly names no password file, so openLog has no reason to refuse "pw".
    ASSERT_TRUE(run([&] { return openLog("pw", kTraceOnly, outputs); }).ok);
    const Outcome refused = run([&] { return checkOpenedOutputs(outputs, inputs, *trace, passwordFile.get()); });
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ("Cannot open output file (pw) for writing: it is the password file.\n", refused.printed);
  }
  {
    RunOutputs outputs;
    // Set directly, without checkScriptPath, so that openScript opens the file unchecked.
    outputs.scriptPath = "pw";
    ASSERT_TRUE(run([&] { return openScript(outputs); }).ok);
    const Outcome refused = run([&] { return checkOpenedOutputs(outputs, inputs, *trace, passwordFile.get()); });
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ("Cannot open script file (pw) for writing: it is the password file.\n", refused.printed);
  }
  // Neither opening "pw" as log and as script nor the refusals changed its bytes.
  EXPECT_EQ("secret", folder.read("pw"));
}

TEST(OutputGuard, RefusesAnOpenedScriptThatIsTheOpenedLog) {
  // As when the script's path was swapped for a link to the log after its
  // check: the script is opened under any name of the log.
  const WorkingFolder folder;
  folder.write("t.trc", "trace");
  folder.write("x.log", "old log");
  const FileHandle trace = openForReading("t.trc");
  ASSERT_TRUE(trace);
  for (const std::string& name : spellingsOf("x.log", "X.LOG", "x2.log")) {
    SCOPED_TRACE(name);
    RunOutputs outputs;
    ASSERT_TRUE(run([&] { return openLog("x.log", kTraceOnly, outputs); }).ok);
    outputs.scriptPath = name;
    ASSERT_TRUE(run([&] { return openScript(outputs); }).ok);
    // The null pointer stands for a run without a password file.
    const Outcome refused = run([&] { return checkOpenedOutputs(outputs, kTraceOnly, *trace, nullptr); });
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ("Cannot open script file (" + name + ") for writing: it is the log file.\n", refused.printed);
    EXPECT_EQ("old log", folder.read("x.log"));
  }
}

// Log and script are the same device here, which would be refused for a regular file. It keeps no
// bytes, so neither output can spoil the other.
TEST(OutputGuard, TakesALogAndAScriptOpenedOnTheNullDevice) {
#ifdef _WIN32
  const std::string nullDevice = "NUL";
#else
  const std::string nullDevice = "/dev/null";
#endif
  const WorkingFolder folder;
  folder.write("t.trc", "trace");
  const FileHandle trace = openForReading("t.trc");
  ASSERT_TRUE(trace);
  RunOutputs outputs;
  ASSERT_TRUE(run([&] { return openLog(nullDevice, kTraceOnly, outputs); }).ok);
  outputs.scriptPath = nullDevice;
  ASSERT_TRUE(run([&] { return openScript(outputs); }).ok);
  const Outcome taken = run([&] { return checkOpenedOutputs(outputs, kTraceOnly, *trace, nullptr); });
  EXPECT_TRUE(taken.ok);
  EXPECT_EQ("", taken.printed);
}

TEST(OutputGuard, RefusesAnOpenedReplacedLogThatIsTheOpenedTrace) {
  // A log that a later "-l" replaced is emptied, though never written: as
  // when its path was swapped for a link to the trace after its check.
  const WorkingFolder folder;
  folder.write("x.log", "trace");
  RunOutputs outputs;
  ASSERT_TRUE(run([&] { return openLog("x.log", kTraceOnly, outputs); }).ok);
  // Moves x.log to replacedLogs, still open; only there can the check find it, as the current log
  // is now y.log.
  ASSERT_TRUE(run([&] { return openLog("y.log", kTraceOnly, outputs); }).ok);
  const FileHandle trace = openForReading("x.log");
  ASSERT_TRUE(trace);
  const Outcome refused = run([&] {
    return checkOpenedOutputs(outputs, RunInputs{"x.log", std::nullopt}, *trace, nullptr);
  });
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ("Cannot open output file (x.log) for writing: it is the input file.\n", refused.printed);
  EXPECT_EQ("trace", folder.read("x.log"));
}

// No log is open here, so the check must also work on a script alone. The trace is opened after
// the script, unlike in the tests above: the order of opening makes no difference.
TEST(OutputGuard, RefusesAnOpenedOutputThatIsTheOpenedTrace) {
  // As when a path checked before it was opened was swapped for the trace.
  const WorkingFolder folder;
  folder.write("t.trc", "trace");
  RunOutputs outputs;
  outputs.scriptPath = "t.trc";
  ASSERT_TRUE(run([&] { return openScript(outputs); }).ok);
  const FileHandle trace = openForReading("t.trc");
  ASSERT_TRUE(trace);
  const Outcome refused = run([&] { return checkOpenedOutputs(outputs, kTraceOnly, *trace, nullptr); });
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ("Cannot open script file (t.trc) for writing: it is the input file.\n", refused.printed);
  EXPECT_EQ("trace", folder.read("t.trc"));
}

}  // namespace

/*
 * Runs the command line parser on argument lists inside a working folder and checks the options it
 * settles, the text it prints and what happens to the files named. Most tests go through parse(),
 * which flattens the resulting options into a Parsed that can be compared whole with a table row.
 * The last tests look at file contents instead, because parsing may open outputs but must leave
 * them unchanged until emptyOutputs() is called.
 */
#include "options.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "test_files.h"

namespace {

// What a parse settled, in a form a table can state.
struct Parsed {
  bool ok = false;
  std::string log;             // "", "stdout" or the log file's name
  std::string script;          // "" or the script path
  std::string baseName = "-";  // "-" for none
  // The parser's own default, expected by each row that gives no -c.
  std::int32_t rowCount = 1000;
  bool randomize = false;
  std::string rules;  // "filter:rank:password" each, in the order given, ";" after each; "*" for no filter
  std::string printed;

  // Compares every member, so a row also checks that the options it does not mention kept their
  // defaults.
  bool operator==(const Parsed&) const = default;
};

// GoogleTest finds this by its name and prints both sides with it when a comparison fails.
void PrintTo(const Parsed& p, std::ostream* os) {
  *os << "{ok=" << p.ok << " log=" << p.log << " script=" << p.script << " base=" << p.baseName
      << " rows=" << p.rowCount << " random=" << p.randomize << " rules=" << p.rules << " printed=[" << p.printed
      << "]}";
}

// Takes the arguments without the program's name, which it puts in front itself. The vector is a
// copy, so the caller's table row stays as it was.
Parsed parse(std::vector<std::string_view> args) {
  args.insert(args.begin(), "cobjscan");
  RunOptions options;
  testing::internal::CaptureStdout();
  Parsed parsed;
  parsed.ok = parseCommandLine(args, options);
  // Ends the capture before any check is made, whether or not the parse succeeded.
  parsed.printed = testing::internal::GetCapturedStdout();
  if (options.outputs.logStream == stdout) parsed.log = "stdout";
  if (options.outputs.logFile) parsed.log = *options.outputs.logPath;
  if (options.outputs.scriptStream) parsed.script = options.outputs.scriptPath;
  if (options.baseName) parsed.baseName = *options.baseName;
  parsed.rowCount = options.rowCount;
  parsed.randomize = options.randomize;
  for (const PasswordRule& rule : options.passwordRules) {
    // The rank comes from the parser: "AB:x" gives "AB:2:x;", the filter's length, and a password
    // without a filter gives rank 0, written "*:0:z;".
    parsed.rules += rule.filter.value_or("*") + ":" + std::to_string(rule.rank) + ":" + rule.password + ";";
  }
  if (parsed.ok && !options.inputStream) ADD_FAILURE() << "success without an input stream";
  return parsed;
}

class ParseCommandLine : public testing::Test {
 protected:
  ParseCommandLine() {
    folder_.write("t.trc", "");
    // Names that look like a count or an option, so that a row such as "-l -x" can open -x as its
    // input.
    folder_.write("500", "");
    folder_.write("-x", "");
    folder_.write("-l", "");
  }
  WorkingFolder folder_;
};

// The usage text, as the parser prints it after its first message line.
std::string usage() {
  // With no arguments the parser prints one message line and then the usage text, so everything
  // after the first line feed is the usage.
  const std::string printed = parse({}).printed;
  return printed.substr(printed.find('\n') + 1);
}

std::string invalid(const std::string& word) {
  // This message ends with one more line feed after the usage text, unlike the one for too few
  // parameters.
  return "Invalid command line argument " + word + ".\n" + usage() + "\n";
}
std::string notEnough() { return "Not enough command line parameters\n" + usage(); }

// The other tests take the usage text from the parser itself, so this comparison with the stored
// text is what notices a change in its wording.
TEST_F(ParseCommandLine, UsageTextIsPrintedUnchanged) { EXPECT_EQ(expectedText("usage.txt"), usage()); }

TEST_F(ParseCommandLine, SettlesOptionsAsTheTableSays) {
  struct Case {
    std::vector<std::string_view> args;
    Parsed want;
  };
  const auto ok = [](Parsed p) {
    p.ok = true;
    return p;
  };
  const auto script = [](const char* path, const char* base, const char* printed) {
    Parsed p;
    p.ok = true;
    p.script = path;
    p.baseName = base;
    p.printed = printed;
    return p;
  };
  // The last argument is the input, even when it looks like an option: "-l" alone opens a file of
  // that name and asks for no log. An option whose value may be left out does without it when only
  // the input or another option follows. A repeated -l, -s or -c replaces the earlier one, while
  // -p rules add up. Counts stop at the first non-digit, so 12x gives 12, and 2147483648 is held
  // to 2147483647. A rule splits at its first colon, which leaves "b:c" as the password in
  // "DSN=a:b:c".
  const Case cases[] = {
      {{"t.trc"}, ok({})},
      {{"-l", "t.trc"}, ok({.log = "stdout"})},
      {{"-l", "out.log", "t.trc"}, ok({.log = "out.log"})},
      {{"-l", "out.log", "-l", "t.trc"}, ok({.log = "stdout"})},
      {{"-l", "-x"}, ok({.log = "stdout"})},
      {{"-l"}, ok({})},
      {{"-s", "t.trc"}, script("t.dump.xml", "t", "Creating script file (t.dump.xml) for writing.\n")},
      {{"-s", "my.xml", "t.trc"}, script("my.xml", "t", "Creating script file (my.xml) for writing.\n")},
      {{"-s", "my.xml", "-s", "t.trc"}, script("t.dump.xml", "t", "Creating script file (t.dump.xml) for writing.\n")},
      {{"-c", "500", "t.trc"}, ok({.rowCount = 500})},
      {{"-c", "12x", "t.trc"}, ok({.rowCount = 12})},
      {{"-c", "0", "t.trc"}, ok({.rowCount = 0})},
      {{"-c", "2147483647", "t.trc"}, ok({.rowCount = 2147483647})},
      {{"-c", "2147483648", "t.trc"}, ok({.rowCount = 2147483647})},
      {{"-c", "99999999999999999999", "t.trc"}, ok({.rowCount = 2147483647})},
      {{"-c", "5", "-c", "7", "t.trc"}, ok({.rowCount = 7})},
      {{"-r", "t.trc"}, ok({.randomize = true})},
      {{"-p", "pw", "t.trc"}, ok({.rules = "*:0:pw;"})},
      {{"-p", "AB:x", "-p", "A:y", "-p", "z", "t.trc"}, ok({.rules = "AB:2:x;A:1:y;*:0:z;"})},
      {{"-p", "DSN=a:b:c", "t.trc"}, ok({.rules = "DSN=a:5:b:c;"})},
      {{"-p", ":pw", "t.trc"}, ok({.rules = ":0:pw;"})},
      {{"-p", "f:", "t.trc"}, ok({.rules = "f:1:;"})},
      {{"-p", "", "t.trc"}, ok({.rules = "*:0:;"})},
  };
  for (const Case& c : cases) {
    std::string line;
    for (const std::string_view arg : c.args) line += std::string(arg) + " ";
    SCOPED_TRACE(line);
    EXPECT_EQ(c.want, parse(c.args));
  }
}

TEST_F(ParseCommandLine, RejectsBadCommandLines) {
  struct Case {
    std::vector<std::string_view> args;
    std::string printed;
  };
  // A value is judged before the parser looks for an input: "-c t.trc" is refused for its word,
  // but "-c 500" for having no argument left. Options are case-sensitive and cannot be joined to
  // their value. The output rows use "./" to show that a file is recognised under another
  // spelling.
  const Case cases[] = {
      {{}, notEnough()},
      {{"-p", "t.trc"}, notEnough()},
      {{"-c", "500"}, notEnough()},
      {{"-c", "t.trc"}, invalid("t.trc")},
      {{"-p", "-x", "t.trc"}, invalid("-x")},
      {{"-p", "-x"}, invalid("-x")},
      {{"-c", "abc", "t.trc"}, invalid("abc")},
      {{"-c", "-5", "t.trc"}, invalid("-5")},
      {{"-c", "", "t.trc"}, invalid("")},
      {{"-g", "t.trc"}, invalid("-g")},
      {{"-L", "t.trc"}, invalid("-L")},
      {{"-lx", "t.trc"}, invalid("-lx")},
      {{"extra", "t.trc"}, invalid("extra")},
      {{"-r", "-l", "-r", "x", "t.trc"}, invalid("x")},
      {{"missing.trc"}, "Cannot open input file (missing.trc) for reading\n"},
      {{"."}, "Cannot open input file (.) for reading\n"},
      {{"-l", "no/such/dir/x.log", "t.trc"}, "Cannot open output file (no/such/dir/x.log) for writing.\n"},
      {{"-l", "t.trc", "-r", "t.trc"}, "Cannot open output file (t.trc) for writing: it is the input file.\n"},
      {{"-l", "./t.trc", "-r", "t.trc"}, "Cannot open output file (./t.trc) for writing: it is the input file.\n"},
      {{"-s", "t.trc", "-r", "t.trc"}, "Cannot open script file (t.trc) for writing: it is the input file.\n"},
      {{"-l", "x.log", "-s", "./x.log", "t.trc"},
       "Cannot open script file (./x.log) for writing: it is the log file.\n"},
      {{"-s", "no/such/dir/x.xml", "t.trc"}, "Cannot open script file (no/such/dir/x.xml) for writing.\n"},
  };
  for (const Case& c : cases) {
    std::string line;
    for (const std::string_view arg : c.args) line += std::string(arg) + " ";
    SCOPED_TRACE(line);
    const Parsed parsed = parse(c.args);
    EXPECT_FALSE(parsed.ok);
    // The whole output is compared, so a refused script file must not be announced as being
    // created either.
    EXPECT_EQ(c.printed, parsed.printed);
  }
}

TEST_F(ParseCommandLine, BaseNameCutsAtTheLastPeriodOfTheWholePath) {
  std::filesystem::create_directories("dir.d");
  folder_.write("dir.d/trace", "");
  folder_.write("a.b.c", "");
  struct Case {
    const char* input;
    const char* base;
  };
  // In "dir.d/trace" the last period belongs to the folder, so the base is "dir" and the script
  // lands beside the folder, not in it.
  const Case cases[] = {{"t.trc", "t"}, {"dir.d/trace", "dir"}, {"a.b.c", "a.b"}, {"500", "500"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    const Parsed parsed = parse({"-s", c.input});
    EXPECT_TRUE(parsed.ok);
    EXPECT_EQ(c.base, parsed.baseName);
    EXPECT_EQ(std::string(c.base) + ".dump.xml", parsed.script);
  }
}

TEST_F(ParseCommandLine, LeavesAFailedRunsOutputsAsTheyWere) {
  folder_.write("keep.log", "old");
  folder_.write("replaced.log", "older");
  // Both logs come before the bad -g, so the parser has already passed them when it fails.
  EXPECT_FALSE(parse({"-l", "replaced.log", "-l", "keep.log", "-g", "t.trc"}).ok);
  EXPECT_EQ("old", folder_.read("keep.log"));
  EXPECT_EQ("older", folder_.read("replaced.log"));
  EXPECT_FALSE(parse({"-l", "new.log", "missing.trc"}).ok);
  EXPECT_EQ("", folder_.read("new.log"));
}

TEST_F(ParseCommandLine, EmptiesEveryOutputOnceTheRunGoesOn) {
  folder_.write("replaced.log", "older");
  folder_.write("keep.log", "old");
  folder_.write("t.dump.xml", "old script");
  // Calls the parser directly because emptyOutputs() needs the options, which parse() does not
  // hand back.
  RunOptions options;
  const std::vector<std::string_view> args{"cobjscan", "-l", "replaced.log", "-l", "keep.log", "-s", "t.trc"};
  // Keeps the script file's announcement out of the test's own output.
  testing::internal::CaptureStdout();
  ASSERT_TRUE(parseCommandLine(args, options));
  testing::internal::GetCapturedStdout();
  EXPECT_EQ("older", folder_.read("replaced.log"));
  const EmptiedOutputs emptied = emptyOutputs(options.outputs);
  EXPECT_TRUE(emptied.log && emptied.script);
  // A log replaced by a later -l is emptied as well, though the run does not write to it.
  EXPECT_EQ("", folder_.read("replaced.log"));
  EXPECT_EQ("", folder_.read("keep.log"));
  EXPECT_EQ("", folder_.read("t.dump.xml"));
}

TEST_F(ParseCommandLine, NeverEmptiesTheTraceThroughAnotherName) {
  // Gives the trace some content, since the fixture's empty file would look the same after being
  // emptied.
  folder_.write("t.trc", "trace");
  // A hard link shares no part of its path with the trace, so comparing names, however normalised,
  // would not reveal that they are one file.
  std::filesystem::create_hard_link("t.trc", "link.trc");
  EXPECT_FALSE(parse({"-l", "link.trc", "t.trc"}).ok);
  EXPECT_FALSE(parse({"-s", "link.trc", "t.trc"}).ok);
  EXPECT_EQ("trace", folder_.read("t.trc"));
}

}  // namespace

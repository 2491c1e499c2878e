#include "extract_script.h"

#include <gtest/gtest.h>

#include <string>

#include "fallback_password.h"
#include "test_files.h"
#include "test_records.h"

namespace {

// The script's opening lines.
std::string header() { return expectedText("script_header.xml"); }

// The build's fallback password as the script writes it.
std::string fallback() {
  std::string escaped;
  // Escaping byte by byte into a new string keeps an inserted entity from being escaped again: &
  // becomes &amp; and not &amp;amp;. The expectations thus hold whichever of these characters the
  // build's password contains.
  for (const char byte : kFallbackPassword) {
    switch (byte) {
      case '&': escaped += "&amp;"; break;
      case '<': escaped += "&lt;"; break;
      case '>': escaped += "&gt;"; break;
      case '\'': escaped += "&apos;"; break;
      case '"': escaped += "&quot;"; break;
      default: escaped += byte;
    }
  }
  return escaped;
}

// The base name goes in as it is given, so a caller whose name holds markup must pass it already
// escaped, as the R&D test does.
std::string dumpLine(const std::string& base, const char* randomize) {
  return "  <dump filename=\"" + base + ".xdb\" replicateScript=\"" + base +
         ".replicate.xml\" drop=\"true\" randomize=\"" + randomize + "\"/>\n";
}

struct Settings {
  // With no rules, the tests expect each element to carry the fallback password.
  std::vector<PasswordRule> rules;
  std::int32_t rowCount = 1000;
  bool randomize = false;
  std::string baseName = "t";
  // One thread gives the text that the runs on several threads are compared with.
  unsigned threads = 1;
};

std::string scriptFor(const CacheObjectList& objects, const Settings& s = {}) {
  const TemporaryStream out;
  // A failed write is reported without ending the test, and whatever reached the stream is still
  // returned for comparison. The stream is new on each call, so scripts never mix.
  EXPECT_TRUE(writeExtractScript(*out, objects, ScriptSettings{s.rules, s.rowCount, s.randomize, s.baseName},
                                 OutputSettings{.threads = s.threads}));
  return contentsOf(*out);
}

TEST(WriteExtractScript, EmptyListGivesHeaderDumpAndEnd) {
  EXPECT_EQ(header() + dumpLine("t", "false") + "</ExtractDatabase>\n", scriptFor(CacheObjectList()));
}

// A record's part of the script, its element's start, its line and its
// element's end, takes no more than the bound the script's pieces are cut
// by, on the widest markup: each type, fields of quotes and apostrophes,
// a password of markup and the longest row count.
TEST(WriteExtractScript, KeepsEachRecordWithinItsBound) {
  const Settings s{.rules = {parsePasswordRule("\"'&<>")}, .rowCount = -2147483647 - 1};
  const ScriptSettings settings{s.rules, s.rowCount, s.randomize, s.baseName};
  const std::size_t empty = scriptFor(CacheObjectList(), s).size();
  const std::string quotes(1000, '"');
  const std::string apostrophes(1000, '\'');
  for (const std::string& text : {std::string("|||"), std::string("|Q|TABLE|"), std::string("|Q|VIEW|"),
                                  "'|\"|TABLE|" + quotes, apostrophes + "|Q|PROCEDURE|" + quotes}) {
    SCOPED_TRACE(text.substr(0, 20));
    const CacheObjectList list = listReadFrom({text});
    EXPECT_LE(scriptFor(list, s).size() - empty,
              scriptRecordBound(settings).of(text.size(), list[0].objectName.size()));
  }
}

TEST(WriteExtractScript, OpensAnElementForEachRunOfOneConnection) {
  // In list order A, A, B, A: read in the reverse order. The dbtype of the
  // record that opens an element stands for it; a change of dbtype alone
  // opens no element, and B shares A's dbtype.
  const CacheObjectList list = listReadFrom({"A|QA|TABLE|t4", "B|QA|TABLE|t3", "A|QB|VIEW|t2", "A|QA|TABLE|t1"});
  EXPECT_EQ(header() + "  <database connectionString=\"A\" password=\"" + fallback() +
                "\" dbtype=\"QA\">\n"
                "    <table name=\"t1\" sql=\"select * from &quot;t1&quot;\" maxrows=\"1000\"/>\n"
                "    <view name=\"t2\" sql=\"select * from &quot;t2&quot;\" maxrows=\"1000\"/>\n"
                "  </database>\n"
                "  <database connectionString=\"B\" password=\"" +
                fallback() +
                "\" dbtype=\"QA\">\n"
                "    <table name=\"t3\" sql=\"select * from &quot;t3&quot;\" maxrows=\"1000\"/>\n"
                "  </database>\n"
                "  <database connectionString=\"A\" password=\"" +
                fallback() +
                "\" dbtype=\"QA\">\n"
                "    <table name=\"t4\" sql=\"select * from &quot;t4&quot;\" maxrows=\"1000\"/>\n"
                "  </database>\n" +
                dumpLine("t", "false") + "</ExtractDatabase>\n",
            scriptFor(list));
}

// The type is matched by exact case: "view" and "Table" are not taken for VIEW and TABLE but fall
// to the procedure form with a call, as any other type here does. INVALID is the exception and is
// written as a table.
TEST(WriteExtractScript, ElementAndQueryFollowTheObjectType) {
  struct Case {
    const char* type;
    const char* line;
  };
  const Case cases[] = {
      {"TABLE", "    <table name=\"N\" sql=\"select * from &quot;N&quot;\" maxrows=\"1000\"/>\n"},
      {"INVALID", "    <table name=\"N\" sql=\"select * from &quot;N&quot;\" maxrows=\"1000\"/>\n"},
      {"VIEW", "    <view name=\"N\" sql=\"select * from &quot;N&quot;\" maxrows=\"1000\"/>\n"},
      {"view", "    <procedure name=\"N\" sql=\"call &quot;N&quot;\" maxrows=\"1000\"/>\n"},
      {"Table", "    <procedure name=\"N\" sql=\"call &quot;N&quot;\" maxrows=\"1000\"/>\n"},
      {"PROCEDURE", "    <procedure name=\"N\" sql=\"call &quot;N&quot;\" maxrows=\"1000\"/>\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    // The fields are connection string, dbtype, object type and name, parted by bars.
    const std::string text = std::string("c|Q|") + c.type + "|N";
    const std::string script = scriptFor(listReadFrom({text}));
    EXPECT_NE(std::string::npos, script.find(c.line)) << script;
  }
}

TEST(WriteExtractScript, EscapesEveryValueAndDelimitsNamesInQueries) {
  Settings settings;
  settings.rules.push_back(PasswordRule{std::nullopt, 0, "p&\"<'>"});
  settings.baseName = "R&D \"x\"";
  const CacheObjectList list = listReadFrom({"DSN=a&b;PWD=\"q\"|Q<1>|TABLE|we\"ird; drop table x", "c|Q|PROC|p\"'"});
  EXPECT_EQ(
      header() +
          "  <database connectionString=\"c\" password=\"p&amp;&quot;&lt;&apos;&gt;\" dbtype=\"Q\">\n"
          "    <procedure name=\"p&quot;&apos;\" sql=\"call &quot;p&quot;&quot;&apos;&quot;\" maxrows=\"1000\"/>\n"
          "  </database>\n"
          "  <database connectionString=\"DSN=a&amp;b;PWD=&quot;q&quot;\" password=\"p&amp;&quot;&lt;&apos;&gt;\" "
          "dbtype=\"Q&lt;1&gt;\">\n"
          "    <table name=\"we&quot;ird; drop table x\" "
          "sql=\"select * from &quot;we&quot;&quot;ird; drop table x&quot;\" maxrows=\"1000\"/>\n"
          "  </database>\n" +
          dumpLine("R&amp;D &quot;x&quot;", "false") + "</ExtractDatabase>\n",
      scriptFor(list, settings));
}

// Markup in any one written field of an otherwise plain record, short or
// long, at its start or end, is escaped.
TEST(WriteExtractScript, EscapesAFieldWhoseRecordIsOtherwisePlain) {
  struct Case {
    const char* text;
    const char* want;
  };
  const Case cases[] = {
      {"DSN=Sales;Server=db1.example;&|QX|TABLE|orders", "connectionString=\"DSN=Sales;Server=db1.example;&amp;\""},
      {"<DSN=Sales;Server=db1.example|QX|TABLE|orders", "connectionString=\"&lt;DSN=Sales;Server=db1.example\""},
      {"DSN=Sales|QX>|TABLE|orders", "dbtype=\"QX&gt;\""},
      {"DSN=Sales|QX|TABLE|o'", "name=\"o&apos;\" sql=\"select * from &quot;o&apos;&quot;\""},
      {"DSN=Sales|QX|TABLE|a_long_object_name\"", "sql=\"select * from &quot;a_long_object_name&quot;&quot;&quot;\""},
      {"DSN=Sales|QX|TABLE|&a_long_object_name", "name=\"&amp;a_long_object_name\""},
      {"DSN=Sales|QX|TABLE|a&b\"c", "name=\"a&amp;b&quot;c\" sql=\"select * from &quot;a&amp;b&quot;&quot;c&quot;\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const std::string script = scriptFor(listReadFrom({c.text}));
    EXPECT_NE(std::string::npos, script.find(c.want)) << script;
  }
}

// Formatted in pieces on several threads, elements that start right at a
// piece's first record, or run across pieces, come out as in one pass.
TEST(WriteExtractScript, GivesTheBytesOfOnePassOnSeveralThreads) {
  std::vector<std::string> texts;
  // Ten records beyond three full pieces leave a short last piece to be formatted too.
  for (std::size_t place = 0; place < 3 * kPieceRecords + 10; ++place) {
    // Newest first, connection strings change at the second piece's start
    // and run on across the third.
    const std::size_t newestFirst = 3 * kPieceRecords + 10 - 1 - place;
    // Counted newest first, A has the records up to kPieceRecords, B runs from there through the
    // first three records of the third piece, and C has the rest, crossing into the short last
    // piece.
    const char* connection = newestFirst < kPieceRecords ? "A" : newestFirst < 2 * kPieceRecords + 3 ? "B" : "C";
    // This reference is used only until the next emplace_back, which may move the strings.
    std::string& text = texts.emplace_back(connection);
    text.append("|Q|TABLE|n").append(std::to_string(place));
  }
  CacheObjectList list;
  for (const std::string& text : texts) list.add(text, fieldsOf(text));
  const std::string onePass = scriptFor(list);
  // Two threads are fewer than the pieces and five are more, so both a shared and an idle thread
  // are covered.
  for (const unsigned threads : {2u, 5u}) {
    Settings settings;
    settings.threads = threads;
    EXPECT_EQ(onePass, scriptFor(list, settings)) << threads << " threads";
  }
  std::size_t elements = 0;
  // Stepping one past each hit keeps find from returning the same place for ever. The count checks
  // the one-pass text itself, since the comparisons above would also hold if both texts were wrong
  // alike.
  for (std::size_t at = 0; (at = onePass.find("<database ", at)) != std::string::npos; ++at) ++elements;
  EXPECT_EQ(3u, elements);
}

TEST(WriteExtractScript, WritesRowCountRandomizeAndPasswordsPerElement) {
  Settings settings;
  settings.rowCount = 50;
  settings.randomize = true;
  // The rule must reach the DSN=Stock element alone; DSN=Sales matches no rule and keeps the
  // fallback password.
  settings.rules.push_back(PasswordRule{std::string("Stock"), 5, "wh"});
  const CacheObjectList list = listReadFrom({"DSN=Stock|Q|TABLE|s", "DSN=Sales|Q|TABLE|o"});
  const std::string script = scriptFor(list, settings);
  EXPECT_NE(std::string::npos, script.find("connectionString=\"DSN=Sales\" password=\"" + fallback() + "\""));
  EXPECT_NE(std::string::npos, script.find("connectionString=\"DSN=Stock\" password=\"wh\""));
  EXPECT_NE(std::string::npos, script.find("maxrows=\"50\""));
  // Finding 50 once would not show that both elements took the setting; the absence of the default
  // does.
  EXPECT_EQ(std::string::npos, script.find("maxrows=\"1000\""));
  EXPECT_TRUE(script.ends_with(dumpLine("t", "true") + "</ExtractDatabase>\n"));
}

TEST(WriteExtractScript, ChoosesEachElementsPasswordForItsOwnConnectionString) {
  // Data sources that come back, of one dbtype, each with a password of its
  // own: every element gets its own connection string's, however often the
  // choice was made before, with few rules or with enough that a choice is
  // remembered.
  for (const std::size_t others : {std::size_t{0}, std::size_t{16}}) {
    SCOPED_TRACE(others);
    Settings settings;
    for (std::size_t other = 0; other < others; ++other) {
      settings.rules.push_back(PasswordRule{"none" + std::to_string(other), 5, "x"});
    }
    settings.rules.push_back(PasswordRule{std::string("DSN=A"), 5, "pa"});
    settings.rules.push_back(PasswordRule{std::string("DSN=B"), 5, "pb"});
    const CacheObjectList list =
        listReadFrom({"DSN=B|Q|TABLE|t4", "DSN=A|Q|TABLE|t3", "DSN=B|Q|TABLE|t2", "DSN=A|Q|TABLE|t1"});
    const std::string script = scriptFor(list, settings);
    std::vector<std::string> elements;
    for (std::size_t at = 0; (at = script.find("<database ", at)) != std::string::npos; ++at) {
      elements.push_back(script.substr(at, script.find('>', at) - at));
    }
    const std::vector<std::string> want = {
        "<database connectionString=\"DSN=A\" password=\"pa\" dbtype=\"Q\"",
        "<database connectionString=\"DSN=B\" password=\"pb\" dbtype=\"Q\"",
        "<database connectionString=\"DSN=A\" password=\"pa\" dbtype=\"Q\"",
        "<database connectionString=\"DSN=B\" password=\"pb\" dbtype=\"Q\"",
    };
    EXPECT_EQ(want, elements);
  }
}

}  // namespace

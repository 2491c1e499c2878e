#include "xml_escape.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "test_files.h"

namespace {

using namespace std::string_literals;

TEST(XmlEscape, EscapesTheFiveMarkupBytesOnly) {
  struct Case {
    std::string in;
    std::string want;
  };
  const Case cases[] = {
      {"", ""},
      {"plain text", "plain text"},
      {"a&b", "a&amp;b"},
      {"&<>'\"", "&amp;&lt;&gt;&apos;&quot;"},
      {"\"start and end'", "&quot;start and end&apos;"},
      {"&amp;", "&amp;amp;"},
      {"caf\xe9\t\x01\r\n", "caf\xe9\t\x01\r\n"},
      {"a\0b"s, "a\0b"s},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    const TemporaryStream stream;
    OutputBuffer out(*stream);
    out.append("kept|");
    appendXmlEscaped(out, c.in);
    ASSERT_TRUE(out.finish());
    EXPECT_EQ("kept|" + c.want, contentsOf(*stream));
  }
}

// Plain bytes go 16 at a time; each markup byte must be caught wherever it
// falls in such a step, and in the last bytes after the steps.
TEST(XmlEscape, FindsEveryMarkupByteAtEveryPlace) {
  const std::pair<char, const char*> markup[] = {
      {'&', "&amp;"}, {'<', "&lt;"}, {'>', "&gt;"}, {'\'', "&apos;"}, {'"', "&quot;"}};
  for (const auto& [byte, entity] : markup) {
    for (std::size_t length : {15u, 16u, 17u, 40u}) {
      for (std::size_t place = 0; place < length; ++place) {
        std::string in(length, 'x');
        in[place] = byte;
        std::string want = in;
        want.replace(place, 1, entity);
        SCOPED_TRACE(in);
        const TemporaryStream stream;
        OutputBuffer out(*stream);
        appendXmlEscaped(out, in);
        ASSERT_TRUE(out.finish());
        EXPECT_EQ(want, contentsOf(*stream));
      }
    }
  }
}

// Long text is escaped in pieces; no byte may be lost or doubled where
// one piece ends and the next begins, and a piece of six-byte entities
// alone must have room for all of them.
TEST(XmlEscape, EscapesTextLongerThanAPieceWhole) {
  struct Case {
    const char* what;
    std::string unit;
    std::string escaped;
    int count;
  };
  const Case cases[] = {
      {"mixed", "ab\"cd&", "ab&quot;cd&amp;", 5000},
      {"apostrophes only", "'", "&apos;", 10976},
      {"double quotes only", "\"", "&quot;", 30000},
      {"runs of both", std::string(700, '\'') + std::string(900, '"'), "", 20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string in;
    std::string want;
    for (int i = 0; i < c.count; ++i) in += c.unit;
    for (const char byte : in)
      want += byte == '\'' ? "&apos;" : byte == '"' ? "&quot;" : byte == '&' ? "&amp;" : std::string(1, byte);
    const TemporaryStream stream;
    OutputBuffer out(*stream);
    appendXmlEscaped(out, in);
    ASSERT_TRUE(out.finish());
    EXPECT_EQ(want, contentsOf(*stream));
  }
}

}  // namespace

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
  const std::pair<char, const char*> markup[] = {{'&', "&amp;"}, {'<', "&lt;"}, {'>', "&gt;"}, {'\'', "&apos;"},
                                                 {'"', "&quot;"}};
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
// one piece ends and the next begins.
TEST(XmlEscape, EscapesTextLongerThanAPieceWhole) {
  std::string in;
  std::string want;
  for (int i = 0; i < 5000; ++i) {
    in += "ab\"cd&";
    want += "ab&quot;cd&amp;";
  }
  const TemporaryStream stream;
  OutputBuffer out(*stream);
  appendXmlEscaped(out, in);
  ASSERT_TRUE(out.finish());
  EXPECT_EQ(want, contentsOf(*stream));
}

}  // namespace

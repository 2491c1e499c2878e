#include "xml_escape.h"

#include <gtest/gtest.h>

#include <string>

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
    std::string out = "kept|";
    appendXmlEscaped(out, c.in);
    EXPECT_EQ("kept|" + c.want, out);
  }
}

}  // namespace

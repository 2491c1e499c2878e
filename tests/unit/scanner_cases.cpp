#include "scanner_cases.h"

#include "trace_scanner.h"
#include "trace_windows.h"

using namespace std::string_literals;

std::vector<ScannerCase> scannerCases() {
  const std::string filler(3000, 'x');
  const std::string block1024(1024 - kCacheObjectMarker.size(), 'a');
  std::string sqlText;
  for (int i = 0; i < 40; ++i) sqlText += "SELECT a.ID FROM ORDERS a JOIN ITEMS i ON i.O = a.ID LEFT JOIN R r ON 1\n";
  return {
      {"empty trace", "", {}},
      {"no marker", "<TraceEvent>SELECT 1</TraceEvent>\r\nJ J J\r\n", {}},
      {"marker without its final space", "x -- CACHEOBJECT\n-- CACHEOBJECT\n", {}},
      {"lower-case marker", "-- cacheobject \"a\" Q T s.n\n", {}},
      {"end tag cuts the text", "<E>-- CACHEOBJECT \"a\" Q T s.n</TraceEvent>tail\n", {"\"a\" Q T s.n"}},
      {"end tag before the marker does not cut", "</TraceEvent>-- CACHEOBJECT abc</TraceEvent>\n", {"abc"}},
      {"CR before LF is dropped", "-- CACHEOBJECT abc\r\n", {"abc"}},
      {"CR elsewhere is kept", "-- CACHEOBJECT a\rb\n", {"a\rb"}},
      {"CR as the last byte is kept", "-- CACHEOBJECT abc\r", {"abc\r"}},
      {"0x1A is an ordinary byte",
       "-- CACHEOBJECT a\x1A"
       "b\n",
       {"a\x1A"
        "b"}},
      {"last line without line feed", "x\n-- CACHEOBJECT abc", {"abc"}},
      {"empty text", "-- CACHEOBJECT \n", {""}},
      {"zero byte before the marker ends the line", "x\0-- CACHEOBJECT abc\n"s, {}},
      {"zero byte after the marker ends the text", "-- CACHEOBJECT ab\0cd</TraceEvent>\n"s, {"ab"}},
      {"zero byte ends only its own line", "a\0b\n-- CACHEOBJECT x\n"s, {"x"}},
      {"zero byte before CR LF", "-- CACHEOBJECT ab\0\r\n"s, {"ab"}},
      {"a second marker is text of the first", "-- CACHEOBJECT a -- CACHEOBJECT b\n", {"a -- CACHEOBJECT b"}},
      {"several lines, in order", "-- CACHEOBJECT 1\r\nx\r\n-- CACHEOBJECT 2\r\n-- CACHEOBJECT 3", {"1", "2", "3"}},
      {"marker after a long line", filler + "\n-- CACHEOBJECT z\n", {"z"}},
      {"marker at the end of a long line", filler + "-- CACHEOBJECT z\n", {"z"}},
      {"long text", "-- CACHEOBJECT " + filler + "\r\n", {filler}},
      {"line of 1024 bytes without line feed", "-- CACHEOBJECT " + block1024, {block1024}},
      {"line of 2048 bytes without line feed",
       "-- CACHEOBJECT " + block1024 + std::string(1024, 'b'),
       {block1024 + std::string(1024, 'b')}},
      {"final line feed adds no line", "-- CACHEOBJECT a\n", {"a"}},
      {"partial marker at the end", "x -- CACHEOBJEC", {}},
      {"'J' just before a marker", "0123456789J-- CACHEOBJECT a\n-- CACHEOBJECJ-- CACHEOBJECT b\n", {"a", "b"}},
      {"zero byte before the marker in a long line",
       filler + "\0"s + filler + "-- CACHEOBJECT a\n-- CACHEOBJECT b",
       {"b"}},
      {"zero byte ends a long text, a marker after it", "-- CACHEOBJECT " + filler + "\0-- CACHEOBJECT b\n"s, {filler}},
      {"CR right before a zero byte", "-- CACHEOBJECT " + filler + "\r\0x\r\n"s, {filler + "\r"}},
      {"lone CR and CR LF on every edge", "-- CACHEOBJECT a\r\r\n\r-- CACHEOBJECT \rb\r\n\r\n", {"a\r", "\rb"}},
      // The marker's rare byte is looked for with a second byte at its place
      // once a false hit was seen: markers among many false hits.
      {"'J's of SQL text before a marker", sqlText + "-- CACHEOBJECT a\n" + sqlText + "-- CACHEOBJECT b", {"a", "b"}},
      {"a '-' nine bytes before a 'J' of no marker",
       "-12345678J -- CACHEOBJECT a\n-- CACHEOBJECJ-- CACHEOBJECT b\n",
       {"a", "b"}},
      {"a marker past a stretch of false 'J's", std::string(3000, 'J') + "-- CACHEOBJECT a\n", {"a"}},
      {"markers one after another among 'J's",
       "J-- CACHEOBJECT J\nJJ-- CACHEOBJECT -- CACHEOBJECT J\n",
       {"J", "-- CACHEOBJECT J"}},
      // Of 16 bytes searched at once, the last line feed starts the line.
      {"zero byte between two line feeds of one search",
       std::string(20, 'x') + "\n\0\n"s + "-- CACHEOBJECT a\n",
       {"a"}},
      // A block that ends 16 KiB or more into a line has the next block's
      // line ends told by the marker search: a zero byte in such a line puts
      // a marker after it out, and a line feed after the zero byte ends it.
      {"zero byte in a line longer than two blocks",
       std::string(kTraceBlockSize + 5000, 'x') + "\0"s + std::string(kTraceBlockSize, 'y') + "-- CACHEOBJECT a\n" +
           "-- CACHEOBJECT b\n",
       {"b"}},
      {"line feed after a zero byte in a long line, a marker across the next block edge",
       std::string(kTraceBlockSize + 5000, 'x') + "\0"s + std::string(100, 'x') + "\n" +
           std::string(kTraceBlockSize - 5000 - 102 - 10, 'y') + "-- CACHEOBJECT b\n",
       {"b"}},
      // The CR ends one block, the end tag begins the next.
      {"CR before the end tag across a block",
       "-- CACHEOBJECT " + std::string(kTraceBlockSize - kCacheObjectMarker.size() - 1, 'n') + "\r</TraceEvent>\r\n",
       {std::string(kTraceBlockSize - kCacheObjectMarker.size() - 1, 'n') + "\r"}},
  };
}

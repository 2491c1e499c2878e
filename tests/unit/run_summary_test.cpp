/*
 * Tests the line that sums up a run and the steps behind it: reading a trace's first block,
 * telling its look from those bytes, and counting data sources. The look is one of the values of a
 * RunSummary, where it decides whether the text ends in a hint on converting the trace. Each step
 * is tested on its own with input made by hand, so a wrong hint can be traced to the step that
 * caused it.
 */
#include "run_summary.h"

#include <gtest/gtest.h>

#include <string>

#include "test_files.h"
#include "test_records.h"

namespace {

using namespace std::string_literals;

TEST(TraceLook, ToldFromMagicMarksAndZeroBytesInAlternatePlaces) {
  struct Case {
    // A std::string, as many samples hold zero bytes: the s suffix keeps the literal's full
    // length, where a plain C string would end at the first zero.
    std::string start;
    TraceLook want;
  };
  // Without a mark, bytes are taken in pairs, and zeros must fill one side of more than half of
  // them: three pairs of four pass, two do not. Zeros on both sides mean no UTF-16. The xz
  // literals are split after \xfd because the 7 that follows is a hex digit and would become part
  // of the escape.
  const Case cases[] = {
      {"<TraceEvent>-- CACHEOBJECT \"DSN=a\" QX TABLE S.N</TraceEvent>\n", TraceLook::plain},
      {"", TraceLook::plain},
      {"\x1f\x8b\x08\x00"s, TraceLook::gzip},
      {"\x1f"s, TraceLook::plain},  // a gzip magic cut short
      {"\x1f\x8a"s, TraceLook::plain},
      {"BZh91AY&SY", TraceLook::bzip2},
      {"BZ", TraceLook::plain},
      {"\xfd"
       "7zXZ\0\0\x04"s,
       TraceLook::xz},
      {"\xfd"
       "7zXZ"s,
       TraceLook::plain},  // its zero byte missing
      {"\x28\xb5\x2f\xfd\x04"s, TraceLook::zstd},
      {"\xff\xfe<\0T\0"s, TraceLook::utf16le},
      {"\xfe\xff\0<\0T"s, TraceLook::utf16be},
      {"\xff\xfe"s, TraceLook::utf16le},  // the mark alone
      {"<\0T\0r\0a\0c\0e\0"s, TraceLook::utf16le},
      {"\0<\0T\0r\0a\0c\0e"s, TraceLook::utf16be},
      {"<\0T\0r\0ab"s, TraceLook::utf16le},          // three pairs of four
      {"<\0T\0rxab"s, TraceLook::plain},             // two of four
      {"a\0"s, TraceLook::plain},                    // one pair says nothing
      {"\0\0\0\0\0\0"s, TraceLook::plain},           // zero bytes everywhere
      {"line one\nline\0two\n"s, TraceLook::plain},  // a zero byte in a line
  };
  for (const Case& c : cases) {
    // Printed with escapes, so that zero and other unprintable bytes can be read in a failure's
    // message.
    SCOPED_TRACE(testing::PrintToString(c.start));
    EXPECT_EQ(c.want, traceLook(c.start));
  }
}

TEST(TraceStart, IsTheFirstBlockReadAtItsOffsetsWhereverTheStreamStands) {
  // Two bytes longer than the block, so the expected start lacks the last two x's. The two
  // distinct bytes in front show a read that began anywhere else.
  const std::string bytes = "\x1f\x8b"s + std::string(kTraceLookBytes, 'x');
  const TemporaryStream trace(bytes);
  // From here a read at the stream's own position would get nothing; the start must be read by
  // offset.
  std::fseek(&*trace, 0, SEEK_END);
  EXPECT_EQ(bytes.substr(0, kTraceLookBytes), traceStart(*trace));
  // A trace shorter than the block gives the bytes it has.
  const TemporaryStream small("BZh9");
  EXPECT_EQ("BZh9", traceStart(*small));
}

TEST(DataSourceCount, CountsDistinctConnectionStrings) {
  EXPECT_EQ(0u, dataSourceCount(listReadFrom({})));
  // The field before the first bar is what counts: four records, but the sources are a, b, a and
  // a, so two. Differing names or types under the same source add nothing.
  EXPECT_EQ(2u, dataSourceCount(listReadFrom({"a|QX|TABLE|N", "b|QX|TABLE|N", "a|QY|VIEW|M", "a|QX|TABLE|O"})));
  EXPECT_EQ(2u, dataSourceCount(listReadFrom({"A|QX|TABLE|N", "a|QX|TABLE|N"})));  // byte for byte
}

TEST(SummaryText, SaysWhatWasFoundAndWhatToDoWithATraceOfAnotherLook) {
  // 64 bits wide, since the 3 GiB built from it below is 3,221,225,472 bytes, more than a signed
  // 32-bit product can hold.
  constexpr std::uint64_t kKiB = 1024;
  struct Case {
    // In order: objects, data sources, bytes, seconds and, in some rows, the look. 3277 bytes are
    // 3.2 KiB; seconds get two decimals below a minute, while 125 s turns into 2 min 5 s. A look
    // other than plain adds its hint when no objects were found.
    RunSummary summary;
    // Passed in rather than taken from the platform, so both wordings are checked wherever the
    // tests run.
    HintTerms terms;
    const char* want;
  };
  const Case cases[] = {
      {{7, 3, 3277, 0.0123}, HintTerms::posix, "7 objects of 3 data sources in 3.2 KiB, 0.01 s"},
      {{1, 1, 120, 0.5}, HintTerms::posix, "1 object of 1 data source in 120 B, 0.50 s"},
      {{0, 0, 0, 0}, HintTerms::posix, "0 objects of 0 data sources in 0 B, 0.00 s"},
      {{130000, 12, 3 * kKiB * kKiB * kKiB, 35.414},
       HintTerms::posix,
       "130000 objects of 12 data sources in 3.0 GiB, 35.41 s"},
      {{2, 1, 5 * kKiB, 125}, HintTerms::posix, "2 objects of 1 data source in 5.0 KiB, 2 min 5 s"},
      {{0, 0, 40, 0.01, TraceLook::plain}, HintTerms::posix, "0 objects of 0 data sources in 40 B, 0.01 s"},
      {{0, 0, 40, 0.01, TraceLook::gzip},
       HintTerms::posix,
       "0 objects of 0 data sources in 40 B, 0.01 s; the trace looks gzip-compressed: decompress it first, e.g. "
       "zcat TRACE | cobjscan ... /dev/stdin"},
      {{0, 0, 40, 0.01, TraceLook::bzip2},
       HintTerms::posix,
       "0 objects of 0 data sources in 40 B, 0.01 s; the trace looks bzip2-compressed: decompress it first, e.g. "
       "bzcat TRACE | cobjscan ... /dev/stdin"},
      {{0, 0, 40, 0.01, TraceLook::xz},
       HintTerms::posix,
       "0 objects of 0 data sources in 40 B, 0.01 s; the trace looks xz-compressed: decompress it first, e.g. "
       "xzcat TRACE | cobjscan ... /dev/stdin"},
      {{0, 0, 40, 0.01, TraceLook::zstd},
       HintTerms::posix,
       "0 objects of 0 data sources in 40 B, 0.01 s; the trace looks zstd-compressed: decompress it first, e.g. "
       "zstdcat TRACE | cobjscan ... /dev/stdin"},
      {{0, 0, 40, 0.01, TraceLook::utf16le},
       HintTerms::posix,
       "0 objects of 0 data sources in 40 B, 0.01 s; the trace looks UTF-16: convert it to UTF-8 first, e.g. "
       "iconv -f UTF-16LE -t UTF-8 TRACE | cobjscan ... /dev/stdin"},
      {{0, 0, 40, 0.01, TraceLook::utf16be},
       HintTerms::posix,
       "0 objects of 0 data sources in 40 B, 0.01 s; the trace looks UTF-16: convert it to UTF-8 first, e.g. "
       "iconv -f UTF-16BE -t UTF-8 TRACE | cobjscan ... /dev/stdin"},
      {{0, 0, 40, 0.01, TraceLook::gzip},
       HintTerms::windows,
       "0 objects of 0 data sources in 40 B, 0.01 s; the trace looks gzip-compressed: decompress it to a file "
       "first, and give cobjscan that file"},
      {{0, 0, 40, 0.01, TraceLook::zstd},
       HintTerms::windows,
       "0 objects of 0 data sources in 40 B, 0.01 s; the trace looks zstd-compressed: decompress it to a file "
       "first, and give cobjscan that file"},
      {{0, 0, 40, 0.01, TraceLook::utf16le},
       HintTerms::windows,
       "0 objects of 0 data sources in 40 B, 0.01 s; the trace looks UTF-16: convert it to UTF-8 first, e.g. in "
       "PowerShell Get-Content -Encoding Unicode TRACE | Set-Content -Encoding UTF8 TRACE.utf8"},
      {{0, 0, 40, 0.01, TraceLook::utf16be},
       HintTerms::windows,
       "0 objects of 0 data sources in 40 B, 0.01 s; the trace looks UTF-16: convert it to UTF-8 first, e.g. in "
       "PowerShell Get-Content -Encoding BigEndianUnicode TRACE | Set-Content -Encoding UTF8 TRACE.utf8"},
      // Something found: the trace read as it is, whatever its start.
      {{1, 1, 40, 0.01, TraceLook::gzip}, HintTerms::posix, "1 object of 1 data source in 40 B, 0.01 s"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(c.want, summaryText(c.summary, c.terms));
  }
}

}  // namespace

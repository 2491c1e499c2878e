// The summary line of a finished run, and the look of a trace's start that
// tells a compressed or UTF-16 trace from a plain one.
#include "run_summary.h"

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

#include "platform_file.h"
#include "progress_line.h"

namespace {

struct Magic {
  std::string_view bytes;
  TraceLook look;
};
// A compressor's magic at the very start of its output, and the byte-order
// marks of UTF-16.
constexpr Magic kMagics[] = {
    {std::string_view("\x1f\x8b", 2), TraceLook::gzip},
    {"BZh", TraceLook::bzip2},
    {std::string_view("\xfd"
                      "7zXZ\0",
                      6),
     TraceLook::xz},
    {"\x28\xb5\x2f\xfd", TraceLook::zstd},
    {"\xff\xfe", TraceLook::utf16le},
    {"\xfe\xff", TraceLook::utf16be},
};

// "7 objects", "1 data source".
std::string counted(std::size_t count, const char* noun) {
  return std::to_string(count) + " " + noun + (count == 1 ? "" : "s");
}

// Two decimals below a minute ("0.01 s", "35.41 s"), whole seconds after.
std::string runTimeText(double seconds) {
  if (seconds >= 59.995) return durationText(seconds);
  char text[32];
  std::snprintf(text, sizeof text, "%.2f s", std::max(seconds, 0.0));
  return text;
}

struct Compressor {
  TraceLook look;
  std::string_view name;
  std::string_view decompressor;  // to standard output, on POSIX systems
};
constexpr Compressor kCompressors[] = {
    {TraceLook::gzip, "gzip", "zcat"},
    {TraceLook::bzip2, "bzip2", "bzcat"},
    {TraceLook::xz, "xz", "xzcat"},
    {TraceLook::zstd, "zstd", "zstdcat"},
};

// What the user is to do with a trace of that look (not plain), in the
// platform's terms.
std::string hintText(TraceLook look, HintTerms terms) {
  if (look == TraceLook::utf16le || look == TraceLook::utf16be) {
    const bool littleEndian = look == TraceLook::utf16le;
    const std::string converted = "the trace looks UTF-16: convert it to UTF-8 first, e.g. ";
    if (terms == HintTerms::windows) {
      return converted + "in PowerShell Get-Content -Encoding " + (littleEndian ? "Unicode" : "BigEndianUnicode") +
             " TRACE | Set-Content -Encoding UTF8 TRACE.utf8";
    }
    return converted + "iconv -f " + (littleEndian ? "UTF-16LE" : "UTF-16BE") +
           " -t UTF-8 TRACE | cobjscan ... /dev/stdin";
  }
  const Compressor& compressor = *std::find_if(std::begin(kCompressors), std::end(kCompressors),
                                               [look](const Compressor& c) { return c.look == look; });
  const std::string looks = "the trace looks " + std::string(compressor.name) + "-compressed: ";
  if (terms == HintTerms::windows) return looks + "decompress it to a file first, and give cobjscan that file";
  return looks + "decompress it first, e.g. " + std::string(compressor.decompressor) +
         " TRACE | cobjscan ... /dev/stdin";
}

}  // namespace

TraceLook traceLook(std::string_view start) {
  for (const Magic& magic : kMagics) {
    if (start.starts_with(magic.bytes)) return magic.look;
  }
  // UTF-16 without a mark: "<\0T\0" (little-endian) or "\0<\0T" in at least
  // three of four byte pairs.
  const std::size_t pairs = start.size() / 2;
  if (pairs < 2) return TraceLook::plain;
  std::size_t zeroFirst = 0;
  std::size_t zeroSecond = 0;
  for (std::size_t pair = 0; pair < pairs; ++pair) {
    const bool first = start[2 * pair] == '\0';
    const bool second = start[2 * pair + 1] == '\0';
    zeroFirst += first && !second;
    zeroSecond += second && !first;
  }
  if (zeroSecond * 4 >= pairs * 3) return TraceLook::utf16le;
  if (zeroFirst * 4 >= pairs * 3) return TraceLook::utf16be;
  return TraceLook::plain;
}

std::string traceStart(std::FILE& trace) {
  std::string start(kTraceLookBytes, '\0');
  PositionalReader reader(trace);
  std::size_t filled = 0;
  while (filled < start.size()) {
    const std::optional<std::size_t> got = reader.readAt(filled, start.data() + filled, start.size() - filled);
    if (!got) return {};
    if (*got == 0) break;
    filled += *got;
  }
  start.resize(filled);
  return start;
}

std::size_t dataSourceCount(const CacheObjectList& objects) {
  std::unordered_set<std::string_view> connectionStrings;
  for (const CacheObject& object : objects) connectionStrings.insert(object.connectionString);
  return connectionStrings.size();
}

std::string summaryText(const RunSummary& summary, HintTerms terms) {
  std::string text = counted(summary.objects, "object") + " of " + counted(summary.dataSources, "data source") +
                     " in " + sizeText(summary.bytesRead) + ", " + runTimeText(summary.seconds);
  if (summary.objects == 0 && summary.look != TraceLook::plain) text += "; " + hintText(summary.look, terms);
  return text;
}

// Writes a realistic trace for the benchmark, and the object log cobjscan
// must make of it. Deterministic for a seed.
//
//   trace_generator --size BYTES --share PERCENT --objects N --connections N
//                   [--long-line BYTES] [--sql] [--seed S] TRACE EXPECTED_LOG
//
// Lines are XML-ish trace events of 40 to 400 bytes, one in fifty of them
// over 1 KiB, ending in CR LF. A PERCENT share of them are cache-object
// lines, each naming an object drawn, with repeats, from N objects spread
// over the connection strings. With --long-line, one line of that many bytes
// without a marker stands in the middle of the trace. With --sql, the other
// lines are the SQL text of reporting queries, 200 to 1,500 bytes of joins
// with a 'J' every 40 bytes or so, as database software writes them, and the
// long line is one query of joins with a 'J' every 17 bytes.
//
//   trace_generator --ampersands MIN-MAX --objects N [--seed S] TRACE EXPECTED_LOG
//   trace_generator --long-names BYTES --objects N TRACE EXPECTED_LOG
//
// The wide shapes, whose records' texts are large: N lines of one distinct
// object each, its connection string MIN to MAX '&'s (five bytes each in
// the script), or its name 1 to 4 times BYTES long (object i's i % 4 + 1
// times), under two connection strings.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace {

struct Settings {
  std::uint64_t size = 0;
  double share = 0;
  std::uint64_t objects = 1;
  std::uint64_t connections = 1;
  std::uint64_t longLine = 0;
  bool sql = false;
  std::uint64_t seed = 1;
  std::uint64_t ampersandsFrom = 0;  // the wide shapes: none when 0
  std::uint64_t ampersandsTo = 0;
  std::uint64_t longNames = 0;
  std::string tracePath;
  std::string logPath;
};

[[noreturn]] void usage() {
  std::fputs(
      "usage: trace_generator --size BYTES --share PERCENT --objects N --connections N\n"
      "                       [--long-line BYTES] [--sql] [--seed S] TRACE EXPECTED_LOG\n"
      "       trace_generator --ampersands MIN-MAX --objects N [--seed S] TRACE EXPECTED_LOG\n"
      "       trace_generator --long-names BYTES --objects N TRACE EXPECTED_LOG\n",
      stderr);
  std::exit(2);
}

Settings parse(int argc, char** argv) {
  Settings s;
  std::vector<std::string> paths;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    const auto value = [&]() -> const char* {
      if (i + 1 >= argc) usage();
      return argv[++i];
    };
    if (arg == "--size") s.size = std::strtoull(value(), nullptr, 10);
    else if (arg == "--share") s.share = std::strtod(value(), nullptr) / 100.0;
    else if (arg == "--objects") s.objects = std::strtoull(value(), nullptr, 10);
    else if (arg == "--connections") s.connections = std::strtoull(value(), nullptr, 10);
    else if (arg == "--long-line") s.longLine = std::strtoull(value(), nullptr, 10);
    else if (arg == "--sql") s.sql = true;
    else if (arg == "--seed") s.seed = std::strtoull(value(), nullptr, 10);
    else if (arg == "--ampersands") {
      char* dash = nullptr;
      s.ampersandsFrom = std::strtoull(value(), &dash, 10);
      if (*dash != '-') usage();
      s.ampersandsTo = std::strtoull(dash + 1, nullptr, 10);
      if (s.ampersandsFrom == 0 || s.ampersandsTo < s.ampersandsFrom) usage();
    } else if (arg == "--long-names") s.longNames = std::strtoull(value(), nullptr, 10);
    else paths.emplace_back(arg);
  }
  const bool wide = s.ampersandsFrom != 0 || s.longNames != 0;
  if (paths.size() != 2 || (s.size == 0 && !wide) || s.objects == 0 || s.connections == 0) usage();
  s.tracePath = paths[0];
  s.logPath = paths[1];
  return s;
}

struct Object {
  std::string connection;
  std::string dbtype;
  std::string type;
  std::string qualifiedName;
  std::string name;
};

Object objectNumber(std::uint64_t i, std::uint64_t connections) {
  static const char* const kTypes[] = {"TABLE", "TABLE", "VIEW", "INVALID", "PROCEDURE"};
  const std::uint64_t c = i % connections;
  Object o;
  o.connection = "DSN=Source" + std::to_string(c) + ";UID=user" + std::to_string(c) + ";Server=db" +
                 std::to_string(c % 7) + ".example;Database=Ledger";
  o.dbtype = c % 2 == 0 ? "QX" : "QODBC";
  o.type = kTypes[i % 5];
  o.name = "OBJECT_" + std::to_string(i);
  o.qualifiedName = "LEDGER.DBO." + o.name;
  return o;
}

class Writer {
 public:
  explicit Writer(std::FILE* out) : out_(out) { buffer_.reserve(kFlushAt + 4096); }
  ~Writer() { flush(); }
  void add(std::string_view text) {
    buffer_ += text;
    written_ += text.size();
    if (buffer_.size() >= kFlushAt) flush();
  }
  std::uint64_t written() const { return written_; }
  void flush() {
    std::fwrite(buffer_.data(), 1, buffer_.size(), out_);
    buffer_.clear();
  }

 private:
  static constexpr std::size_t kFlushAt = std::size_t{1} << 20;
  std::FILE* out_;
  std::string buffer_;
  std::uint64_t written_ = 0;
};

// One of the wide shapes: every line a new object, so that the log is the
// lines' objects newest first.
void writeWide(const Settings& s, std::FILE* trace, std::FILE* log) {
  std::mt19937_64 random(s.seed);
  std::vector<std::string> entries;
  Writer out(trace);
  for (std::uint64_t i = 0; i < s.objects; ++i) {
    std::string connection = "DSN=L" + std::to_string(i % 2);
    std::string name = "OBJECT_" + std::to_string(i);
    if (s.ampersandsFrom != 0) {
      connection.assign(s.ampersandsFrom + random() % (s.ampersandsTo - s.ampersandsFrom + 1), '&');
    } else {
      name.insert(0, (i % 4 + 1) * s.longNames, 'N');
    }
    out.add("<TraceEvent pid=\"4120\" tid=\"" + std::to_string(i % 8) + "\" seq=\"" + std::to_string(i + 1) +
            "\">-- CACHEOBJECT \"" + connection + "\" QX TABLE LEDGER.DBO." + name + "</TraceEvent>\r\n");
    entries.push_back(connection + " ( QX ) TABLE - " + name + "\n");
  }
  out.flush();
  for (auto it = entries.rbegin(); it != entries.rend(); ++it) std::fwrite(it->data(), 1, it->size(), log);
  std::printf("%s: %llu bytes, %llu lines, %llu distinct objects\n", s.tracePath.c_str(),
              static_cast<unsigned long long>(out.written()), static_cast<unsigned long long>(s.objects),
              static_cast<unsigned long long>(s.objects));
}

}  // namespace

int main(int argc, char** argv) {
  const Settings s = parse(argc, argv);
  std::FILE* trace = std::fopen(s.tracePath.c_str(), "wb");
  std::FILE* log = std::fopen(s.logPath.c_str(), "wb");
  if (trace == nullptr || log == nullptr) {
    std::perror("trace_generator");
    return 1;
  }
  if (s.ampersandsFrom != 0 || s.longNames != 0) {
    writeWide(s, trace, log);
    std::fclose(trace);
    std::fclose(log);
    return 0;
  }
  std::mt19937_64 random(s.seed);
  std::vector<bool> seen(s.objects);
  std::vector<std::uint64_t> firstSeen;  // object numbers in order of first appearance

  static const char* const kEvents[] = {
      "Fetched rows from cursor",
      "Statement prepared",
      "Connect DSN=Source",
      "Cache hit",
      "-- SQL SELECT A.CODE, B.NAME FROM LEDGER.DBO.ACCOUNTS A JOIN LEDGER.DBO.BOOKS B ON A.ID = B.ID",
      "Transaction committed",
      "Parameter bound",
      "Disconnect"};
  static const char* const kQueryJoins[] = {"SELECT a.ID, b.NAME FROM ORDERS a ",
                                            "JOIN CUSTOMERS b ON a.CUST_ID = b.ID ",
                                            "LEFT JOIN REGIONS r ON b.REGION_ID = r.ID ",
                                            "INNER JOIN ITEMS i ON i.ORDER_ID = a.ID ",
                                            "JOIN STOCK s ON s.ITEM = i.ID ",
                                            "LEFT OUTER JOIN RATES x ON x.CUR = a.CUR ",
                                            "WHERE a.CREATED > ? "};
  std::string filler(4096, '.');
  if (s.sql) {
    filler.clear();
    while (filler.size() < 4096) filler += "AND a.x JOIN b.y ";
  }
  Writer out(trace);
  std::uint64_t line = 0;
  bool longLineDone = s.longLine == 0;
  while (out.written() < s.size) {
    ++line;
    const std::string head =
        "<TraceEvent pid=\"4120\" tid=\"" + std::to_string(line % 8) + "\" seq=\"" + std::to_string(line) + "\">";
    if (!longLineDone && out.written() >= s.size / 2) {
      out.add(head);
      for (std::uint64_t left = s.longLine; left > 0;) {
        const std::uint64_t piece = std::min<std::uint64_t>(left, filler.size());
        out.add(std::string_view(filler).substr(0, piece));
        left -= piece;
      }
      out.add("</TraceEvent>\r\n");
      longLineDone = true;
      continue;
    }
    if (static_cast<double>(random() % 1000000) < s.share * 1000000.0) {
      const std::uint64_t i = random() % s.objects;
      const Object o = objectNumber(i, s.connections);
      out.add(head + "-- CACHEOBJECT \"" + o.connection + "\" " + o.dbtype + " " + o.type + " " + o.qualifiedName +
              "</TraceEvent>\r\n");
      if (!seen[i]) {
        seen[i] = true;
        firstSeen.push_back(i);
      }
      continue;
    }
    if (s.sql) {
      std::string text = head + "SQL ";
      const std::size_t length = 200 + random() % 1301;
      while (text.size() < length) text += kQueryJoins[random() % std::size(kQueryJoins)];
      out.add(text + "</TraceEvent>\r\n");
      continue;
    }
    // 40 to 400 bytes, one line in fifty over 1 KiB.
    const std::size_t length = random() % 50 == 0 ? 1024 + random() % 2048 : 40 + random() % 361;
    std::string text = head + kEvents[random() % 8];
    text.resize(std::max(length, text.size() + 15), ' ');
    text.replace(text.size() - 15, 15, "</TraceEvent>\r\n");
    out.add(text);
  }
  out.flush();
  for (auto it = firstSeen.rbegin(); it != firstSeen.rend(); ++it) {
    const Object o = objectNumber(*it, s.connections);
    const std::string type = o.type == "INVALID" ? "TABLE" : o.type;
    const std::string entry = o.connection + " ( " + o.dbtype + " ) " + type + " - " + o.name + "\n";
    std::fwrite(entry.data(), 1, entry.size(), log);
  }
  std::fclose(trace);
  std::fclose(log);
  std::printf("%s: %llu bytes, %llu lines, %zu distinct objects\n", s.tracePath.c_str(),
              static_cast<unsigned long long>(out.written()), static_cast<unsigned long long>(line), firstSeen.size());
  return 0;
}

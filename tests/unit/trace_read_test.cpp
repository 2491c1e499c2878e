#include "trace_read.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "test_files.h"
#include "trace_reads.h"

namespace {

using namespace std::string_literals;

// One "connection|dbtype|type|name" string per record, in list order.
std::vector<std::string> read(std::string_view trace) {
  const std::vector<std::string> records = readEveryWay(trace);
  EXPECT_TRUE(records.empty() || records.back().find('|') != std::string::npos) << records.back();
  return records;
}

TEST(ReadCacheObjects, ListsNewestFirst) {
  const std::string trace = cacheObjectLine("c", "QX", "TABLE", "S.A") + "other\r\n" +
                            cacheObjectLine("c", "QX", "VIEW", "S.B") + cacheObjectLine("c", "QX", "PROC", "S.C");
  EXPECT_EQ((std::vector<std::string>{"c|QX|PROC|C", "c|QX|VIEW|B", "c|QX|TABLE|A"}), read(trace));
}

TEST(ReadCacheObjects, KeepsOneRecordPerNameAndConnection) {
  const std::string trace = cacheObjectLine("c", "QX", "TABLE", "S.A") + cacheObjectLine("c", "QY", "VIEW", "T.A") +
                            cacheObjectLine("C", "QX", "TABLE", "S.A") + cacheObjectLine("c", "QX", "TABLE", "S.a") +
                            cacheObjectLine("d", "QX", "TABLE", "S.A");
  EXPECT_EQ((std::vector<std::string>{"d|QX|TABLE|A", "c|QX|TABLE|a", "C|QX|TABLE|A", "c|QX|TABLE|A"}), read(trace));
}

TEST(ReadCacheObjects, KeyHoldsWholeNamesNotPrefixes) {
  // Names and connections that differ only in where one ends and the other starts.
  const std::string trace = cacheObjectLine("ab", "Q", "T", "S.c") + cacheObjectLine("a", "Q", "T", "S.bc") +
                            cacheObjectLine("ab", "Q", "T", "S.c");
  EXPECT_EQ((std::vector<std::string>{"a|Q|T|bc", "ab|Q|T|c"}), read(trace));
}

TEST(ReadCacheObjects, EmptyForATraceWithoutCacheObjects) {
  EXPECT_TRUE(read("").empty());
  EXPECT_TRUE(read("<TraceEvent>nothing</TraceEvent>\r\n").empty());
}

// The first malformed line in the file decides, wherever the chunks lie
// and whichever thread reads it first.
TEST(ReadCacheObjects, StopsAtTheFirstMalformedLine) {
  const std::string filler = std::string(200, 'x') + "\n";
  const std::string trace = cacheObjectLine("c", "QX", "TABLE", "S.A") + filler + "-- CACHEOBJECT \"c\" QX TABLE\r\n" +
                            filler + cacheObjectLine("c", "QX", "TABLE", "S.B") + "-- CACHEOBJECT no quote\r\n";
  const unsigned line = std::get<CheckFailure>(parseCacheObjectText("\"c\" QX TABLE")).line;
  EXPECT_EQ((std::vector<std::string>{"c|QX|TABLE|A", "check at line " + std::to_string(line)}), readEveryWay(trace));
}

// `count` objects S.<prefix>0, S.<prefix>1, ... in lines of one length
// for names of one length.
std::string objectLines(const std::string& prefix, int count) {
  std::string trace;
  for (int i = 0; i < count; ++i)
    trace += cacheObjectLine("DSN=a", "QX", "TABLE", "S." + prefix + std::to_string(100 + i));
  return trace;
}

// A trace changed while it is read, and the bytes whose list the read
// gives; none when the read must fail.
struct ChangeWhileRead {
  std::string name;
  std::string opened;  // the trace as the read begins
  std::function<void(const std::string& path)> change;
  std::optional<std::string> listedAs;
};

// Ways of reading a trace that is changed while it is read, by name, each
// with its seam for the change, made once the read is under way: one pass
// mapped (where the platform maps), and in blocks as on Windows, after its
// first window, which reaches no further than the first 256 bytes in
// blocks (a read that met the file's end before the change reads no
// further than that end); chunks as
// the first chunk's read begins, the other chunks' reads waiting for it,
// and the pass that reads alone once every other chunk's read ran out of
// memory.
struct ChangingWay {
  std::string name;
  ReadSettings settings;
  ChunkReadSeam seam;
};
std::vector<ChangingWay> changingWays(const std::function<void()>& change) {
  std::vector<ChangingWay> ways{{"one pass mapped", ReadSettings{.blockSize = 256, .mappedWindowSize = 8192}, {}},
                                {"one pass in blocks", ReadSettings{.blockSize = 256, .mappedWindowSize = 1}, {}}};
  for (ChangingWay& way : ways) way.settings.onProgress = [change](std::uint64_t, std::size_t) { change(); };
  for (const unsigned threads : {2u, 8u}) {
    for (const std::size_t chunkSize : {64u, 1000u}) {
      ReadSettings way{.threads = threads, .chunkSize = chunkSize, .blockSize = 16, .parallelFrom = 0};
      ways.push_back({describe(way), std::move(way), {[change](std::uint64_t) { change(); }}});
    }
  }
  ways.push_back({"the pass alone after memory ran short",
                  ReadSettings{.threads = 2, .chunkSize = 64, .blockSize = 16, .parallelFrom = 0},
                  {[change](std::uint64_t chunk) {
                    change();
                    if (chunk != 0) throw std::bad_alloc();
                  }}});
  return ways;
}

TEST(ReadCacheObjects, FailsOnARewrittenTraceAndReadsAnAppendedOneAsOpened) {
  // A trace rewritten in place gives a list of neither version: the read
  // fails, whether it ends shorter, as long (its time put back too) or
  // longer. One appended to is read, on every way, to the end of the line
  // being written as it was opened. Its mode or links (the change time)
  // are no change of its bytes.
  const std::string first = objectLines("A", 40);
  const std::string later = objectLines("LATER", 3);
  const std::string partLine = "<TraceEvent>-- CACHEOBJECT \"DSN=a\" QX TABLE S.PA";
  const std::string partEnd = "RT</TraceEvent>\r\n";
  const auto rewrite = [](const std::string& bytes) {
    return [bytes](const std::string& path) { std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes; };
  };
  const auto overwrite = [](const std::string& bytes) {
    return [bytes](const std::string& path) {
      std::fstream(path, std::ios::binary | std::ios::in | std::ios::out) << bytes;
    };
  };
  const auto append = [](const std::string& bytes) {
    return [bytes](const std::string& path) { std::ofstream(path, std::ios::binary | std::ios::app) << bytes; };
  };
  const std::vector<ChangeWhileRead> changes{
      {"rewritten as long", first, rewrite(objectLines("B", 40)), std::nullopt},
      {"rewritten shorter", first, rewrite(objectLines("B", 20)), std::nullopt},
      {"rewritten longer", first, rewrite(objectLines("B", 60)), std::nullopt},
      {"overwritten in place with a longer one", first, overwrite(objectLines("B", 60)), std::nullopt},
      {"rewritten as long with its time put back", first,
       [&](const std::string& path) {
         const std::filesystem::file_time_type modified = std::filesystem::last_write_time(path);
         rewrite(objectLines("B", 40))(path);
         std::filesystem::last_write_time(path, modified);
       },
       std::nullopt},
      {"appended to inside its last line", first + partLine, append(partEnd + later), first + partLine + partEnd},
      {"appended to after its last line feed", first, append(later), first},
      {"appended to between a carriage return and its line feed", first.substr(0, first.size() - 1),
       append("\n" + later), first},
      {"its mode changed", first,
       [](const std::string& path) {
         std::filesystem::permissions(path, std::filesystem::perms::owner_exec, std::filesystem::perm_options::add);
       },
       first},
      {"linked again", first, [](const std::string& path) { std::filesystem::create_hard_link(path, path + ".bak"); },
       first},
  };
  const WorkingFolder folder;
  for (const ChangeWhileRead& change : changes) {
    std::vector<std::string> listed{"read failed"};
    if (change.listedAs) {
      const TemporaryStream expected(*change.listedAs);
      listed = outcomeOf(readCacheObjects(*expected));
      ASSERT_FALSE(listed.empty());
    }
    // The first call changes the trace; any other waits until it has.
    std::mutex mutex;
    bool changed = false;
    const auto changeOnce = [&] {
      const std::lock_guard lock(mutex);
      if (!changed) change.change("t.trc");
      changed = true;
    };
    for (const auto& [wayName, way, seam] : changingWays(changeOnce)) {
      SCOPED_TRACE(change.name + ", " + wayName);
      std::filesystem::remove("t.trc.bak");
      folder.write("t.trc", change.opened);
      // Written long ago, so that a write now moves its modification time
      // whatever the clock's step.
      std::filesystem::last_write_time("t.trc", std::filesystem::file_time_type::clock::now() - std::chrono::hours(1));
      changed = false;
      const FileHandle in = openForReading("t.trc");
      ASSERT_TRUE(in);
      const TraceReadResult result = readCacheObjects(*in, way, seam);
      EXPECT_TRUE(changed);
      if (change.listedAs) {
        EXPECT_EQ(listed, outcomeOf(result));
      } else {
        EXPECT_TRUE(result.readFailed);
        EXPECT_FALSE(result.malformedLine.has_value());
      }
    }
  }
}

TEST(ReadCacheObjects, RecordsOwnTheirText) {
  const TemporaryStream in(cacheObjectLine("DSN=x", "QX", "TABLE", "S.N") + "\n");
  const TraceReadResult result = readCacheObjects(*in);
  ASSERT_EQ(1u, result.objects.size());
  const CacheObject& object = *result.objects.begin();
  EXPECT_EQ("\"DSN=x\" QX TABLE S.N", object.text);
  const auto inText = [&object](std::string_view field) {
    return field.data() >= object.text.data() && field.data() + field.size() <= object.text.data() + object.text.size();
  };
  EXPECT_TRUE(inText(object.connectionString) && inText(object.dbtype) && inText(object.objectType) &&
              inText(object.objectName));
}

}  // namespace

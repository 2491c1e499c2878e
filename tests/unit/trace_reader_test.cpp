#include "trace_reader.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <new>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "test_files.h"

namespace {

using namespace std::string_literals;

// A trace line as the traced software writes it.
std::string cacheObjectLine(std::string_view connection, std::string_view dbtype, std::string_view type,
                            std::string_view qualifiedName) {
  return "<TraceEvent time=\"1\">-- CACHEOBJECT \"" + std::string(connection) + "\" " + std::string(dbtype) +
         " " + std::string(type) + " " + std::string(qualifiedName) + "</TraceEvent>\r\n";
}

std::string describe(const CacheObjectFields& fields) {
  return std::string(fields.connectionString) + "|" + std::string(fields.dbtype) + "|" +
         std::string(fields.objectType) + "|" + std::string(fields.objectName);
}

// Ways of reading a trace of `size` bytes: one pass, and several threads
// on chunks so small that their edges fall everywhere in a short trace
// (but no more than a few thousand chunks, which take long to hand over).
std::vector<ReadSettings> readingWays(std::size_t size) {
  std::vector<ReadSettings> ways{ReadSettings{}};
  for (const unsigned threads : {2u, 3u, 8u}) {
    for (const std::size_t chunkSize : {1u, 7u, 64u, 1000u}) {
      if (size / chunkSize > 2000) continue;
      ways.push_back(ReadSettings{.threads = threads, .chunkSize = chunkSize, .blockSize = 16, .parallelFrom = 0});
    }
  }
  return ways;
}

std::string describe(const ReadSettings& way) {
  return std::to_string(way.threads) + " threads, chunks of " + std::to_string(way.chunkSize);
}

// What a read gives: "connection|dbtype|type|name" per record in list
// order, then the line of the failed check, if any.
std::vector<std::string> outcomeOf(const TraceReadResult& result) {
  std::vector<std::string> outcome;
  for (const CacheObject& object : result.objects) outcome.push_back(describe(object));
  if (result.malformedLine) outcome.push_back("check at line " + std::to_string(result.malformedLine->line));
  if (result.readFailed) outcome.emplace_back("read failed");
  return outcome;
}

// The outcome of reading `trace`, the same in every way of reading.
std::vector<std::string> readEveryWay(std::string_view trace) {
  const TemporaryStream in(trace);
  std::vector<std::string> first;
  for (const ReadSettings& way : readingWays(trace.size())) {
    SCOPED_TRACE(describe(way));
    std::rewind(&*in);
    const std::vector<std::string> outcome = outcomeOf(readCacheObjects(*in, way));
    if (way.threads == 1) first = outcome;
    EXPECT_EQ(first, outcome);
  }
  return first;
}

// One "connection|dbtype|type|name" string per record, in list order.
std::vector<std::string> read(std::string_view trace) {
  const std::vector<std::string> records = readEveryWay(trace);
  EXPECT_TRUE(records.empty() || records.back().find('|') != std::string::npos) << records.back();
  return records;
}

TEST(ParseCacheObjectText, SplitsWellShapedTexts) {
  struct Case {
    std::string text;
    const char* fields;
  };
  const Case cases[] = {
      {"\"DSN=Sales;UID=rep\" QX TABLE SALES.DBO.ORDERS", "DSN=Sales;UID=rep|QX|TABLE|ORDERS"},
      {"\"a b\"   QX   VIEW   S.N", "a b|QX|VIEW|N"},
      {"\"\" QX TABLE S.N", "|QX|TABLE|N"},
      {"\"c\" QX TABLE S.", "c|QX|TABLE|"},
      {"\"c\"\tQX TABLE S.N", "c|\tQX|TABLE|N"},
      {"\"c\"QX TABLE S.N", "c|QX|TABLE|N"},
      {"\"c\" QX TABLE a.b c.d ", "c|QX|TABLE|d "},
      {"\"c\" QX TABLE  .N", "c|QX|TABLE|N"},
      {"lead \"c\" QX odd S.N", "c|QX|odd|N"},
      {"\"c\" QX TABLE .N -- CACHEOBJECT \"d\" Q T s.m", "c|QX|TABLE|m"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto parsed = parseCacheObjectText(c.text);
    ASSERT_TRUE(std::holds_alternative<CacheObjectFields>(parsed));
    EXPECT_EQ(c.fields, describe(std::get<CacheObjectFields>(parsed)));
  }
}

// Each shape check names its own line; texts that fail the same check name
// the same one.
TEST(ParseCacheObjectText, NamesTheFailedCheckOfAMalformedText) {
  struct Case {
    const char* text;
    int check;  // 0 no opening quote, 1 no closing quote, 2 no space after the dbtype,
                // 3 no space after the object type, 4 no period in the name
  };
  const Case cases[] = {
      {"no quote QX TABLE S.N", 0},  {"", 0},
      {"\"unclosed QX TABLE S.N", 1}, {"\"", 1},
      {"\"c\" QX", 2},                {"\"c\"   ", 2},
      {"\"c\" QX TABLE", 3},          {"\"c\" QX    ", 3},
      {"\"c\" QX TABLE NOPERIOD", 4}, {"\"c\" QX TABLE    ", 4},
  };
  std::map<int, unsigned> lineOfCheck;
  std::set<unsigned> lines;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto parsed = parseCacheObjectText(c.text);
    ASSERT_TRUE(std::holds_alternative<CheckFailure>(parsed));
    const CheckFailure failure = std::get<CheckFailure>(parsed);
    EXPECT_TRUE(std::string_view(failure.file).ends_with("trace_reader.cpp"));
    const auto [known, added] = lineOfCheck.emplace(c.check, failure.line);
    EXPECT_EQ(known->second, failure.line);
    lines.insert(failure.line);
  }
  EXPECT_EQ(lineOfCheck.size(), lines.size());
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
  EXPECT_EQ((std::vector<std::string>{"d|QX|TABLE|A", "c|QX|TABLE|a", "C|QX|TABLE|A", "c|QX|TABLE|A"}),
            read(trace));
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

// A malformed first line over many chunks stops every worker, those
// waiting for a slot too: a stop that wakes only one would hang.
TEST(ReadCacheObjects, StopsEveryWorkerAtAMalformedFirstLine) {
  std::string trace = "-- CACHEOBJECT " + std::string(20000, 'q') + "\n";
  for (int i = 0; i < 400; ++i) trace += cacheObjectLine("c", "QX", "TABLE", "S.N" + std::to_string(i));
  const unsigned line = std::get<CheckFailure>(parseCacheObjectText("q")).line;
  EXPECT_EQ((std::vector<std::string>{"check at line " + std::to_string(line)}), readEveryWay(trace));
  const TemporaryStream in(trace);
  const TraceReadResult result =
      readCacheObjects(*in, ReadSettings{.threads = 16, .chunkSize = 64, .blockSize = 16, .parallelFrom = 0});
  EXPECT_TRUE(result.malformedLine.has_value());
  EXPECT_EQ(0u, result.objects.size());
}

TEST(ReadCacheObjects, ListsAsOnePassDoesAcrossManyChunks) {
  // Objects named again and again, under several connections, with lines
  // of every length between them, one of them longer than many chunks.
  std::string trace;
  std::vector<std::string> want;
  for (int i = 0; i < 600; ++i) {
    const std::string number = std::to_string(i);
    const std::string connection = std::string("DSN=") + std::to_string(i % 5);
    const std::string qualifiedName = std::string("S.N") + std::to_string(i % 150);
    trace += cacheObjectLine(connection, number, i % 2 ? "VIEW" : "TABLE", qualifiedName);
    trace += std::string(static_cast<std::size_t>(i * 37 % 300), 'y') + (i % 3 ? "\r\n" : "\n");
    if (i == 300) trace += std::string(5000, 'z') + "\n";
  }
  const std::vector<std::string> records = readEveryWay(trace);
  EXPECT_EQ(150u, records.size());
}

TEST(ReadCacheObjects, ReadsLongLinesAsOnePassDoes) {
  // A line over many chunks, which the chunks inside it find plain or not
  // while the chunk that holds its start reads it: a marker, a zero byte
  // or a line's end somewhere in it, or none.
  std::string sqlText;
  while (sqlText.size() < 6000) sqlText += "a JOIN b ON - x JOIN c ";
  const std::string object = "-- CACHEOBJECT \"DSN=long\" QX TABLE S.LONG</TraceEvent>";
  for (const std::size_t place : {0u, 700u, 2047u, 3001u, 5999u}) {
    for (const std::string& inserted : {object, "\0" + object, std::string("\n") + object, std::string()}) {
      std::string line = sqlText;
      line.insert(place, inserted);
      const std::string trace = cacheObjectLine("DSN=a", "QX", "TABLE", "S.A") + line + "\n" +
                                cacheObjectLine("DSN=a", "QX", "TABLE", "S.B") + line + "\r\n" +
                                cacheObjectLine("DSN=a", "QX", "TABLE", "S.C");
      SCOPED_TRACE("at " + std::to_string(place) + ", " + std::to_string(inserted.size()) + " bytes");
      const std::vector<std::string> records = readEveryWay(trace);
      EXPECT_EQ(inserted.empty() || inserted[0] == '\0' ? 3u : 4u, records.size());
    }
  }
}

TEST(ReadCacheObjects, PausesALongLineWhileAnotherThreadIsAtTheChunkItComesTo) {
  // Chunk 0 reads its last line on through many chunks while the thread at
  // chunk 1 is slow: the read of chunk 0 pauses there, its thread takes the
  // chunks never taken meanwhile, and once chunk 1 is read a thread goes on
  // with chunk 0 past the chunks found plain. The list is that of one pass.
  const std::string trace = cacheObjectLine("DSN=a", "QX", "TABLE", "S.FIRST") + std::string(3000, 'x') + "\n" +
                            cacheObjectLine("DSN=a", "QX", "VIEW", "S.AFTER") +
                            cacheObjectLine("DSN=a", "QX", "TABLE", "S.LAST");
  const TemporaryStream in(trace);
  const std::vector<std::string> onePass = outcomeOf(readCacheObjects(*in));
  ASSERT_EQ(3u, onePass.size());
  std::mutex mutex;
  std::condition_variable began;
  std::map<std::uint64_t, std::set<std::thread::id>> readers;  // chunk: the threads that began it
  ReadSettings way{.threads = 2, .chunkSize = 200, .blockSize = 16, .parallelFrom = 0};
  way.beforeChunkRead = [&](std::uint64_t chunk) {
    std::unique_lock lock(mutex);
    readers[chunk].insert(std::this_thread::get_id());
    began.notify_all();
    if (chunk == 0) began.wait(lock, [&readers] { return readers.contains(1); });
    lock.unlock();
    if (chunk == 1) std::this_thread::sleep_for(std::chrono::milliseconds(200));
  };
  std::rewind(&*in);
  EXPECT_EQ(onePass, outcomeOf(readCacheObjects(*in, way)));
  const std::lock_guard lock(mutex);
  ASSERT_EQ(1u, readers[0].size());
  EXPECT_EQ(readers[0], readers[2]) << "chunk 0's reader took chunk 2 while its read paused";
}

TEST(ReadCacheObjects, ReadsAChunkHandedBackAfterLaterChunksWereRead) {
  // The first reader of chunk 0 runs out of memory once a later chunk was
  // read; chunk 0, taken again, still holds the first lines of the list.
  // The one-pass reading after memory ran short is taken if every other
  // thread has ended; either way the list is that of one pass.
  std::string trace;
  for (int i = 0; i < 40; ++i) trace += cacheObjectLine("DSN=a", "QX", i < 20 ? "TABLE" : "VIEW", "S.N" + std::to_string(i % 30));
  const TemporaryStream in(trace);
  const std::vector<std::string> onePass = outcomeOf(readCacheObjects(*in));
  for (const unsigned threads : {2u, 3u, 8u}) {
    SCOPED_TRACE(std::to_string(threads) + " threads");
    std::mutex mutex;
    std::condition_variable laterChunkTaken;
    bool taken = false;
    bool failed = false;
    ReadSettings way{.threads = threads, .chunkSize = 300, .blockSize = 16, .parallelFrom = 0};
    way.beforeChunkRead = [&](std::uint64_t chunk) {
      std::unique_lock lock(mutex);
      if (chunk >= 2) {
        taken = true;
        laterChunkTaken.notify_all();
      }
      if (chunk != 0 || failed) return;
      failed = true;
      laterChunkTaken.wait(lock, [&taken] { return taken; });
      throw std::bad_alloc();
    };
    std::rewind(&*in);
    EXPECT_EQ(onePass, outcomeOf(readCacheObjects(*in, way)));
    EXPECT_TRUE(failed);
  }
}

// A trace of 40 objects over chunks of 300 bytes, and the way of reading
// it on `threads` threads with `beforeChunkRead` called as each chunk's
// read begins. A hang, a lost wake-up, fails by the test's timeout.
std::string handBackTrace() {
  std::string trace;
  for (int i = 0; i < 40; ++i) trace += cacheObjectLine("DSN=b", "QX", i % 2 ? "VIEW" : "TABLE", "S.M" + std::to_string(i));
  return trace;
}
ReadSettings handBackWay(unsigned threads, std::function<void(std::uint64_t)> beforeChunkRead) {
  ReadSettings way{.threads = threads, .chunkSize = 300, .blockSize = 16, .parallelFrom = 0};
  way.beforeChunkRead = std::move(beforeChunkRead);
  return way;
}

TEST(ReadCacheObjects, CallerOutOfMemoryWaitsForTheHelpersToFinish) {
  // The calling thread hands its first chunk back while the helpers, slow,
  // still read: it is woken when they have read the rest.
  const TemporaryStream in(handBackTrace());
  const std::vector<std::string> onePass = outcomeOf(readCacheObjects(*in));
  const std::thread::id caller = std::this_thread::get_id();
  std::atomic<bool> failed = false;
  std::rewind(&*in);
  const TraceReadResult result = readCacheObjects(*in, handBackWay(3, [&](std::uint64_t) {
    if (std::this_thread::get_id() != caller) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    } else if (!failed.exchange(true)) {
      throw std::bad_alloc();
    }
  }));
  EXPECT_EQ(onePass, outcomeOf(result));
  EXPECT_TRUE(failed);
}

TEST(ReadCacheObjects, EveryThreadOutOfMemoryLeavesTheRestToOnePass) {
  // After the first chunk every read runs out of memory, on every thread:
  // once the helpers have ended, the calling thread reads the rest alone.
  const TemporaryStream in(handBackTrace());
  const std::vector<std::string> onePass = outcomeOf(readCacheObjects(*in));
  for (const unsigned threads : {2u, 8u}) {
    std::rewind(&*in);
    const TraceReadResult result = readCacheObjects(*in, handBackWay(threads, [](std::uint64_t chunk) {
      if (chunk != 0) throw std::bad_alloc();
    }));
    EXPECT_EQ(onePass, outcomeOf(result)) << threads << " threads";
  }
}

TEST(ReadCacheObjects, AProgressReportOutOfMemoryGivesTheTurnAtAddingBack) {
  // The progress report that follows the chunk of a malformed line runs
  // out of memory on whichever thread adds it: the turn at adding is given
  // back, and nothing past that line is listed. A turn kept hangs the run
  // or has the rest read past the line.
  std::string trace = handBackTrace();
  const std::size_t malformedAt = trace.size();
  trace += "-- CACHEOBJECT \"c\" QX TABLE\r\n" + handBackTrace();
  const TemporaryStream in(trace);
  const std::vector<std::string> onePass = outcomeOf(readCacheObjects(*in));
  ASSERT_EQ(41u, onePass.size());
  for (const unsigned threads : {2u, 4u, 8u}) {
    SCOPED_TRACE(std::to_string(threads) + " threads");
    std::atomic<bool> failed = false;
    ReadSettings way = handBackWay(threads, nullptr);
    way.onProgress = [&](std::uint64_t done) {
      if (done > malformedAt && !failed.exchange(true)) throw std::bad_alloc();
    };
    std::rewind(&*in);
    EXPECT_EQ(onePass, outcomeOf(readCacheObjects(*in, way)));
    EXPECT_TRUE(failed);
  }
}

TEST(ReadCacheObjects, ReadFailureOfTheOnePassAfterMemoryRanShortStopsTheRun) {
  // Every thread runs out of memory past the first chunk, and the trace is
  // cut inside its last line meanwhile: the pass that reads the rest alone
  // meets the cut, and the read fails.
  const WorkingFolder folder;
  const std::string trace = handBackTrace();
  folder.write("cut.trc", trace);
  const FileHandle in = openForReading("cut.trc");
  ASSERT_TRUE(in);
  std::atomic<bool> cut = false;
  const TraceReadResult result = readCacheObjects(*in, handBackWay(2, [&](std::uint64_t chunk) {
    if (chunk == 0) return;
    if (!cut.exchange(true)) std::filesystem::resize_file("cut.trc", trace.size() - 10);
    throw std::bad_alloc();
  }));
  EXPECT_TRUE(cut);
  EXPECT_TRUE(result.readFailed);
}

// `count` objects S.<prefix>0, S.<prefix>1, ... in lines of one length
// for names of one length.
std::string objectLines(const std::string& prefix, int count) {
  std::string trace;
  for (int i = 0; i < count; ++i) trace += cacheObjectLine("DSN=a", "QX", "TABLE", "S." + prefix + std::to_string(100 + i));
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
std::vector<std::pair<std::string, ReadSettings>> changingWays(const std::function<void()>& change) {
  std::vector<std::pair<std::string, ReadSettings>> ways{
      {"one pass mapped", ReadSettings{.blockSize = 256, .mappedWindowSize = 8192}},
      {"one pass in blocks", ReadSettings{.blockSize = 256, .mappedWindowSize = 1}}};
  for (auto& [name, way] : ways) way.onProgress = [change](std::uint64_t) { change(); };
  for (const unsigned threads : {2u, 8u}) {
    for (const std::size_t chunkSize : {64u, 1000u}) {
      ReadSettings way{.threads = threads, .chunkSize = chunkSize, .blockSize = 16, .parallelFrom = 0};
      way.beforeChunkRead = [change](std::uint64_t) { change(); };
      ways.emplace_back(describe(way), std::move(way));
    }
  }
  ReadSettings alone{.threads = 2, .chunkSize = 64, .blockSize = 16, .parallelFrom = 0};
  alone.beforeChunkRead = [change](std::uint64_t chunk) {
    change();
    if (chunk != 0) throw std::bad_alloc();
  };
  ways.emplace_back("the pass alone after memory ran short", std::move(alone));
  return ways;
}

TEST(ReadCacheObjects, FailsOnARewrittenTraceAndReadsAnAppendedOneAsOpened) {
  // A trace rewritten in place gives a list of neither version: the read
  // fails. One appended to is read, on every way, to the end of the line
  // being written as it was opened. Its mode or links (the change time)
  // are no change of its bytes.
  const std::string first = objectLines("A", 40);
  const std::string later = objectLines("LATER", 3);
  const std::string partLine = "<TraceEvent>-- CACHEOBJECT \"DSN=a\" QX TABLE S.PA";
  const std::string partEnd = "RT</TraceEvent>\r\n";
  const auto rewrite = [](const std::string& bytes) {
    return [bytes](const std::string& path) { std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes; };
  };
  const auto append = [](const std::string& bytes) {
    return [bytes](const std::string& path) { std::ofstream(path, std::ios::binary | std::ios::app) << bytes; };
  };
  const std::vector<ChangeWhileRead> changes{
      {"rewritten as long", first, rewrite(objectLines("B", 40)), std::nullopt},
      {"rewritten shorter", first, rewrite(objectLines("B", 20)), std::nullopt},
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
    for (const auto& [wayName, way] : changingWays(changeOnce)) {
      SCOPED_TRACE(change.name + ", " + wayName);
      std::filesystem::remove("t.trc.bak");
      folder.write("t.trc", change.opened);
      // Written long ago, so that a write now moves its modification time
      // whatever the clock's step.
      std::filesystem::last_write_time("t.trc", std::filesystem::file_time_type::clock::now() - std::chrono::hours(1));
      changed = false;
      const FileHandle in = openForReading("t.trc");
      ASSERT_TRUE(in);
      const TraceReadResult result = readCacheObjects(*in, way);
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

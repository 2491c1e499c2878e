// The chunked reading, through the reader: chunks over long lines, reads
// that pause, workers out of memory and the pass alone after them.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <new>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "test_files.h"
#include "trace_read.h"
#include "trace_reader.h"
#include "trace_reads.h"

namespace {

// A malformed first line over many chunks stops every worker, those
// waiting for a slot too: a stop that wakes only one would hang.
TEST(ReadCacheObjectsInChunks, StopsEveryWorkerAtAMalformedFirstLine) {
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

TEST(ReadCacheObjectsInChunks, ListsAsOnePassDoesAcrossManyChunks) {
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

TEST(ReadCacheObjectsInChunks, ReadsLongLinesAsOnePassDoes) {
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

TEST(ReadCacheObjectsInChunks, PausesALongLineWhileAnotherThreadIsAtTheChunkItComesTo) {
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
  const ReadSettings way{.threads = 2, .chunkSize = 200, .blockSize = 16, .parallelFrom = 0};
  ChunkReadSeam seam;
  seam.beforeChunkRead = [&](std::uint64_t chunk) {
    std::unique_lock lock(mutex);
    readers[chunk].insert(std::this_thread::get_id());
    began.notify_all();
    if (chunk == 0) began.wait(lock, [&readers] { return readers.contains(1); });
    lock.unlock();
    if (chunk == 1) std::this_thread::sleep_for(std::chrono::milliseconds(200));
  };
  std::rewind(&*in);
  EXPECT_EQ(onePass, outcomeOf(readCacheObjects(*in, way, seam)));
  const std::lock_guard lock(mutex);
  ASSERT_EQ(1u, readers[0].size());
  EXPECT_EQ(readers[0], readers[2]) << "chunk 0's reader took chunk 2 while its read paused";
}

TEST(ReadCacheObjectsInChunks, ReadsAChunkHandedBackAfterLaterChunksWereRead) {
  // The first reader of chunk 0 runs out of memory once a later chunk was
  // read; chunk 0, taken again, still holds the first lines of the list.
  // The one-pass reading after memory ran short is taken if every other
  // thread has ended; either way the list is that of one pass.
  std::string trace;
  for (int i = 0; i < 40; ++i)
    trace += cacheObjectLine("DSN=a", "QX", i < 20 ? "TABLE" : "VIEW", "S.N" + std::to_string(i % 30));
  const TemporaryStream in(trace);
  const std::vector<std::string> onePass = outcomeOf(readCacheObjects(*in));
  for (const unsigned threads : {2u, 3u, 8u}) {
    SCOPED_TRACE(std::to_string(threads) + " threads");
    std::mutex mutex;
    std::condition_variable laterChunkTaken;
    bool taken = false;
    bool failed = false;
    const ReadSettings way{.threads = threads, .chunkSize = 300, .blockSize = 16, .parallelFrom = 0};
    ChunkReadSeam seam;
    seam.beforeChunkRead = [&](std::uint64_t chunk) {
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
    EXPECT_EQ(onePass, outcomeOf(readCacheObjects(*in, way, seam)));
    EXPECT_TRUE(failed);
  }
}

// A trace of 40 objects over chunks of 300 bytes, and the way of reading
// it on `threads` threads, given a seam whose `beforeChunkRead` is called
// as each chunk's read begins. A hang, a lost wake-up, fails by the test's timeout.
std::string handBackTrace() {
  std::string trace;
  for (int i = 0; i < 40; ++i)
    trace += cacheObjectLine("DSN=b", "QX", i % 2 ? "VIEW" : "TABLE", "S.M" + std::to_string(i));
  return trace;
}
ReadSettings handBackWay(unsigned threads) {
  return ReadSettings{.threads = threads, .chunkSize = 300, .blockSize = 16, .parallelFrom = 0};
}

TEST(ReadCacheObjectsInChunks, CallerOutOfMemoryWaitsForTheHelpersToFinish) {
  // The calling thread hands its first chunk back while the helpers, slow,
  // still read: it is woken when they have read the rest.
  const TemporaryStream in(handBackTrace());
  const std::vector<std::string> onePass = outcomeOf(readCacheObjects(*in));
  const std::thread::id caller = std::this_thread::get_id();
  std::atomic<bool> failed = false;
  std::rewind(&*in);
  const TraceReadResult result = readCacheObjects(*in, handBackWay(3), {[&](std::uint64_t) {
    if (std::this_thread::get_id() != caller) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    } else if (!failed.exchange(true)) {
      throw std::bad_alloc();
    }
  }});
  EXPECT_EQ(onePass, outcomeOf(result));
  EXPECT_TRUE(failed);
}

TEST(ReadCacheObjectsInChunks, EveryThreadOutOfMemoryLeavesTheRestToOnePass) {
  // After the first chunk every read runs out of memory, on every thread:
  // once the helpers have ended, the calling thread reads the rest alone.
  const TemporaryStream in(handBackTrace());
  const std::vector<std::string> onePass = outcomeOf(readCacheObjects(*in));
  for (const unsigned threads : {2u, 8u}) {
    std::rewind(&*in);
    const TraceReadResult result = readCacheObjects(*in, handBackWay(threads), {[](std::uint64_t chunk) {
      if (chunk != 0) throw std::bad_alloc();
    }});
    EXPECT_EQ(onePass, outcomeOf(result)) << threads << " threads";
  }
}

TEST(ReadCacheObjectsInChunks, AProgressReportOutOfMemoryGivesTheTurnAtAddingBack) {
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
    ReadSettings way = handBackWay(threads);
    way.onProgress = [&](std::uint64_t done, std::size_t) {
      if (done > malformedAt && !failed.exchange(true)) throw std::bad_alloc();
    };
    std::rewind(&*in);
    EXPECT_EQ(onePass, outcomeOf(readCacheObjects(*in, way)));
    EXPECT_TRUE(failed);
  }
}

TEST(ReadCacheObjectsInChunks, KeepsTheRecordsListedWhereTheyWereMadeThroughAShortageOfMemory) {
  // The list keeps a chunk's records where its reader made them, in memory
  // that the slot goes on filling with its next chunks. Memory then runs
  // short: as a chunk is added (the turn given back, the chunk added
  // again or read alone), or as every read past chunk 30 begins (each slot
  // gives back the memory it holds but for the records listed, and the
  // pass alone makes its records there). Either way the list is that of
  // one pass, its records' texts intact.
  std::string trace;
  for (int i = 0; i < 400; ++i)
    trace += cacheObjectLine(std::string("DSN=") + std::to_string(i % 3), std::string("Q") + std::to_string(i),
                             i % 2 ? "VIEW" : "TABLE", std::string("S.K") + std::to_string(i % 350));
  const TemporaryStream in(trace);
  const std::vector<std::string> onePass = outcomeOf(readCacheObjects(*in));
  ASSERT_EQ(400u, onePass.size());
  for (const bool whileAdding : {true, false}) {
    for (const unsigned threads : {2u, 3u, 8u}) {
      SCOPED_TRACE(std::string(whileAdding ? "adding" : "reading") + ", " + std::to_string(threads) + " threads");
      std::atomic<bool> failed = false;
      ChunkReadSeam seam;
      if (whileAdding) {
        seam.beforeChunkAdded = [&](std::uint64_t chunk) {
          if (chunk == 25 && !failed.exchange(true)) throw std::bad_alloc();
        };
      } else {
        seam.beforeChunkRead = [&](std::uint64_t chunk) {
          if (chunk < 30) return;
          failed = true;
          throw std::bad_alloc();
        };
      }
      std::rewind(&*in);
      EXPECT_EQ(onePass, outcomeOf(readCacheObjects(*in, handBackWay(threads), seam)));
      EXPECT_TRUE(failed);
    }
  }
}

TEST(ReadCacheObjectsInChunks, ReadFailureOfTheOnePassAfterMemoryRanShortStopsTheRun) {
  // Every thread runs out of memory past the first chunk, and the trace is
  // cut inside its last line meanwhile: the pass that reads the rest alone
  // meets the cut, and the read fails.
  const WorkingFolder folder;
  const std::string trace = handBackTrace();
  folder.write("cut.trc", trace);
  const FileHandle in = openForReading("cut.trc");
  ASSERT_TRUE(in);
  std::atomic<bool> cut = false;
  const TraceReadResult result = readCacheObjects(*in, handBackWay(2), {[&](std::uint64_t chunk) {
    if (chunk == 0) return;
    if (!cut.exchange(true)) std::filesystem::resize_file("cut.trc", trace.size() - 10);
    throw std::bad_alloc();
  }});
  EXPECT_TRUE(cut);
  EXPECT_TRUE(result.readFailed);
}

}  // namespace

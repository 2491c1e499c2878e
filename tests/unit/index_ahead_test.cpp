#include "index_ahead.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <string>
#include <thread>
#include <vector>

#include "cache_objects.h"
#include "test_records.h"

namespace {

// What the index holds without growing once a chunk of `adding` objects
// comes to be added, after chunks of `ready` objects were read: a table
// made ahead is the one the index would grow into next, however many
// objects the chunks ready hold, as they may repeat objects listed.
TEST(IndexAhead, GrowsTheIndexIntoATableMadeWhileChunksWereRead) {
  struct Case {
    const char* what;
    bool enabled;
    std::size_t ready;
    std::size_t adding;
    bool stopped;
    std::size_t room;  // 0: the index's own
  };
  const std::size_t own = CacheObjectList().indexRoom();
  const Case cases[] = {
      {"a chunk ready past the room: the next growth's table", true, 3000, 3000, false, own * 2},
      {"one thread makes none", false, 3000, 3000, false, 0},
      {"none after a stop", true, 3000, 3000, true, 0},
      {"none while the room holds the chunks ready", true, own, own + 1, false, 0},
      {"the table kept until an add needs it", true, 3000, 10, false, 0},
  };
  for (const Case& test : cases) {
    CacheObjectList list;
    IndexAhead ahead(list, test.enabled);
    ahead.chunkReady(test.ready);
    if (test.stopped) ahead.stop();
    ahead.beforeAdd(test.adding, list);
    EXPECT_EQ(test.room != 0 ? test.room : own, list.indexRoom()) << test.what;
  }
}

// Threads that read chunks make tables while the thread that adds grows
// into them: every record is listed once, in order, whichever table it
// went into.
TEST(IndexAhead, ListsEveryRecordWhileTablesAreMadeOnOtherThreads) {
  constexpr int kChunks = 64;
  constexpr int kPerChunk = 500;
  std::vector<std::string> texts;
  for (int number = 0; number < kChunks * kPerChunk; ++number) texts.push_back("c|Q|TABLE|N" + std::to_string(number));
  CacheObjectList list;
  IndexAhead ahead(list, true);
  std::atomic<int> read = 0;  // chunks ready: a chunk is added only once it is
  std::vector<std::thread> readers;
  for (int reader = 0; reader < 4; ++reader) {
    readers.emplace_back([&ahead, &read] {
      for (int chunk = 0; chunk < kChunks / 4; ++chunk) {
        ahead.chunkReady(kPerChunk);
        ++read;
      }
    });
  }
  for (int chunk = 0; chunk < kChunks; ++chunk) {
    while (read <= chunk) std::this_thread::yield();
    ahead.beforeAdd(kPerChunk, list);
    for (int at = chunk * kPerChunk; at < (chunk + 1) * kPerChunk; ++at)
      EXPECT_TRUE(list.add(texts[at], fieldsOf(texts[at])));
    ahead.added(kPerChunk, list);
  }
  for (std::thread& reader : readers) reader.join();
  ahead.stop();
  ASSERT_EQ(texts.size(), list.size());
  for (std::size_t place = 0; place < texts.size(); ++place)
    EXPECT_EQ(texts[texts.size() - 1 - place], list[place].text) << place;
}

}  // namespace

/*
 * Follows jobs through a table that has fewer slots than jobs, with one thread playing every
 * worker and the finisher in turn. A job takes a slot when taken, may be handed back or paused
 * without losing it, and frees it when finished after being marked ready. Jobs finish in number
 * order, whatever order they become ready in.
 */
#include "job_table.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using Table = JobTable<std::string>;

TEST(JobTable, TakesJobsInOrderIntoFreeSlotsAndFinishesThemInOrder) {
  // Three jobs share two slots, so job 2 has to wait until a slot is freed.
  Table table(3, 2, "work");
  ASSERT_TRUE(table.mayTakeNew());
  Table::Slot& first = table.take();
  Table::Slot& second = table.take();
  EXPECT_EQ(0u, first.job);
  EXPECT_EQ(1u, second.job);
  EXPECT_EQ("work", first.work);
  EXPECT_FALSE(table.mayTake()) << "both slots hold a job";
  EXPECT_TRUE(table.isWorkedOn(1));
  table.markReady(second);
  EXPECT_EQ(&second, table.readySlot(1));
  EXPECT_EQ(nullptr, table.readySlot(0)) << "job 0 is still worked on";
  table.markReady(first);
  table.finishNext(table.readySlot(0));
  EXPECT_EQ(1u, table.finished());
  ASSERT_TRUE(table.mayTake()) << "the first slot is free again";
  EXPECT_EQ(2u, table.take().job);
  EXPECT_TRUE(table.allTaken());
  table.finishNext(table.readySlot(1));
  // Null counts the job as finished without a ready slot: the count goes from 2 to 3 although job
  // 2 was never marked ready.
  table.finishNext(nullptr);  // job 2 needed no finishing in turn
  EXPECT_TRUE(table.allFinished());
}

TEST(JobTable, AJobHandedBackIsTakenAgainBeforeANewOne) {
  Table table(4, 2, "");
  Table::Slot& first = table.take();
  table.take();
  table.handBack(first);
  EXPECT_FALSE(table.allTaken());
  // A new job needs a free slot, but a handed-back one already has its own, so mayTake can hold
  // while mayTakeNew does not.
  EXPECT_FALSE(table.mayTakeNew()) << "the handed-back job keeps its slot";
  ASSERT_TRUE(table.mayTake());
  Table::Slot& again = table.take();
  EXPECT_EQ(&first, &again);
  EXPECT_EQ(0u, again.job);
  EXPECT_EQ(SlotState::working, again.state);
}

TEST(JobTable, TheFinisherTakesTheJobItAwaits) {
  // Jobs 0 and 1 handed back: the finisher, awaiting job 1 once job 0 is
  // finished, takes job 1 and not the first one handed back.
  Table table(3, 2, "");
  Table::Slot& zero = table.take();
  Table::Slot& one = table.take();
  table.handBack(one);
  table.handBack(zero);
  Table::Slot& awaited = table.takeForFinisher(1);
  EXPECT_EQ(&one, &awaited);
  table.markReady(awaited);
  // The finisher asks by job number, so the order in which the jobs were handed back does not
  // matter.
  EXPECT_EQ(&zero, &table.takeForFinisher(0));
  // A job never taken comes as the next new one.
  table.markReady(zero);
  table.finishNext(table.readySlot(0));
  table.finishNext(table.readySlot(1));
  EXPECT_EQ(2u, table.takeForFinisher(2).job);
  EXPECT_TRUE(table.allTaken());
}

TEST(JobTable, APausedJobMayGoOnOnceNoThreadIsAtTheJobItAwaits) {
  // The third slot is needed because the paused job keeps its own while job 2 is taken.
  Table table(4, 3, "");
  Table::Slot& zero = table.take();
  Table::Slot& one = table.take();
  table.pause(zero, 1);
  EXPECT_TRUE(table.anyPaused());
  EXPECT_EQ(nullptr, table.resumable()) << "job 1 is worked on";
  EXPECT_FALSE(table.isWorkedOn(0)) << "a paused job is worked on by none";
  EXPECT_EQ(2u, table.take().job) << "its thread takes other work meanwhile";
  // Being ready is enough to let job 0 go on; job 1 need not be finished.
  table.markReady(one);
  ASSERT_EQ(&zero, table.resumable());
  table.resume(zero);
  EXPECT_FALSE(table.anyPaused());
  EXPECT_TRUE(table.isWorkedOn(0));
  EXPECT_EQ(nullptr, table.resumable());
}

TEST(JobTable, DropAllLeavesNothingToTake) {
  Table table(5, 2, "held");
  Table::Slot& first = table.take();
  table.handBack(first);
  // The handed-back job 0 is what take gives here, so a single job is paused and the second slot
  // has never held one.
  table.pause(table.take(), 0);
  int dropped = 0;
  table.dropAll([&dropped](std::string& work) {
    work.clear();
    ++dropped;
  });
  // The callback runs for both slots, the unused one included.
  EXPECT_EQ(2, dropped);
  EXPECT_TRUE(table.allTaken());
  EXPECT_FALSE(table.mayTake());
  EXPECT_FALSE(table.anyPaused());
  EXPECT_EQ(nullptr, table.readySlot(0));
  table.countFinished();
  EXPECT_EQ(1u, table.finished());
}

}  // namespace

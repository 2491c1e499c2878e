/*
 * Walks a JobTable through single-threaded call sequences and checks which job may be taken,
 * finished or resumed after each step. take() returns a slot, not a job number, and jobIn() leads
 * from the slot to the job. Jobs may become ready or be released in any order, but finishNext()
 * moves on in job order. Each test builds its own table from a job count and a slot count.
 */
#include "job_table.h"

#include <gtest/gtest.h>

namespace {

TEST(JobTable, TakesJobsInOrderIntoFreeSlotsAndFinishesThemInOrder) {
  JobTable table(3, 2);
  ASSERT_TRUE(table.mayTake());
  const std::size_t first = table.take();
  const std::size_t second = table.take();
  EXPECT_NE(first, second);
  EXPECT_EQ(0u, table.jobIn(first));
  EXPECT_EQ(1u, table.jobIn(second));
  EXPECT_FALSE(table.mayTake()) << "both slots hold a job";
  EXPECT_TRUE(table.isWorkedOn(1));
  // Job 1 becomes ready before job 0 on purpose: readiness alone must not let it overtake.
  table.markReady(second);
  EXPECT_FALSE(table.nextDone()) << "job 0 is still worked on";
  table.markReady(first);
  ASSERT_TRUE(table.nextDone());
  EXPECT_EQ(first, table.nextSlot());
  table.finishNext();
  EXPECT_EQ(1u, table.finished());
  ASSERT_TRUE(table.mayTake()) << "the first slot is free again";
  const std::size_t third = table.take();
  EXPECT_EQ(2u, table.jobIn(third));
  EXPECT_TRUE(table.allTaken());
  EXPECT_EQ(second, table.nextSlot());
  table.finishNext();
  table.release(third);  // job 2 leaves nothing to finish
  EXPECT_TRUE(table.nextDone());
  // A released job still has its turn in the order: it is done but has no slot, and finishNext()
  // must be called for it too before allFinished() holds.
  EXPECT_FALSE(table.nextSlot().has_value());
  table.finishNext();
  EXPECT_TRUE(table.allFinished());
}

TEST(JobTable, AJobHandedBackIsTakenAgainBeforeANewOne) {
  JobTable table(4, 2);
  const std::size_t first = table.take();
  table.take();
  table.handBack(first);
  EXPECT_FALSE(table.allTaken());
  EXPECT_FALSE(table.nextDone()) << "the handed-back job is not done";
  ASSERT_TRUE(table.mayTake()) << "the handed-back job keeps its slot";
  const std::size_t again = table.take();
  EXPECT_EQ(first, again);
  EXPECT_EQ(0u, table.jobIn(again));
  EXPECT_TRUE(table.isWorkedOn(0));
  EXPECT_FALSE(table.mayTake()) << "no slot is free for job 2";
}

TEST(JobTable, AReleasedJobIsDoneWithoutItsSlot) {
  // Job 1 leaves nothing to finish and frees its slot for job 2 while job
  // 0 is worked on: the order of finishing passes over it.
  JobTable table(3, 2);
  const std::size_t zero = table.take();
  // The inner take() gets job 1, whose slot is given up at once.
  table.release(table.take());
  ASSERT_TRUE(table.mayTake());
  const std::size_t two = table.take();
  EXPECT_EQ(2u, table.jobIn(two));
  EXPECT_FALSE(table.nextDone());
  table.markReady(zero);
  table.finishNext();
  ASSERT_TRUE(table.nextDone()) << "job 1 was released";
  EXPECT_FALSE(table.nextSlot().has_value());
  table.finishNext();
  EXPECT_FALSE(table.nextDone()) << "job 2 is worked on";
}

TEST(JobTable, APausedJobMayGoOnOnceNoThreadIsAtTheJobItAwaits) {
  JobTable table(4, 3);
  const std::size_t zero = table.take();
  const std::size_t one = table.take();
  table.pause(zero, 1);
  EXPECT_TRUE(table.anyPaused());
  EXPECT_FALSE(table.resumable().has_value()) << "job 1 is worked on";
  EXPECT_FALSE(table.isWorkedOn(0)) << "a paused job is worked on by none";
  EXPECT_EQ(2u, table.jobIn(table.take())) << "its thread takes other work meanwhile";
  table.markReady(one);
  // Job 1 is only ready here, not finished, and that is enough to let job 0 go on.
  ASSERT_EQ(zero, table.resumable());
  table.resume(zero);
  EXPECT_FALSE(table.anyPaused());
  EXPECT_TRUE(table.isWorkedOn(0));
  EXPECT_FALSE(table.resumable().has_value());
}

TEST(JobTable, DropAllLeavesNothingToTake) {
  JobTable table(5, 2);
  const std::size_t first = table.take();
  table.handBack(first);
  // This take() gets job 0 again, since a job handed back goes first, so dropAll() meets one
  // paused job and four never taken.
  table.pause(table.take(), 0);
  table.dropAll();
  EXPECT_TRUE(table.allTaken());
  EXPECT_FALSE(table.mayTake());
  EXPECT_FALSE(table.anyPaused());
  EXPECT_FALSE(table.isWorkedOn(0));
  // Finished jobs can still be counted after the drop, with no slot involved.
  table.countFinished();
  EXPECT_EQ(1u, table.finished());
}

}  // namespace

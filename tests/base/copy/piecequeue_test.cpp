// The piece queue and the request slots on the fake clock: the lowest
// eligible piece, pieces waiting for their resume time, the one-second rest,
// masks, deltas off after an error, the slots' back-off and hand-over.
#include "base/copy/piecequeue.h"

#include <gtest/gtest.h>

#include <vector>

#include "base/copy/requestslots.h"
#include "tests/support/death_cases.h"
#include "tests/support/fake_time.h"
#include "tests/support/main_thread.h"

namespace {

// A metafile with `count` pieces of distinct digests.
MetaFile* MakeMetaFile(int count) {
  MetaFile* metafile = MetaFile_Create();
  for (int i = 0; i < count; ++i) {
    // The index fills the first two bytes, low byte first, so digests stay distinct for up to
    // 65,536 pieces: piece 130 starts 130, 0, 7 and piece 258 starts 2, 1, 7. The remaining 17
    // bytes are zero.
    uint8_t digest[20] = {uint8_t(i), uint8_t(i >> 8), 7};
    MetaFile_GetPieceList(metafile)->AppendDigest(digest, sizeof digest);
  }
  return metafile;
}

// Joins a queue to two request slots through the queue's callbacks, and records what the queue
// does: requests asked for, pieces begun and completions. The slot tests use slots_ directly and
// never call Use, so metafile_ stays null for them.
class PieceQueueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    queue_ = PieceQueue_Create();
    slots_ = RequestSlots_Create();
    RequestSlots_Resize(slots_, 2);
    // Counts every ask, also one that gets null because no slot is free. The test of the
    // one-second rest relies on this to tell a pass that asked in vain from a pass that did not
    // ask.
    PieceQueue_SetRequestAcquireCallback(queue_, this, [](PieceQueue*, void* user) {
      auto* self = static_cast<PieceQueueTest*>(user);
      ++self->acquired_;
      return RequestSlots_Acquire(self->slots_);
    });
    PieceQueue_SetRequestReleaseCallback(queue_, this, [](PieceQueue*, void* user, StorageRequest** request) {
      RequestSlots_Release(static_cast<PieceQueueTest*>(user)->slots_, request);
    });
    PieceQueue_SetPieceBeginCallback(queue_, this, [](PieceQueue*, void* user, StorageRequest* request) {
      static_cast<PieceQueueTest*>(user)->begun_.push_back(request);
    });
    PieceQueue_SetCompleteCallback(queue_, this, [](PieceQueue*, void* user) {
      ++static_cast<PieceQueueTest*>(user)->completions_;
    });
  }
  // The queue goes first because its release callback reaches into slots_; the metafile it was
  // given outlives it.
  void TearDown() override {
    PieceQueue_Delete(&queue_);
    RequestSlots_Delete(&slots_);
    if (metafile_ != nullptr) MetaFile_Delete(&metafile_);
  }
  // Overwrites metafile_ without deleting the old one, so a test that calls this twice must delete
  // the first metafile itself. The mask marks pieces to leave out; null leaves none out.
  void Use(int pieces, const core::BitField* mask = nullptr, bool vcdiff = true) {
    metafile_ = MakeMetaFile(pieces);
    PieceQueue_SetMetaFileHandle(queue_, metafile_);
    PieceQueue_Configure(queue_, mask, vcdiff);
  }
  // Runs one pass; the index begun, or -1.
  int Next() {
    // Relies on the begin callback running inside PieceQueue_Process. The result is -1 both when
    // no slot was free and when no piece was eligible, so tests that care which it was look at
    // acquired_ too.
    const size_t before = begun_.size();
    PieceQueue_Process(queue_);
    return begun_.size() == before ? -1 : StorageRequest_GetIndexStart(begun_.back());
  }
  // Removes the request from begun_ before handing it over. The slots lend the same request again
  // for a later piece, so an entry left behind would then answer with the new piece's index.
  StorageRequest* Take(int index) {
    for (auto it = begun_.begin(); it != begun_.end(); ++it) {
      if (StorageRequest_GetIndexStart(*it) != index) continue;
      StorageRequest* request = *it;
      begun_.erase(it);
      return request;
    }
    ADD_FAILURE() << "piece " << index << " not in flight";
    return nullptr;
  }

  // Members are constructed before SetUp runs, so the queue and the slots are created with the
  // fake clock already in place.
  test::MainThread main_;
  test::FakeTime time_;
  PieceQueue* queue_ = nullptr;
  RequestSlots* slots_ = nullptr;
  MetaFile* metafile_ = nullptr;
  std::vector<StorageRequest*> begun_;
  int acquired_ = 0;
  int completions_ = 0;
};

TEST_F(PieceQueueTest, LowestEligibleFirstAndWaitingPiecesPassedOver) {
  Use(4);
  EXPECT_EQ(Next(), 0);
  EXPECT_TRUE(StorageRequest_GetAllowVCDiff(begun_.back()));
  EXPECT_EQ(Next(), 1);
  EXPECT_EQ(Next(), -1) << "both slots lent";
  // Piece 0 failed: it waits 30 seconds; higher pieces go first.
  PieceQueue_ErrorCountIncrement(queue_, 0);
  // Both settings must be made before the next pass, or piece 0 would be the lowest eligible piece
  // again at once. The error count is what turns deltas off when the piece is retried below.
  PieceQueue_ResumeTimeSet(queue_, 0, Time_GetCurrent() + 30);
  StorageRequest* failed = Take(0);
  PieceQueue_PieceReturn(queue_, &failed);
  EXPECT_EQ(failed, nullptr);
  // Returning piece 0 freed one slot, and piece 2 takes it. Pieces 1 and 2 now hold both slots, so
  // piece 3 has to wait until they complete.
  EXPECT_EQ(Next(), 2);
  for (int index : {1, 2}) {
    StorageRequest* request = Take(index);
    PieceQueue_PieceComplete(queue_, &request);
  }
  EXPECT_EQ(Next(), 3);
  StorageRequest* last = Take(3);
  PieceQueue_PieceComplete(queue_, &last);
  // Only piece 0 is left and it waits: the request goes back, and the queue
  // rests a second before it asks for one again.
  const int asked = acquired_;
  EXPECT_EQ(Next(), -1);
  // The queue acquires a request before it finds that no piece is eligible, hence one more ask
  // although nothing begins.
  EXPECT_EQ(acquired_, asked + 1);
  EXPECT_FALSE(RequestSlots_IsActive(slots_, 0));
  EXPECT_EQ(Next(), -1);
  EXPECT_EQ(acquired_, asked + 1);
  // This ends the rest but leaves piece 0 with 29 of its 30 seconds, so the queue asks once more,
  // in vain.
  time_.Advance(1);
  EXPECT_EQ(Next(), -1);
  EXPECT_EQ(acquired_, asked + 2);
  // 1 + 29 reaches the resume time exactly: a piece is eligible at that moment, not just after it.
  time_.Advance(29);
  EXPECT_EQ(Next(), 0);
  EXPECT_FALSE(StorageRequest_GetAllowVCDiff(begun_.back())) << "no deltas after an error";
  StorageRequest* retried = Take(0);
  PieceQueue_PieceComplete(queue_, &retried);
  // Completing the last piece does not report the end by itself; a later pass does, and the second
  // pass must not report it again.
  EXPECT_EQ(completions_, 0);
  PieceQueue_Process(queue_);
  PieceQueue_Process(queue_);
  EXPECT_EQ(completions_, 1);
  EXPECT_TRUE(PieceQueue_IsComplete(queue_));
  EXPECT_EQ(PieceQueue_GetPiecesComplete(queue_, nullptr), 4);
}

TEST_F(PieceQueueTest, NothingToDoCompletesOnTheFirstPass) {
  const struct {
    int pieces;
    // The cases are no pieces at all, a few pieces all masked, and a mask of more than 128 bits.
    bool mask_all;
  } rows[] = {{0, false}, {3, true}, {130, true}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.pieces);
    core::BitField mask;
    mask.SetTotalBits(row.pieces, true);
    for (int i = 0; i < row.pieces; ++i) mask.Set(i, true);
    // The queue still holds the previous row's metafile here, so nothing may use the queue until
    // Use gives it the new one.
    if (metafile_ != nullptr) MetaFile_Delete(&metafile_);
    completions_ = 0;
    Use(row.pieces, row.mask_all ? &mask : nullptr);
    EXPECT_EQ(Next(), -1);
    EXPECT_EQ(completions_, 1);
    // Masked pieces count as complete unless the mask is passed to leave them out: with 3 pieces
    // all masked, the counts are 0 and 3.
    EXPECT_EQ(PieceQueue_GetPiecesComplete(queue_, &mask), 0);
    EXPECT_EQ(PieceQueue_GetPiecesComplete(queue_, nullptr), row.pieces);
  }
}

TEST_F(PieceQueueTest, ScansPastLongRunsOfCompletePieces) {
  core::BitField mask;
  mask.SetTotalBits(200, true);
  // Every piece is masked except 131 and 199, so the scan must pass 131 masked pieces first and
  // then reach the very last index.
  for (int i = 0; i < 200; ++i) mask.Set(i, i != 131 && i != 199);
  Use(200, &mask, false);
  EXPECT_EQ(Next(), 131);
  EXPECT_FALSE(StorageRequest_GetAllowVCDiff(begun_.back())) << "deltas not allowed by the queue";
  EXPECT_EQ(Next(), 199);
  // From 0, 131 covers pieces 0 to 130, all masked. 132 takes in piece 131, which has begun but is
  // not complete.
  EXPECT_TRUE(PieceQueue_IndexIsRangeComplete(queue_, 0, 131));
  EXPECT_FALSE(PieceQueue_IndexIsRangeComplete(queue_, 0, 132));
  EXPECT_TRUE(PieceQueue_IndexIsRangeComplete(queue_, -1, 0)) << "an empty range is complete";
}

TEST_F(PieceQueueTest, SlotsBackOffAfterRepeatedErrors) {
  // The wait depends on the seed, so its range is checked over 40 of them. Each round must end
  // with both slots free and slot 0 without errors, because the next one expects to get slot 0
  // first.
  for (uint32_t seed = 1; seed <= 40; ++seed) {
    RequestSlots_SetSeed(slots_, seed);
    StorageRequest* request = RequestSlots_Acquire(slots_);
    ASSERT_NE(request, nullptr);
    // The count is set while the request is still lent, since the release is where the back-off
    // starts.
    StorageRequest_SetErrorCount(request, 2);
    RequestSlots_Release(slots_, &request);
    const double wait = RequestSlots_GetResumeTime(slots_, 0) - Time_GetCurrent();
    EXPECT_GE(wait, 15);
    EXPECT_LE(wait, 29);
    EXPECT_EQ(RequestSlots_Acquire(slots_), RequestSlots_GetRequest(slots_, 1)) << "the other slot";
    StorageRequest* other = RequestSlots_GetRequest(slots_, 1);
    RequestSlots_Release(slots_, &other);
    // Half a second before the end slot 0 is still passed over, and at the end it is lent again.
    // For a wait of 20 seconds the steps are 19.5 and 0.5.
    time_.Advance(wait - 0.5);
    StorageRequest* early = RequestSlots_Acquire(slots_);
    EXPECT_EQ(early, RequestSlots_GetRequest(slots_, 1));
    RequestSlots_Release(slots_, &early);
    time_.Advance(0.5);
    StorageRequest* again = RequestSlots_Acquire(slots_);
    EXPECT_EQ(again, RequestSlots_GetRequest(slots_, 0));
    // Without this, the release would start another back-off and the next seed would be given slot
    // 1 instead.
    StorageRequest_SetErrorCount(again, 0);
    RequestSlots_Release(slots_, &again);
  }
  RequestSlots_Resize(slots_, 1);
  EXPECT_EQ(RequestSlots_GetCount(slots_), 1);
}

// A slot whose transfer ended leaves its place to the next piece while its
// own piece still finishes; no more pieces finish than transfer, and a slot
// waiting out its back-off is not replaced.
TEST_F(PieceQueueTest, AReceivedSlotLeavesItsPlaceToTheNextTransfer) {
  StorageRequest* a = RequestSlots_Acquire(slots_);
  StorageRequest* b = RequestSlots_Acquire(slots_);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(RequestSlots_Acquire(slots_), nullptr) << "both places transfer";
  StorageRequest_MarkReceived(a);
  // Only b still transfers, so one of the two places is open and a third slot is added while a
  // keeps its request.
  StorageRequest* c = RequestSlots_Acquire(slots_);
  ASSERT_NE(c, nullptr);
  EXPECT_FALSE(StorageRequest_IsReceived(c));
  EXPECT_EQ(RequestSlots_Acquire(slots_), nullptr) << "b and c transfer";
  StorageRequest_MarkReceived(b);
  StorageRequest_MarkReceived(c);
  StorageRequest* d = RequestSlots_Acquire(slots_);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(RequestSlots_GetCount(slots_), 4);
  EXPECT_EQ(RequestSlots_Acquire(slots_), nullptr) << "three finish beside one transfer: the most is twice the places";
  StorageRequest_MarkReceived(d);
  // No slot transfers any more, but all four are lent, which is twice the two places. A new
  // request has to wait for a release.
  EXPECT_EQ(RequestSlots_Acquire(slots_), nullptr);
  // A finished piece's slot is the next one handed out, its mark cleared.
  RequestSlots_Release(slots_, &a);
  StorageRequest* again = RequestSlots_Acquire(slots_);
  ASSERT_EQ(again, RequestSlots_GetRequest(slots_, 0));
  EXPECT_FALSE(StorageRequest_IsReceived(again));
  // All four requests go back before the slots are cut down to two again.
  for (StorageRequest** request : {&again, &b, &c, &d}) RequestSlots_Release(slots_, request);
  RequestSlots_Resize(slots_, 2);
  EXPECT_EQ(RequestSlots_GetCount(slots_), 2);
  // Backing off: the slot keeps its place even while the other finishes.
  StorageRequest* failed = RequestSlots_Acquire(slots_);
  ASSERT_NE(failed, nullptr);
  StorageRequest_SetErrorCount(failed, 2);
  RequestSlots_Release(slots_, &failed);
  StorageRequest* other = RequestSlots_Acquire(slots_);
  ASSERT_NE(other, nullptr);
  StorageRequest_MarkReceived(other);
  // The received slot would leave its place to a new one, but slot 0 is waiting out its back-off
  // and still counts, so no third slot is added.
  EXPECT_EQ(RequestSlots_Acquire(slots_), nullptr);
  EXPECT_EQ(RequestSlots_GetCount(slots_), 2);
  // Longer than the longest wait of 29 seconds for two errors, so the slot is due whatever the
  // seed gave.
  time_.Advance(30);
  StorageRequest* resumed = RequestSlots_Acquire(slots_);
  EXPECT_EQ(resumed, RequestSlots_GetRequest(slots_, 0));
  StorageRequest_SetErrorCount(resumed, 0);
  for (StorageRequest** request : {&resumed, &other}) RequestSlots_Release(slots_, request);
}

using PieceQueueDeathTest = PieceQueueTest;

// Each case is a lambda without captures, so it builds its own objects instead of using the
// fixture's. The string beside it is the pattern the fatal message must match.
TEST_F(PieceQueueDeathTest, MisuseIsFatal) {
  test::ExpectDeaths({
      {[] {
         PieceQueue* queue = PieceQueue_Create();
         // The queue was given no metafile, so it has no pieces and even index 0 is out of range.
         PieceQueue_ErrorCountGet(queue, 0);
       },
       "Index out of range"},
      {[] {
         PieceQueue* queue = PieceQueue_Create();
         PieceQueue_ResumeTimeSet(queue, -1, 0);
       },
       "resume_time_size.*Index out of range"},
      {[] {
         RequestSlots* slots = RequestSlots_Create();
         // Created directly and not lent by these slots, so they cannot find it among their own.
         StorageRequest* stray = StorageRequest_Create();
         RequestSlots_Release(slots, &stray);
       },
       "Unable to release storage request"},
  });
}

}  // namespace

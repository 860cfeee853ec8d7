// Shared helpers, hover rejection, report rate, touch maps and the per-blob
// water test.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "failing_alloc.h"
#include "kora_debounce.h"
#include "kora_helpers.h"
#include "kora_hover.h"
#include "kora_report_rate.h"
#include "kora_touch_map.h"
#include "kora_water_blob.h"
#include "log_capture.h"
#include "mmOSAL.h"
#include "seg_rig.h"

namespace {

// A state flips once the opposing inputs in a row exceed the threshold, so a threshold of 2 needs
// three. In the first case the 0 at step 2 restarts the count, and the flip comes at step 5.
// Threshold 0 flips at once, and an input of 7 comes out as 1.
TEST(Hysteresis, StepTables) {
  struct Case {
    int32_t tToF, fToT;
    uint8_t init;
    std::vector<uint8_t> in, out;
  };
  const Case cases[] = {
      {2, 2, 0, {1, 1, 0, 1, 1, 1}, {0, 0, 0, 0, 0, 1}},
      {2, 2, 1, {0, 0, 0, 1, 0}, {1, 1, 0, 0, 0}},
      {50, 2, 0, {1, 1, 1, 0}, {0, 0, 1, 1}},
      {0, 0, 0, {1, 0, 7}, {1, 0, 1}},
  };
  for (const Case& c : cases) {
    kora_hysteresis_type h{};
    kora_hysteresis_create(c.tToF, c.fToT, &h);
    // create sets the thresholds and reset the starting state, so both are needed before the first
    // step.
    kora_hysteresis_reset(&h, c.init);
    for (size_t i = 0; i < c.in.size(); ++i) EXPECT_EQ(kora_hysteresis(c.in[i], &h), c.out[i]) << "step " << i;
  }
  // (50, 2) in state 1 needs 51 consecutive zeros.
  kora_hysteresis_type h{};
  kora_hysteresis_create(50, 2, &h);
  kora_hysteresis_reset(&h, 1);
  for (int i = 0; i < 50; ++i) ASSERT_EQ(kora_hysteresis(0, &h), 1) << i;
  EXPECT_EQ(kora_hysteresis(0, &h), 0);
}

TEST(ApproxDistance, ExamplesAndAccuracy) {
  struct Case {
    uint32_t a, b, d;
  };
  // The distance is an approximation: along one axis 100 comes out as 98, while 3 and 4 give
  // exactly 5. The order of the arguments makes no difference there.
  const Case cases[] = {{3, 4, 5}, {4, 3, 5}, {0, 100, 98}, {10, 10, 14}, {0, 0, 0}};
  for (const Case& c : cases) {
    EXPECT_EQ(kora_uiEucDist(c.a, c.b), c.d) << c.a << "," << c.b;
    EXPECT_EQ(kora_ulEucDist(c.a, c.b), c.d);
    EXPECT_EQ(kora_usEucDist(static_cast<uint16_t>(c.a), static_cast<uint16_t>(c.b)), c.d);
  }
  std::mt19937 rng(9);
  for (int i = 0; i < 2000; ++i) {
    // Values up to 69999 go past the 16-bit range, and their squares past the 32-bit range, so the
    // exact distance is computed in double.
    const uint32_t a = rng() % 70000, b = rng() % 70000;
    const double exact = std::sqrt(double(a) * a + double(b) * b);
    // The allowance of 1 covers integer rounding, which outweighs 4 percent when the distance is
    // small.
    EXPECT_NEAR(kora_uiEucDist(a, b), exact, 0.04 * exact + 1) << a << "," << b;
  }
  // Large inputs neither wrap nor go negative.
  EXPECT_EQ(kora_uiEucDist(4000000000u, 4000000000u), UINT32_MAX);
  // The true distance is 5000000, so the expected result lies about 1.4 percent above it.
  EXPECT_EQ(kora_ulEucDist(3000000u, 4000000u), 5069336u);
}

TEST(ConsecutiveBlocks, RoundsPlacesAndFailsCleanly) {
  void* a = nullptr;
  void* b = nullptr;
  void* c = nullptr;
  // Sizes are rounded up to a multiple of 8 and written back: 5, 8 and 13 become 8, 8 and 16. The
  // blocks then start at offsets 0, 8 and 16 of a single allocation.
  ConsecutiveMemoryBlocksAllocInfo blocks[3] = {{&a, 5}, {&b, 8}, {&c, 13}};
  HeapSnapshot before;
  void* mem = AllocConsecutiveMemoryBlock(blocks, 3);
  ASSERT_NE(mem, nullptr);
  EXPECT_EQ(a, mem);
  EXPECT_EQ(static_cast<char*>(b) - static_cast<char*>(mem), 8);
  EXPECT_EQ(static_cast<char*>(c) - static_cast<char*>(mem), 16);
  EXPECT_EQ(blocks[0].numBlockBytes, 8u);
  EXPECT_EQ(blocks[1].numBlockBytes, 8u);
  EXPECT_EQ(blocks[2].numBlockBytes, 16u);
  // One free releases all three blocks, since a, b and c merely point into mem. They still hold
  // the old addresses after this.
  MM_FREE(mem);
  {
    // The failing call must set the three pointers to null; otherwise they would keep pointing
    // into the memory just freed.
    FailNthAlloc fail(1);
    EXPECT_EQ(AllocConsecutiveMemoryBlock(blocks, 3), nullptr);
    EXPECT_TRUE(fail.fired());
  }
  EXPECT_EQ(a, nullptr);
  EXPECT_EQ(b, nullptr);
  EXPECT_EQ(c, nullptr);
  EXPECT_EQ(AllocConsecutiveMemoryBlock(blocks, 0), nullptr);
  EXPECT_EQ(before.leaked_blocks(), 0);
}

TEST(CircularBuffer, AppendGetRemove) {
  CircularBufferDescriptor d{};
  // The descriptor tracks indices only. Appending returns the slot the caller should fill, and the
  // data itself lives elsewhere.
  CircularBufferDescriptorInit(&d, 3);
  EXPECT_EQ(CircularBuffer_GetNthLatestElementIndex(&d, 1), -1);
  std::vector<int32_t> slots;
  // The fourth append to a buffer of three reuses slot 0, so the oldest element is now in slot 1.
  // When the buffer is full, head and tail are equal, and num_elem tells this state from an empty
  // one.
  for (int i = 0; i < 4; ++i) slots.push_back(CircularBufferDescriptorUpdate_AppendOne(&d));
  EXPECT_EQ(slots, (std::vector<int32_t>{0, 1, 2, 0}));
  EXPECT_EQ(d.head, 1);
  EXPECT_EQ(d.tail, 1);
  EXPECT_EQ(d.num_elem, 3);
  EXPECT_EQ(CircularBuffer_GetNthLatestElementIndex(&d, 1), 0);
  EXPECT_EQ(CircularBuffer_GetNthLatestElementIndex(&d, 2), 2);
  EXPECT_EQ(CircularBuffer_GetNthLatestElementIndex(&d, 3), 1);
  // Asking further back than the buffer holds gives the oldest element, slot 1.
  EXPECT_EQ(CircularBuffer_GetNthLatestElementIndex(&d, 9), 1);
  // The newest elements, in slots 0 and 2, go first: tail steps back from 1 to 2, and head stays
  // on the survivor in slot 1.
  CircularBufferDescriptorUpdate_RemoveNLatest(&d, 2);
  EXPECT_EQ(d.num_elem, 1);
  EXPECT_EQ(d.tail, 2);
  EXPECT_EQ(d.head, 1);
  // Removing more than is left empties the buffer and restores head to -1 and tail to 0.
  CircularBufferDescriptorUpdate_RemoveNLatest(&d, 5);
  EXPECT_EQ(d.head, -1);
  EXPECT_EQ(d.tail, 0);
  EXPECT_EQ(d.num_elem, 0);
  CircularBufferDescriptorInit(&d, 0);
  EXPECT_EQ(CircularBufferDescriptorUpdate_AppendOne(&d), -1);
}

TEST(HoverRejection, TableTest) {
  kora_config_touch_detection_type td{};
  // Each entry pairs a pixel count with a peak. Entries count as long as the pixel count keeps
  // falling, so the second 10 ends the table after three.
  const kora_hover_detect_thd_type table[10] = {{40, 300}, {20, 500}, {10, 700}, {10, 900}, {5, 1000},
                                                {0, 0},    {0, 0},    {0, 0},    {0, 0},    {0, 0}};
  std::copy(std::begin(table), std::end(table), td.hoverDetectThd);
  std::copy(std::begin(table), std::end(table), td.hoverLiftDetectThd);
  td.hoverRejectionEnabled = 1;
  kora_hover_rejection_type hr{};
  kora_hover_rejection_create(&hr, &td);
  kora_hover_rejection_reset(&hr, &td);
  EXPECT_EQ(hr.numDownThresholds, 3);
  EXPECT_EQ(hr.numUpThresholds, 3);
  struct Case {
    int32_t peak, pixels;
    Bool reject;
  };
  // The first entry whose pixel count is no larger than the blob's supplies the limit, and a peak
  // up to and including it is rejected. With 25 pixels the entry is 20, so 500 is rejected and 501
  // passes. A blob of 5 pixels fits no entry and is rejected whatever its peak.
  const Case cases[] = {{300, 25, 1}, {500, 25, 1}, {501, 25, 0}, {5000, 5, 1},
                        {301, 60, 0}, {300, 40, 1}, {701, 10, 0}};
  for (const Case& c : cases) {
    EXPECT_EQ(kora_hover_rejection_touch_down_reject(&hr, c.peak, c.pixels), c.reject) << c.peak << "/" << c.pixels;
    EXPECT_EQ(kora_hover_rejection_lift_up_reject(&hr, c.peak, c.pixels), c.reject);
  }
  // Entries 0 and 1 count whatever their order.
  td.hoverDetectThd[1].pixelCnt = 80;
  td.hoverDetectThd[2].pixelCnt = 90;
  // The counts are worked out in the reset, so it has to run again after the table changes. 90 is
  // not below 80, so counting stops after the first two entries.
  kora_hover_rejection_reset(&hr, &td);
  EXPECT_EQ(hr.numDownThresholds, 2);
  // Glove mode switches the test off.
  td.gloveEnabled = 1;
  kora_hover_rejection_reset(&hr, &td);
  // A single pixel with peak 0 would be rejected if the test were on, so a 0 here shows that the
  // switch works.
  EXPECT_EQ(kora_hover_rejection_touch_down_reject(&hr, 0, 1), 0);
  td.gloveEnabled = 0;
  td.hoverRejectionEnabled = 0;
  kora_hover_rejection_reset(&hr, &td);
  EXPECT_EQ(kora_hover_rejection_touch_down_reject(&hr, 0, 1), 0);
}

TEST(ReportRate, FramePeriodTable) {
  TOUCH_DEBOUNCE_TYPE deb{};
  kora_report_rate_type rr{};
  report_rate_init(&rr);
  // Periods are milliseconds times 16: at a rate of 50 a frame lasts 20 ms, which is 320. A rate
  // of 0 gets the same 133 as a rate of 120. applied is what reaches the debounce state, and it
  // differs from period in the first step alone.
  struct Step {
    uint32_t frame, rate, period, applied;
  };
  // The first frame after a reset counts the frames since the last one seen.
  const Step steps[] = {{3, 120, 133, 3 * 133}, {4, 60, 267, 267}, {5, 90, 177, 177},
                        {6, 0, 133, 133},       {7, 30, 533, 533}, {8, 50, 320, 320}};
  for (const Step& s : steps) {
    // Clearing the mark before each step proves that a changed rate sets it anew.
    deb.rr_set_magic = 0;
    report_rate_process(&rr, &deb, s.frame, s.rate);
    EXPECT_EQ(rr.msec_per_frame_Q, s.period) << s.rate;
    EXPECT_EQ(deb.msec_per_frame_Q, s.applied) << s.rate;
    EXPECT_EQ(deb.rr_set_magic, KORA_DEBOUNCE_RR_SET_MAGIC);
  }
  deb.rr_set_magic = 0;
  report_rate_process(&rr, &deb, 9, 50);  // same rate: nothing recomputed
  EXPECT_EQ(deb.rr_set_magic, 0);
  EXPECT_EQ(deb.msec_per_frame_Q, 320u);
  // The reset forgets the rate but keeps the last frame number. Frame 9 was recorded although
  // nothing was recomputed, so frame 11 counts two periods, 2 * 320 = 640.
  report_rate_reset(&rr);
  report_rate_process(&rr, &deb, 11, 50);  // two frames since the last one
  EXPECT_EQ(deb.msec_per_frame_Q, 640u);
  report_rate_reset(&rr);
  report_rate_process(&rr, &deb, 11, 50);  // the same frame again: one period, never zero
  EXPECT_EQ(deb.msec_per_frame_Q, 320u);
  report_rate_reset(&rr);
  // The gap here is 500 - 11 = 489 frames, and multiplying the period by that would give the
  // debounce code a huge time step.
  report_rate_process(&rr, &deb, 500, 50);  // a long gap counts as one frame
  EXPECT_EQ(deb.msec_per_frame_Q, 320u);
}

TEST(TouchMap, ResetAndCopy) {
  KORA_TOUCH_IDMAP maps[2];
  void* cache = nullptr;
  HeapSnapshot before;
  // One allocation holds the elements of both maps, 20 each, and the touch pointers lead into it.
  // The caller keeps cache and later frees it.
  ASSERT_EQ(kora_touch_idmap_init(maps, 2, &cache), 0);
  for (const KORA_TOUCH_IDMAP& m : maps) {
    EXPECT_EQ(m.nIDs, 0);
    for (int i = 0; i < 20; ++i) {
      EXPECT_EQ(m.idMap[i], -1);
      EXPECT_EQ(m.touch[i]->state, TOUCH_STATE_NONE);
      EXPECT_EQ(m.touch[i]->id, -1);
    }
  }
  EXPECT_EQ(maps[1].idx, 1);
  EXPECT_EQ(maps[1].touch[0], static_cast<KORA_TOUCH_ELEM*>(cache) + 20);

  KORA_TOUCH_IDMAP& src = maps[0];
  KORA_TOUCH_IDMAP& dst = maps[1];
  src.nIDs = 2;
  src.nA = 1;
  src.nD = 1;
  src.eucDist = 77;
  src.T = 1234;
  src.isDropped = 1;
  src.nEucDist = 5;
  src.idMap[3] = 0;
  src.touch[0]->state = TOUCH_STATE_A;
  src.touch[0]->id = 3;
  src.touch[0]->x = 111;
  src.touch[1]->state = TOUCH_STATE_D;
  src.touch[1]->x = 222;
  // Slot 5 is in use in the target but free in the source, which sets up the check that stale data
  // there is handled.
  dst.touch[5]->state = TOUCH_STATE_B;
  dst.touch[5]->x = 555;
  dst.nEucDist = 9;
  ASSERT_EQ(kora_touch_idmap_copy(&dst, &src), 0);
  EXPECT_EQ(dst.nIDs, 2);
  EXPECT_EQ(dst.nA, 1);
  EXPECT_EQ(dst.nD, 1);
  EXPECT_EQ(dst.eucDist, 77u);
  EXPECT_EQ(dst.T, 1234u);
  EXPECT_EQ(dst.isDropped, 1);
  EXPECT_EQ(dst.nEucDist, 9);  // not copied
  EXPECT_EQ(dst.idMap[3], 0);
  EXPECT_EQ(dst.touch[0]->x, 111);
  EXPECT_EQ(dst.touch[1]->x, 222);
  // The elements are copied by value and each map keeps its own pointers, so later changes to the
  // source can't reach the copy.
  EXPECT_NE(dst.touch[0], src.touch[0]);
  // A free source slot only frees the target slot.
  EXPECT_EQ(dst.touch[5]->state, TOUCH_STATE_NONE);
  EXPECT_EQ(dst.touch[5]->x, 555);

  LogCapture log;
  // A count of zero and a null map array are both refused.
  EXPECT_EQ(kora_touch_idmap_reset(maps, 0, cache), -1);
  EXPECT_EQ(kora_touch_idmap_init(nullptr, 2, &cache), -1);
  EXPECT_TRUE(log.contains("calling conditions not met"));
  kora_touch_idmap_free(cache);

  TOUCH_MAP group{};
  {
    // The second allocation fails, so the first one has to be released inside the failing init.
    // The leak count at the end of the test would show it otherwise.
    FailNthAlloc fail(2);
    EXPECT_EQ(kora_touch_map_init(&group), -1);
  }
  // The same group must be usable again after the failed attempt.
  ASSERT_EQ(kora_touch_map_init(&group), 0);
  EXPECT_EQ(group.buffer[1].touch[19]->id, -1);
  kora_touch_map_destroy(&group);
  EXPECT_EQ(before.leaked_blocks(), 0);
}

TEST(WaterBlob, DropsFingersAndEdges) {
  SegRig rig;
  kora_config_water_detection_type w{};
  w.enabled = 1;
  w.searchRange = 3;
  w.distanceFromEdge = 1;
  w.fingerPeakSizeLower = 2;
  w.wetFingerTrackingThresh = 100;
  const SynthPanel panel{kTx, kRx};
  // The lambda captures by reference, so later edits to w take effect in the next call.
  // Segmentation has to run first because the water test reads its results from the rig.
  auto classify = [&](const std::vector<SynthBlob>& blobs, Bool noisy, int32_t pitch) {
    rig.segment(synth_delta(panel, blobs));
    // Starting from DETECTED means that an undetected verdict must have been written by the call.
    kora_water_result_type r = KORA_WATER_RESULT_DETECTED;
    EXPECT_EQ(kora_water_process_single_blob(&w, 30, &rig.cc, &rig.ml, 0, 0, rig.q4.data(), pitch, noisy, &r), 0);
    return r;
  };
  // A small drop ringed by negative readings.
  const std::vector<SynthBlob> drop = {synth_water_drop(10, 8, 300), synth_water_drop(9, 8, -200),
                                       synth_water_drop(11, 8, -200), synth_water_drop(10, 7, -200),
                                       synth_water_drop(10, 9, -200)};
  EXPECT_EQ(classify(drop, 0, 64), KORA_WATER_RESULT_DETECTED);
  EXPECT_EQ(classify(drop, 1, 64), KORA_WATER_RESULT_UNDETECTED);  // charger noise
  // At the corner only the on-panel part of the widened box is searched.
  const std::vector<SynthBlob> corner = {synth_water_drop(0, 0, 300), synth_water_drop(1, 0, -200),
                                         synth_water_drop(0, 1, -200), synth_water_drop(1, 1, -200)};
  EXPECT_EQ(classify(corner, 0, 64), KORA_WATER_RESULT_UNDETECTED);
  // Only the search range changes, from 3 to 2, and the same corner blob turns from undetected to
  // detected. The value 2 stays in force for the checks that follow.
  w.searchRange = 2;
  EXPECT_EQ(classify(corner, 0, 64), KORA_WATER_RESULT_DETECTED);
  // A large blob is never water, whatever surrounds it.
  std::vector<SynthBlob> wetFinger = {synth_finger(10, 8, 800, 1.0)};
  // A step of 6 gives exactly two negative spots, one at each side of the finger.
  for (int dx = -3; dx <= 3; dx += 6) wetFinger.push_back(synth_water_drop(10 + dx, 8, -300));
  EXPECT_EQ(classify(wetFinger, 0, 64), KORA_WATER_RESULT_UNDETECTED);
  // An edge distance from a hostile configuration widens the box to the whole sensor.
  w.distanceFromEdge = INT32_MAX;
  // INT32_MAX plus a positive coordinate doesn't fit in int32_t, so the box has to be limited to
  // the sensor without forming that sum.
  EXPECT_EQ(classify(drop, 0, 64), KORA_WATER_RESULT_DETECTED);
  w.distanceFromEdge = 1;
  w.enabled = 0;
  EXPECT_EQ(classify(drop, 0, 64), KORA_WATER_RESULT_UNDETECTED);
  kora_water_result_type r = KORA_WATER_RESULT_DETECTED;
  // The test is switched on again so that the refusal below comes from the index 99 and not from
  // the disabled setting.
  w.enabled = 1;
  EXPECT_EQ(kora_water_process_single_blob(&w, 30, &rig.cc, &rig.ml, 0, 99, rig.q4.data(), 64, 0, &r), -1);
  // Even when the call fails, the result is written as undetected, so the preset DETECTED doesn't
  // survive.
  EXPECT_EQ(r, KORA_WATER_RESULT_UNDETECTED);
}

}  // namespace

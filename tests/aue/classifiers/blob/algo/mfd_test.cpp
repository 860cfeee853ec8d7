// Multi-finger detection: gate, grey levels, component tree, shapes, finger
// assembly and the bounding box, driven through MFD_ProcessFrm.
#include <gtest/gtest.h>

#include <string>

#include "blob_fixtures.h"
#include "blobMotionClassifier.h"
#include "failing_alloc.h"
#include "log_capture.h"

namespace {

// Feeds synthetic grids of node values to the multi-finger detection and checks the finger count,
// positions, angles, component tree and display box. Most tests paint rectangles into a BlobFrame,
// run it through a Detection, and then read d.out and d.info, or query the tree and shapes through
// the handle d.h. Those queries describe the frame processed last, so run has to come first. Grey
// level, finger test, box and mean angle are also called directly with plain numbers. The creation
// tests cover failing allocations, refused parameters and released handles. The pitch helper keeps
// the default parameters and replaces only the node size.
MFD_Input_sParam params_with_pitch(float w, float h) {
  MFD_Input_sParam p = default_blob_params().detectionParams;
  p.nSensorWidthInMm = w;
  p.nSensorHeightInMm = h;
  return p;
}

TEST(BlobDetection, FingerLikeContactIsOneFingerAtItsPlace) {
  struct Case {
    const char* name;
    bool vertical;
    float angle;
  };
  for (const Case& k : {Case{"vertical", true, 90.0f}, Case{"horizontal", false, 0.0f}}) {
    SCOPED_TRACE(k.name);
    Detection d;
    std::vector<int16_t> f = finger_frame(9, 14, k.vertical);
    ASSERT_EQ(d.run(f), MFD_DETECTED_FINGER);
    ASSERT_EQ(d.out.nFingers, 1);
    ASSERT_EQ(d.info.nNumFingers, 1);
    const MFD_sFinger& fi = d.info.asFinger[0];
    EXPECT_NEAR(fi.nAngle, k.angle, 0.5);
    // Reported positions count nodes from 1, so a contact placed at 9, 14 comes out at 10, 15.
    EXPECT_NEAR(fi.sFingerCenterPos.nX, 10.0, 0.05);
    EXPECT_NEAR(fi.sFingerCenterPos.nY, 15.0, 0.05);
    // About 25 mm long.
    const float mm = k.vertical ? fi.nLength * 3.48f : fi.nLength * 4.085f;
    // The length is in nodes, so it is multiplied by the pitch along the finger: 3.48 per row when
    // vertical, 4.085 per column when horizontal.
    EXPECT_NEAR(mm, 25.0, 3.0);
    // The box is centred on the contact in display pixels (54 x 64 per node).
    const MFD_sPos c = bBoxCenter(d.out.bb);
    EXPECT_NEAR(c.nX, 10.0 * 54, 3.0);
    EXPECT_NEAR(c.nY, 15.0 * 64, 3.0);
    EXPECT_NEAR(d.out.bb.angle, k.angle, 0.5);
  }
}

TEST(BlobDetection, FramesWithoutFingerLeaveTheOutputsUnwritten) {
  struct Case {
    const char* name;
    BlobFrame frame;
  };
  // Each frame fails for a different reason. A peak of 85 must exceed the noise level, not just
  // reach it, and 3 x 3 nodes are about 12.3 x 10.4 mm, too round for a finger.
  const Case cases[] = {
      {"empty", BlobFrame()},
      {"maximum equal to the noise level", BlobFrame().rect(5, 5, 3, 8, 85)},
      {"round contact", BlobFrame().rect(5, 5, 3, 3, 1000)},
      {"single node", BlobFrame().rect(5, 5, 1, 1, 1000)},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Detection d;
    // Marker values: if they are still there after the run, a frame without a finger wrote neither
    // the box nor the finger record. Only the two counts are set to 0.
    d.out.bb.angle = 123.0f;
    d.info.asFinger[0].nAngle = 77.0f;
    std::vector<int16_t> f = k.frame.v;
    EXPECT_EQ(d.run(f), MFD_NO_FINGER);
    EXPECT_EQ(d.out.nFingers, 0);
    EXPECT_EQ(d.info.nNumFingers, 0);
    EXPECT_EQ(d.out.bb.angle, 123.0f);
    EXPECT_EQ(d.info.asFinger[0].nAngle, 77.0f);
  }
}

TEST(BlobDetection, GreyLevelsScaleTheRangeAboveTheFloor) {
  struct Case {
    int16_t v, max;
    uint8_t grey;
  };
  // M 1000, noise 85, 40 %: floor 400, range 601. M 100: floor 85, range 16,
  // no wider than 32 levels, so the distance above the floor is rounded.
  const Case cases[] = {{1000, 1000, 32}, {400, 1000, 0}, {399, 1000, 0}, {700, 1000, 16},
                        {95, 100, 10},    {100, 100, 15}, {85, 100, 0},   {-500, 100, 0}};
  for (const Case& k : cases) {
    // For 700 of 1000, 300 above the floor gives 300 * 32 / 601 = 15.97, so level 16; the maximum
    // gives 31.95, so 32. With maximum 100, value 95 is 10 above the floor and keeps that as its
    // level. Values at or below the floor get 0, negative ones included.
    EXPECT_EQ(MFD_GreyLevel(k.v, k.max, 85, 0.4f, 32), k.grey) << k.v << " of " << k.max;
  }
}

TEST(BlobDetection, ComponentsConnectThroughEdgesOnly) {
  // Two finger-shaped plateaus that touch at one corner.
  BlobFrame f;
  // The first plateau ends at column 4, row 9, and the second starts at column 5, row 10. Linking
  // over corners would join them into one component and one finger.
  f.rect(2, 2, 3, 8, 1000).rect(5, 10, 3, 8, 1000);
  Detection d;
  EXPECT_EQ(d.run(f.v), MFD_DETECTED_FINGER);
  EXPECT_EQ(MFD_GetTreeSize(d.h), 2);
  EXPECT_EQ(d.out.nFingers, 2);
}

TEST(BlobDetection, TreeBranchesOnlyWhereAComponentShrinks) {
  struct Case {
    const char* name;
    BlobFrame frame;
    int nodes;
  };
  // A plateau covers the same nodes at each level it reaches and so stays one tree node. A smaller
  // core inside it adds one node, and two separate cores add two.
  Case cases[] = {
      {"plateau", BlobFrame().rect(5, 5, 3, 8, 1000), 1},
      {"plateau with a high core", BlobFrame().rect(5, 5, 3, 8, 500).rect(6, 7, 1, 4, 1000), 2},
      {"plateau with two high cores", BlobFrame().rect(5, 5, 3, 8, 500).rect(6, 6, 1, 2, 1000).rect(6, 10, 1, 2, 1000),
       3},
  };
  for (Case& k : cases) {
    SCOPED_TRACE(k.name);
    Detection d;
    d.run(k.frame.v);
    EXPECT_EQ(MFD_GetTreeSize(d.h), k.nodes);
  }
}

TEST(BlobDetection, RoundContactHasAngleZeroAndEqualAxes) {
  // Equal pitches make the 3 x 3 contact square in millimetres as well; with different pitches one
  // axis would be longer.
  Detection d(params_with_pitch(4.0f, 4.0f));
  BlobFrame f;
  f.rect(4, 4, 3, 3, 1000);
  // The result is not checked because a round contact is no finger. Its shape can still be read
  // from the handle.
  d.run(f.v);
  MFD_ShapeInfo s[4];
  ASSERT_EQ(MFD_GetShapes(d.h, s, 4), 1);
  // With equal axes there is no main direction, and the angle is then defined as 0.
  EXPECT_EQ(s[0].angle, 0.0f);
  EXPECT_EQ(s[0].ev1, s[0].ev2);
  // Shape positions are in millimetres: the middle column is 5 counted from 0, 6 counted from 1,
  // and 6 * 4 mm = 24.
  EXPECT_FLOAT_EQ(s[0].loc.nX, 24.0f);
  EXPECT_FLOAT_EQ(s[0].loc.nY, 24.0f);
}

TEST(BlobDetection, FingerTestNeedsAreaAndElongation) {
  struct Case {
    float ev1, ev2, factor;
    bool finger;
  };
  // Both limits are inclusive: 20 x 14 meets area 280 and ratio 10/7 exactly. The factor eases the
  // area but not the ratio: 15 x 10 is 150, which passes at factor 2, while 14 x 10 still fails
  // there with a ratio of 1.4.
  const Case cases[] = {
      {20.0f, 14.0f, 1.0f, true},   // area 280, ratio 1.43
      {20.0f, 14.1f, 1.0f, false},  // ratio short
      {19.0f, 13.0f, 1.0f, false},  // area short
      {15.0f, 10.0f, 1.0f, false},  // area short for a first finger
      {15.0f, 10.0f, 2.0f, true},   // enough for a second finger
      {14.0f, 10.0f, 2.0f, false},  // ratio short
  };
  for (const Case& k : cases) {
    EXPECT_EQ(MFD_IsFinger(k.ev1, k.ev2, k.factor, 280, 10.0f / 7.0f), k.finger) << k.ev1 << " x " << k.ev2;
  }
}

TEST(BlobDetection, ShorterBlobMergesOnlyWhenItsCentreIsNearTheAxis) {
  // A long vertical plateau and a short one below it, their centres two
  // columns apart (or on one axis): 7 mm off merges (49 <= 56.25), 8 mm not.
  struct Case {
    const char* name;
    float pitch;
    int shortCol;
    bool merges;
  };
  // The long plateau is centred on column 6 and the shifted short one on column 8. At pitch 3.5
  // that is 7 mm; at pitch 4 it is 8 mm, whose square of 64 exceeds 56.25.
  const Case cases[] = {{"on the axis", 4.0f, 5, true}, {"7 mm off", 3.5f, 7, true}, {"8 mm off", 4.0f, 7, false}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    BlobFrame f;
    f.rect(5, 2, 3, 8, 1000).rect(k.shortCol, 14, 3, 3, 1000);
    Detection d(params_with_pitch(k.pitch, k.pitch));
    ASSERT_EQ(d.run(f.v), MFD_DETECTED_FINGER);
    MFD_ShapeInfo s[4];
    // Merging does not remove the short blob from the list, so two shapes are expected in all
    // three cases.
    ASSERT_EQ(MFD_GetShapes(d.h, s, 4), 2);
    // The long plateau's shape takes in the short one's nodes when merged.
    EXPECT_EQ(s[0].volume, k.merges ? 33000u : 24000u);
    EXPECT_EQ(d.out.nFingers, 1);
  }
}

TEST(BlobDetection, AngleCorrectionGrowsAShortTiltedBlobAlongTheFirstBlob) {
  // A long upright plateau; a short diagonal stripe; a small blob straight
  // below the stripe's centre, far from its own tilted axis.
  BlobFrame f;
  f.rect(1, 2, 3, 10, 1000);
  // Each row moves one column to the right, giving columns 10-11, 11-12 and 12-13. The stripe's
  // centre is at column 11.5, the same as that of the small blob below.
  for (int r = 4; r <= 6; ++r) f.rect(r + 6, r, 2, 1, 1000);
  f.rect(11, 12, 2, 2, 1000);
  for (uint8_t correction : {0, 1}) {
    SCOPED_TRACE(static_cast<int>(correction));
    MFD_Input_sParam p = default_blob_params().detectionParams;
    p.bAngleCorrection = correction;
    Detection d(p);
    d.run(f.v);
    MFD_ShapeInfo s[4];
    ASSERT_EQ(MFD_GetShapes(d.h, s, 4), 3);
    // The stripe has six nodes of 1000. With the correction it is extended along the upright
    // direction of the first blob, reaches the four nodes below and grows to 10000.
    EXPECT_EQ(s[1].volume, correction ? 10000u : 6000u);
  }
}

TEST(BlobDetection, ThreeLargestFingersAreReportedLeftToRight) {
  BlobFrame f;
  const int16_t peaks[] = {1000, 500, 850, 700};
  // Two empty columns separate neighbours, so the four rectangles stay separate components. They
  // have the same area and differ only in strength.
  for (int i = 0; i < 4; ++i) f.rect(5 * i, 10, 3, 8, peaks[i]);
  Detection d;
  ASSERT_EQ(d.run(f.v), MFD_DETECTED_FINGER);
  ASSERT_EQ(d.out.nFingers, 3);
  // The centres lie at 2, 7, 12 and 17. The weakest finger, peak 500 at 7, is dropped, and the
  // rest are ordered by position, not by strength.
  const float expectX[] = {2.0f, 12.0f, 17.0f};
  for (int i = 0; i < 3; ++i) {
    EXPECT_FLOAT_EQ(d.info.asFinger[i].sFingerCenterPos.nX, expectX[i]) << i;
    EXPECT_NEAR(d.info.asFinger[i].nAngle, 90.0f, 1e-3) << i;
  }
}

TEST(BlobDetection, SmallerParallelFingerCountsOnlyWithTheSecondFingerRule) {
  // A finger and a parallel blob of 24.8 x 9.2 mm (half the finger area).
  BlobFrame f;
  f.rect(3, 10, 3, 8, 1000).rect(12, 10, 2, 6, 900);
  for (uint8_t second : {0, 1}) {
    SCOPED_TRACE(static_cast<int>(second));
    MFD_Input_sParam p = default_blob_params().detectionParams;
    p.bSmallerSecond = second;
    Detection d(p);
    ASSERT_EQ(d.run(f.v), MFD_DETECTED_FINGER);
    // 24.8 x 9.2 is about 228, below the 280 a first finger needs but above half of it. The
    // second-finger rule therefore decides whether it counts.
    EXPECT_EQ(d.out.nFingers, second ? 2 : 1);
  }
}

TEST(BlobDetection, HorizontalFingersAreReportedFromTheLargerY) {
  BlobFrame f;
  f.rect(2, 4, 8, 3, 1000).rect(2, 20, 8, 3, 900);
  Detection d;
  ASSERT_EQ(d.run(f.v), MFD_DETECTED_FINGER);
  ASSERT_EQ(d.out.nFingers, 2);
  // The stronger finger, painted first, is at Y 6 and still comes second: the order follows
  // position, not strength.
  EXPECT_FLOAT_EQ(d.info.asFinger[0].sFingerCenterPos.nY, 22.0f);
  EXPECT_FLOAT_EQ(d.info.asFinger[1].sFingerCenterPos.nY, 6.0f);
}

TEST(BlobDetection, FingerEndsAreClampedIntoTheFrameButTheLengthIsNot) {
  struct Case {
    const char* name;
    int row;
    float clampedY;
    int end;
  };
  // Valid rows run from 1 to 30 in reported coordinates. End 0 is the one with the smaller Y, so a
  // contact at the top clamps end 0 and one at the bottom clamps end 1.
  const Case cases[] = {{"top edge", 0, 1.0f, 0}, {"bottom edge", 22, 30.0f, 1}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    BlobFrame f;
    f.rect(5, k.row, 3, 8, 1000);
    Detection d;
    ASSERT_EQ(d.run(f.v), MFD_DETECTED_FINGER);
    const MFD_sFinger& fi = d.info.asFinger[0];
    EXPECT_FLOAT_EQ(fi.asFingerCenterEnds[k.end].nY, k.clampedY);
    const float span = fi.asFingerCenterEnds[1].nY - fi.asFingerCenterEnds[0].nY;
    // The computed length reaches beyond the frame, so it must exceed the distance between the
    // clamped ends. A caller cannot recover it from the two end points.
    EXPECT_GT(fi.nLength, span + 0.1f);
    // The centre is the middle of the clamped ends, so it moves inward together with the clamped
    // one.
    EXPECT_FLOAT_EQ(fi.sFingerCenterPos.nY, (fi.asFingerCenterEnds[0].nY + fi.asFingerCenterEnds[1].nY) / 2);
  }
}

TEST(BlobDetection, HorizontalFingerBoxIsTwoHundredPixelsHigh) {
  MFD_Output_sFingerInfo info{};
  info.nNumFingers = 1;
  info.asFinger[0].asFingerCenterEnds[0] = {2.0f, 10.0f};
  info.asFinger[0].asFingerCenterEnds[1] = {8.0f, 10.0f};
  info.asFinger[0].nAngle = 0.0f;
  MFD_boundingBox bb{};
  computeBoundingBox(&info, 54.0f, 64.0f, &bb);
  EXPECT_FLOAT_EQ(bb.pts[0].nX, 108.0f);  // upper left
  // The finger line is at 10 * 64 = 640 px and the box extends 100 px to either side of it. The
  // corner called upper has the larger Y, 740. Along X the box ends at the finger ends, 2 * 54 and
  // 8 * 54.
  EXPECT_FLOAT_EQ(bb.pts[0].nY, 740.0f);
  EXPECT_FLOAT_EQ(bb.pts[1].nX, 432.0f);  // upper right
  EXPECT_FLOAT_EQ(bb.pts[1].nY, 740.0f);
  EXPECT_FLOAT_EQ(bb.pts[2].nX, 432.0f);  // lower right
  EXPECT_FLOAT_EQ(bb.pts[2].nY, 540.0f);
  EXPECT_FLOAT_EQ(bb.pts[3].nX, 108.0f);  // lower left
  EXPECT_FLOAT_EQ(bb.pts[3].nY, 540.0f);
  EXPECT_FLOAT_EQ(bb.angle, 0.0f);
}

TEST(BlobDetection, BoxWithoutFingersIsLoggedAndLeftUnchanged) {
  LogCapture log;
  MFD_Output_sFingerInfo info{};
  MFD_boundingBox bb{};
  // The angle serves as a marker: with a finger count of 0 the function has to return before it
  // writes the box.
  bb.angle = 42.0f;
  computeBoundingBox(&info, 54.0f, 64.0f, &bb);
  EXPECT_EQ(bb.angle, 42.0f);
  EXPECT_EQ(log.count("computeBoundingBox: number of fingers is <= 0!", 3), 1);
}

TEST(BlobDetection, MeanAngleOfTwoFingersTakesTheShortWayRound) {
  // Finger angles repeat after 180 degrees. 10 equals 190, and the mean of 190 and 170 is 180,
  // that is 0; a plain mean would give 90, across both fingers.
  EXPECT_DOUBLE_EQ(computeAvgAngle(10, 170), 0.0);
  EXPECT_DOUBLE_EQ(computeAvgAngle(170, 10), 0.0);
  EXPECT_DOUBLE_EQ(computeAvgAngle(80, 100), 90.0);
  EXPECT_DOUBLE_EQ(computeAvgAngle(30, 50), 40.0);
  // 20 and 150 are more than 90 apart, so 20 is taken as 200 and the mean is 175 instead of 85.
  EXPECT_DOUBLE_EQ(computeAvgAngle(20, 150), 175.0);
}

TEST(BlobDetection, TwoFingerBoxSurroundsBothFingers) {
  BlobFrame f;
  f.rect(3, 10, 3, 8, 1000).rect(13, 10, 3, 8, 900);
  Detection d;
  ASSERT_EQ(d.run(f.v), MFD_DETECTED_FINGER);
  ASSERT_EQ(d.out.nFingers, 2);
  EXPECT_FLOAT_EQ(d.out.bb.angle, 90.0f);
  // The extent is taken over all corners, so the check does not depend on their order.
  float minX = 1e9f, maxX = -1e9f;
  for (const MFD_sPos& p : d.out.bb.pts) {
    minX = std::min(minX, p.nX);
    maxX = std::max(maxX, p.nX);
  }
  // Finger centres at 5 and 15 nodes, 100 px half-width each side.
  EXPECT_NEAR(minX, 5 * 54 - 100, 0.5);
  EXPECT_NEAR(maxX, 15 * 54 + 100, 0.5);
}

// ---- overflow fixtures (also run under the sanitizers) ----

BlobFrame checkerboard(int width, int height, int cols, int rows, bool graded) {
  // Nodes with an even row plus column are set, so no two of them share an edge and each is its
  // own component. Graded values run from 500 to 500 + 17 * 29 = 993, which spreads the components
  // over many grey levels.
  BlobFrame f(width, height);
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < cols; ++c)
      if ((r + c) % 2 == 0) f.at(c, r) = static_cast<int16_t>(graded ? 500 + 17 * ((r * cols + c) % 30) : 1000);
  return f;
}

TEST(BlobDetectionNoise, CheckerboardsBeyondTheSeedAndLabelLimitsAreSafe) {
  struct Case {
    const char* name;
    int width, height, cols, rows;
    bool graded;
    int nodes;
    bool full;
  };
  // Half of the nodes are set: 14 x 14 gives 98, 20 x 30 gives 300 and 60 x 60 gives 1800. The
  // tree stops at 255 nodes and logs this once for the frame, however many components are left
  // over.
  const Case cases[] = {
      {"98 components", 20, 30, 14, 14, false, 98, false},
      {"300 components", 20, 30, 20, 30, false, 255, true},
      {"1800 components on many levels", 60, 60, 60, 60, true, 255, true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    MFD_Input_sParam p = default_blob_params().detectionParams;
    p.nWidth = static_cast<uint16_t>(k.width);
    p.nHeight = static_cast<uint16_t>(k.height);
    BlobFrame f = checkerboard(k.width, k.height, k.cols, k.rows, k.graded);
    LogCapture log;
    Detection d(p);
    ASSERT_NE(d.h, 0u);
    EXPECT_EQ(d.run(f.v), MFD_NO_FINGER);
    EXPECT_EQ(MFD_GetTreeSize(d.h), k.nodes);
    EXPECT_EQ(log.count("tree size exceeded", 3), k.full ? 1 : 0);
    // The next frame still works.
    std::vector<int16_t> finger = finger_frame(9, 14);
    // The finger frame has the default size, while a 60 x 60 detector reads 3600 values, so the
    // check is limited to the default width.
    if (k.width == BLOB_DEFAULT_WIDTH) {
      EXPECT_EQ(d.run(finger), MFD_DETECTED_FINGER);
    }
  }
}

// ---- creation ----

TEST(BlobDetectionCreate, EveryFailedAllocationIsLoggedAndLeaksNothing) {
  HeapSnapshot before;
  int failures = 0;
  // Fails the first allocation, then the second, and so on, until creation needs fewer than k
  // allocations and succeeds.
  for (int k = 1;; ++k) {
    LogCapture log;
    MFD_Input_sParam p = default_blob_params().detectionParams;
    UWord32 h;
    bool fired;
    {
      // The failure is armed only inside this block. The log and test macros allocate too and must
      // not be hit.
      FailNthAlloc fail(k);
      h = MFD_Initialize(&p);
      fired = fail.fired();
    }
    if (!fired) {
      EXPECT_NE(h, 0u);
      MFD_Release(h);
      break;
    }
    EXPECT_EQ(h, 0u) << k;
    EXPECT_EQ(log.count("Cannot allocate", 3), 1) << k;
    ++failures;
  }
  // 47 allocations in total. Adding or removing one in MFD_Initialize changes this sum.
  EXPECT_EQ(failures, 1 + 13 + 33);  // context, buffers, 33 maps
  EXPECT_EQ(before.leaked_blocks(), 0);
}

TEST(BlobDetectionCreate, ParametersBeyondTheBuffersAreRefused) {
  struct Case {
    const char* name;
    uint16_t w, h;
    uint8_t fingers, levels;
  };
  // Each row breaks one limit and leaves the other values acceptable. 1100 x 2 is only 2200 nodes,
  // fewer than the accepted 60 x 60, so its width alone is the reason.
  const Case cases[] = {
      {"no columns", 0, 30, 3, 32},    {"too many nodes", 300, 300, 3, 32}, {"wider than the display", 1100, 2, 3, 32},
      {"four fingers", 20, 30, 4, 32}, {"33 levels", 20, 30, 3, 33},        {"no level", 20, 30, 3, 0}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    MFD_Input_sParam p = default_blob_params().detectionParams;
    p.nWidth = k.w;
    p.nHeight = k.h;
    p.nMaxFingerNumber = k.fingers;
    p.nNumGreyLevels = k.levels;
    EXPECT_EQ(MFD_Initialize(&p), 0u);
  }
}

TEST(BlobDetectionCreate, ReleasedHandleIsRefused) {
  UWord32 h;
  {
    Detection d;
    // The handle value outlives the Detection, which releases it at the end of this block.
    h = d.h;
  }
  std::vector<int16_t> f = finger_frame(9, 14);
  MFD_Output_sFingerInfo info{};
  MFD_out out{};
  EXPECT_EQ(MFD_ProcessFrm(h, &info, &out, f.data()), MFD_NO_FINGER);
  MFD_Release(h);  // again: ignored
  Detection again;
  // A new detector must not get the old handle value again, or a caller still holding the old one
  // would reach the new detector.
  EXPECT_NE(again.h, h);
  EXPECT_EQ(MFD_ProcessFrm(h, &info, &out, f.data()), MFD_NO_FINGER);
}

}  // namespace

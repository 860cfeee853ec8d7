// The production test's modes and job on a recording chip: the arithmetic
// of each mode at its extremes, the merge of the sense halves, pass
// averaging, the report's frame, and the restore after a failure.
#include <cmath>

#include "fake_chip.h"

namespace {

// Runs whole jobs through run_job and checks the return codes, the report text, `test_report` and
// the chip's call log. A test builds a FakeChip, calls this function for limits that a good panel
// meets, tightens the one limit it is about, and passes a mask of modes with a callback that plays
// the raw frames. That order matters, since the FakeChip constructor clears the configuration. The
// job's result uses the same mask bits for the modes that failed. Drive and sense values are
// reported negated, pixel baselines as they were sent.
void limits_for_a_good_panel() {
  auto& lim = sensor_config.production_test;
  lim.iteration = 1;
  // Peak to peak needs at least two frames to differ, so the noise callbacks alternate between an
  // even and an odd frame.
  lim.noise_test_iteration = 2;
  lim.noise_abs_threshold = 100;
  // The window spans the whole int16_t range, so no baseline can fall outside it until a test
  // narrows it.
  lim.pixel_min_baseline_thd = -32768;
  lim.pixel_max_baseline_thd = 32767;
  lim.pixel_baseline_delta_thd = 32767;
  for (int16_t& t : lim.pixel_variation) t = 32767;
  for (float& t : lim.drive_uniformity) t = 0.5f;
  for (float& t : lim.sense_uniformity) t = 0.5f;
}

// A raw frame of `rows` x `cols` samples from f(row, col).
template <typename F>
void fill(int16_t* raw, int rows, int cols, F f) {
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < cols; ++c) raw[r * cols + c] = static_cast<int16_t>(f(r, c));
  }
}

// The zero node guards against a merge that takes 0 for a missing sample. Step 0 sends 1, 0, 11,
// 13 and step 1 sends 2, 4, 12, 14; interleaved by column they must give 1, 2, 0, 4 and 11, 12,
// 13, 14.
TEST(SenseTest, BothHalvesAreMergedByPositionAndARealZeroKeepsItsPlace) {
  FakeChip fake(2, 4);
  limits_for_a_good_panel();
  // Node value 10 x row + column + 1, except node (0, 2), which reads 0.
  const auto node = [](int t, int c) { return t == 0 && c == 2 ? 0 : 10 * t + c + 1; };
  const JobRun j = run_job({0x08}, 64 * 1024, [&](uint16_t mode, uint16_t step, int16_t* raw) {
    ASSERT_EQ(mode, PRODUCTION_TEST_SENSE);
    // The controller sends the sensed lines of each row, packed: even lines
    // at step 0, odd lines at step 1.
    int k = 0;
    for (int t = 0; t < 2; ++t) {
      for (int c = step; c < 4; c += 2) raw[k++] = static_cast<int16_t>(node(t, c));
    }
  });
  ASSERT_EQ(j.complete, 0) << j.text;
  // The two steps are decoded together, in one call, after both halves have arrived.
  ASSERT_EQ(fake.deconvolve_inputs.size(), 1u);
  const std::vector<int16_t>& in = fake.deconvolve_inputs[0];
  EXPECT_EQ(std::vector<int16_t>(in.begin(), in.begin() + 8), (std::vector<int16_t>{1, 2, 0, 4, 11, 12, 13, 14}));
  for (size_t i = 8; i < in.size(); ++i) ASSERT_EQ(in[i], 0) << "the decoder reads a cleared frame beyond, at " << i;
  // Decoded, then negated.
  EXPECT_NE(j.text.find("Sense raw matrix 2D [2 4]\n,0,1,2,3,\n0,-1,-2,0,-4,TX1\n1,-11,-12,-13,-14,TX2\n"),
            std::string::npos);
}

struct UniformityCase {
  const char* name;
  int16_t node;          // every node reads this (drive test, one row a scan)
  bool nan_golden_at_0;  // the golden value of pixel 0 is not a number
  size_t bad;
  // The expected job result: the mode's own bit on failure, 0 on a pass.
  uint16_t status;
};

class DriveUniformity : public ::testing::TestWithParam<UniformityCase> {};

TEST_P(DriveUniformity, CountsPixelsOutOfTolerance) {
  const UniformityCase& c = GetParam();
  FakeChip fake(3, 4);
  limits_for_a_good_panel();
  // Comparisons of size with a NaN are false, so a plain "deviation above tolerance" check would
  // let this pixel through. The table expects it to be counted as bad.
  if (c.nan_golden_at_0) sensor_config.production_test.drive_uniformity_avg[0] = std::nanf("");
  const JobRun j = run_job({0x02}, 64 * 1024, [&](uint16_t, uint16_t, int16_t* raw) {
    // Four samples are one row of the 3 x 4 panel; the job collects the rows over three scans.
    for (int k = 0; k < 4; ++k) raw[k] = c.node;
  });
  ASSERT_EQ(j.complete, 0);
  EXPECT_EQ(test_report.summary.openshorts.bad_drive_pixel, c.bad);
  EXPECT_EQ(j.result, c.status);
  EXPECT_NE(j.text.find("Result: " + std::to_string(c.bad) + " pixels are out of uniformity tolerance\n"),
            std::string::npos);
}

// Without signal all 3 x 4 = 12 pixels are bad, while a NaN golden value spoils only its own
// pixel.
INSTANTIATE_TEST_SUITE_P(Table, DriveUniformity,
                         ::testing::Values(UniformityCase{"UniformPanelPasses", -500, false, 0, 0},
                                           UniformityCase{"NoSignalFailsEveryPixel", 0, false, 12, 0x02},
                                           UniformityCase{"NotANumberGoldenFails", -500, true, 1, 0x02}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(NoiseTest, PeakToPeakOfTheFullRangeSaturatesAndFails) {
  FakeChip fake(2, 3);
  limits_for_a_good_panel();
  int frame = 0;
  const JobRun j = run_job({0x10}, 64 * 1024, [&](uint16_t mode, uint16_t, int16_t* raw) {
    ASSERT_EQ(mode, PRODUCTION_TEST_OPENSHORT_NOISE);
    // The swing is 32767 - (-32767) = 65534, more than an int16_t holds, so the report must show
    // 32767 and not a wrapped value.
    raw[1 * 3 + 2] = frame++ % 2 == 0 ? 32767 : -32767;  // pixel [1 2]
    raw[0] = 100;                                        // steady: no noise
  });
  ASSERT_EQ(j.complete, 0);
  // One frame for each of the two noise iterations.
  EXPECT_EQ(frame, 2);
  EXPECT_EQ(j.result, 0x10);
  EXPECT_EQ(test_report.summary.noise.max, 32767);
  EXPECT_NE(j.text.find("Result: Max = 32767 at [1 2]\n"), std::string::npos) << j.text;
}

TEST(NoiseTest, AValueAtTheThresholdPassesAndTheFirstMaximumIsReported) {
  FakeChip fake(2, 3);
  limits_for_a_good_panel();
  int frame = 0;
  const JobRun j = run_job({0x80}, 64 * 1024, [&](uint16_t, uint16_t, int16_t* raw) {
    // The odd frame stays at zero because run_job clears the buffer, so both pixels swing by
    // exactly the threshold of 100. Index 1 is [0 1] and index 4 is [1 1]; of these equal maxima
    // the earlier one is reported.
    if (frame++ % 2 == 0) raw[1] = raw[4] = 100;  // two pixels, peak to peak 100 each
  });
  ASSERT_EQ(j.complete, 0);
  EXPECT_EQ(j.result, 0);
  EXPECT_NE(j.text.find("Result: Max = 100 at [0 1]\n"), std::string::npos);
}

// Catches a running maximum that starts from 0 instead of the first sample: the steady pixels
// would then show 0 - (-100) = 100 instead of 10.
TEST(NoiseTest, PeakToPeakOfSamplesThatAreAllNegative) {
  FakeChip fake(2, 3);
  limits_for_a_good_panel();
  int frame = 0;
  const JobRun j = run_job({0x10}, 64 * 1024, [&](uint16_t, uint16_t, int16_t* raw) {
    const bool even = frame++ % 2 == 0;
    fill(raw, 2, 3, [&](int, int) { return even ? -100 : -90; });  // peak to peak 10
    // Must come after the fill, which writes this pixel too. Its swing is -100 - (-300) = 200.
    raw[1 * 3 + 2] = static_cast<int16_t>(even ? -300 : -100);     // 200 at [1 2]
  });
  ASSERT_EQ(j.complete, 0);
  EXPECT_EQ(test_report.summary.noise.max, 200);
  EXPECT_NE(j.text.find("Result: Max = 200 at [1 2]\n"), std::string::npos) << j.text;
  EXPECT_NE(j.text.find("\n0,10,10,10,TX1\n"), std::string::npos) << j.text;
}

struct SpreadCase {
  const char* name;
  int16_t spread;  // highest minus lowest pixel
  uint16_t status;
};

class PixelSpread : public ::testing::TestWithParam<SpreadCase> {};

// Only the corner pixel is lowered, so the spread equals the case's value: for 201 the pixels read
// -1201 and -1000. The other pixel limits stay at their widest, which leaves the spread as the
// sole cause of a failure.
TEST_P(PixelSpread, FailsOnlyASpreadAboveTheThreshold) {
  const SpreadCase& c = GetParam();
  FakeChip fake(2, 2);
  limits_for_a_good_panel();
  sensor_config.production_test.pixel_baseline_delta_thd = 200;
  const JobRun j = run_job({0x40}, 64 * 1024, [&](uint16_t, uint16_t, int16_t* raw) {
    fill(raw, 2, 2, [&](int r, int col) { return r == 0 && col == 0 ? -1000 - c.spread : -1000; });
  });
  ASSERT_EQ(j.complete, 0);
  EXPECT_EQ(test_report.summary.pixel.baseline_delta, c.spread);
  EXPECT_EQ(j.result, c.status);
}

// The three cases sit around the limit of 200 and pin down that a spread equal to it still passes.
INSTANTIATE_TEST_SUITE_P(Table, PixelSpread,
                         ::testing::Values(SpreadCase{"BelowTheThreshold", 199, 0},
                                           SpreadCase{"AtTheThreshold", 200, 0},
                                           SpreadCase{"AboveTheThreshold", 201, 0x40}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PixelTest, SpreadAndDifferencesOfTheFullRangeSaturateInsteadOfWrapping) {
  FakeChip fake(2, 2);
  limits_for_a_good_panel();
  // Has to be below 32767: a saturated spread would only equal the default limit, and equality
  // passes.
  sensor_config.production_test.pixel_baseline_delta_thd = 32000;
  const JobRun j = run_job({0x40}, 64 * 1024, [&](uint16_t, uint16_t, int16_t* raw) {
    fill(raw, 2, 2, [](int r, int c) { return r == c ? -32768 : 32767; });
  });
  ASSERT_EQ(j.complete, 0);
  const auto& px = test_report.summary.pixel;
  // The true spread is 32767 - (-32768) = 65535. Wrapped to 16 bits it would be -1 and slip under
  // the threshold.
  EXPECT_EQ(px.baseline_delta, 32767);
  EXPECT_EQ(px.min_baseline, -32768);
  // Row 0, column 1 gives 1; the equal maximum at [1 0] would give 2.
  EXPECT_EQ(px.max_row * 2 + px.max_col, 1);  // the first of the two maxima
  // |-131070| kept at the largest sample.
  EXPECT_NE(j.text.find("Pixel difference matrix [1 1]\n,0,\n0,32767,TX1\n"), std::string::npos) << j.text;
  EXPECT_EQ(px.bad_pixel_count, 0u);  // the window and the difference tolerance hold
  EXPECT_EQ(j.result, 0x40);          // the spread does not
}

// Three passes sum to -7 - 1 - 1 = -9, and the stored mean is -3. Keeping just the last pass would
// leave -1, and keeping the first would leave -7.
TEST(PixelTest, PassesAreAveragedBeforeTheyAreJudged) {
  FakeChip fake(2, 3);
  limits_for_a_good_panel();
  sensor_config.production_test.iteration = 3;
  int frame = 0;
  const JobRun j = run_job({0x40}, 64 * 1024, [&](uint16_t, uint16_t, int16_t* raw) {
    const int v = frame++ == 0 ? -7 : -1;  // -7, -1, -1: mean -3
    fill(raw, 2, 3, [&](int, int) { return v; });
  });
  ASSERT_EQ(j.complete, 0);
  EXPECT_EQ(frame, 3);
  // Index 5 is the last pixel of the 2 x 3 panel.
  EXPECT_EQ(test_report.raw_2D[5], -3);
}

TEST(ProductionTestJob, PixelAlonePrintsEveryOtherSectionWithoutData) {
  FakeChip fake(2, 3);
  limits_for_a_good_panel();
  const JobRun j = run_job({0x40}, 64 * 1024, [&](uint16_t mode, uint16_t, int16_t* raw) {
    ASSERT_EQ(mode, PRODUCTION_TEST_PIXEL);
    // The values run from 1000 at [0 0] to 1012 at [1 2], which gives the minimum, maximum and
    // spread of 12 in the summary line.
    fill(raw, 2, 3, [](int r, int c) { return 1000 + 10 * r + c; });
  });
  ASSERT_EQ(j.complete, 0) << j.text;
  EXPECT_EQ(j.result, 0);
  const std::string& t = j.text;
  // The sequence number falls in the gap between the second and third pieces and is left
  // unchecked, because it depends on how many jobs ran earlier in the process.
  const char* in_order[] = {
      "Chip Serial Number, Panel ID, Fab Name, Sequence,  Processed On,",
      "0000 0000 0000 0000 0000 0000,1234,FAKEVENDOR,",
      ",1970-01-01 00:00:00 (UTC),9.9,PASSED,N/A,0aaa0aaa,0,0,0,1000,1012,12,0.000\n\n\nOpenShorts Test:\nGolden drive "
      "uniformity matrix [2 3]\n",
      "Drive uniformity matrix [2 3]\nNo Matrix Data\nNo Results\n\n",
      "Drive offset matrix 2D [2 3]\nNo Matrix Data\n\nGolden sense uniformity matrix [2 3]\n",
      "Sense offset matrix [2 3]\nNo Matrix Data\n\nOpenshorts noise matrix [2 3]; Absolute threshold = 100\n"
      "No Matrix Data\nNo Results\n\n\nPixel Test:\n",
      "Result: Out of range occurrences = 0; Min Baseline = 1000 at [0 0]; Max Baseline = 1012 at [1 2]\n",
      "Pixel offset matrix [2 3]\nNo Matrix Data\n\nPixel test noise matrix [2 3]; Absolute threshold = 100\n"
      "No Matrix Data\nNo Results\n\nDummy:\n",
  };
  size_t at = 0;
  for (const char* piece : in_order) {
    // Searching from the end of the previous piece enforces the order, and text between two pieces
    // is allowed.
    const size_t f = t.find(piece, at);
    ASSERT_NE(f, std::string::npos) << "missing after " << at << ": " << piece << "\n" << t;
    at = f + std::strlen(piece);
  }
  // The last piece must end the report, so nothing may follow the dummy section.
  EXPECT_EQ(at, t.size());
  EXPECT_EQ(j.used, t.size());
}

TEST(ProductionTestJob, FailedModesAreNamedInTableOrder) {
  FakeChip fake(2, 3);
  limits_for_a_good_panel();
  // With the upper bound at 10, the single sample of 50 fails the pixel mode, while the missing
  // drive signal fails the drive mode. Together they give 0x40 + 0x02 = 0x42.
  sensor_config.production_test.pixel_max_baseline_thd = 10;
  const JobRun j = run_job({0x42}, 64 * 1024, [&](uint16_t, uint16_t, int16_t* raw) {
    fill(raw, 2, 3, [](int, int) { return 0; });  // no drive signal, baselines 0 ... and a window they miss
    raw[0] = 50;
  });
  ASSERT_EQ(j.complete, 0);
  EXPECT_EQ(j.result, 0x42);
  EXPECT_NE(j.text.find(",FAILED,Fail: DRIVE PIXEL,0aaa0aaa,"), std::string::npos) << j.text.substr(0, 400);
}

TEST(ProductionTestJob, ABufferOf1024BytesFailsAtTheFirstSectionAndNothingIsWrittenPastIt) {
  FakeChip fake(2, 3);
  limits_for_a_good_panel();
  std::vector<char> buf;
  // The buffer is passed in because the check needs the bytes beyond the 1024 the job was told of,
  // and run_job copies no text when init fails.
  const JobRun j = run_job(
      {0x40}, 1024, [](uint16_t, uint16_t, int16_t*) {}, &buf);
  EXPECT_EQ(j.init, AFE_HAL_ENOMEM);
  for (size_t i = 1024; i < buf.size(); ++i) ASSERT_EQ(buf[i], '\x5A') << i;
  // Restored before the failure goes back to the driver.
  EXPECT_TRUE(fake.called("update_inuse_param 2"));
  EXPECT_EQ(fake.calls.back(), "op_pt.set 1");
}

TEST(ProductionTestJob, AFailingStepRestoresTheModeAndTheScanBeforeItReturns) {
  FakeChip fake(3, 3);
  limits_for_a_good_panel();
  fake.fail_next_step_on_drive_line = 1;
  const JobRun j = run_job({0x02}, 64 * 1024, [](uint16_t, uint16_t, int16_t* raw) { raw[0] = -5; });
  // run_job stores the error of `run` and of `process` in the same field, so the check holds
  // whichever of them reports it.
  EXPECT_NE(j.failed, 0);
  EXPECT_EQ(j.frames, 1);
  const std::vector<std::string> tail(fake.calls.end() - 5, fake.calls.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"gsel 5", "gain_offset sensor", "polarity 0", "update_inuse_param 2",
                                            "op_pt.set 1"}));
  EXPECT_EQ(fake.afe.irq_param.data.buffer_size, 9);  // the raw frame size again
}

TEST(ProductionTestJob, InitRefusesFramesLargerThanTheReportAndRestores) {
  FakeChip fake(3, 3);
  limits_for_a_good_panel();
  // Set after construction, since the constructor derives the frame size from the panel.
  frame_data_size = 2826;
  const JobRun j = run_job({0xFF}, 64 * 1024, [](uint16_t, uint16_t, int16_t*) {});
  EXPECT_EQ(j.init, AFE_HAL_EINVAL);
  // The mode has already been switched when the size is refused, which is why init has to restore
  // it before returning.
  EXPECT_EQ(fake.calls.front(), "update_inuse_param 32");
  EXPECT_EQ(fake.calls.back(), "op_pt.set 1");
}

TEST(ProductionTestJob, TheSequenceNumberCountsRunsAndOneRowFramesDriveOneLineEach) {
  FakeChip fake(3, 2);
  limits_for_a_good_panel();
  std::vector<std::string> drive_words;
  // Skips the header line and three commas; `stoi` then stops at the comma that ends the number.
  auto seq = [](const std::string& t) {
    // Fourth column of the data line.
    size_t p = t.find('\n') + 1;
    for (int i = 0; i < 3; ++i) p = t.find(',', p) + 1;
    return std::stoi(t.substr(p));
  };
  const JobRun a = run_job({0x03}, 64 * 1024, [](uint16_t, uint16_t step, int16_t* raw) {
    raw[0] = static_cast<int16_t>(-100 - step);
    raw[1] = static_cast<int16_t>(-100 - step);
  });
  // Collected before the second job, whose calls would be appended to the same log.
  for (const auto& c : fake.calls) {
    if (c.rfind("drive ", 0) == 0) drive_words.push_back(c);
  }
  const JobRun b = run_job({0x01}, 64 * 1024, [](uint16_t, uint16_t, int16_t*) {});
  ASSERT_EQ(a.complete, 0);
  ASSERT_EQ(b.complete, 0);
  // Compared with the first run instead of a fixed number, as the counter carries on from one job
  // to the next.
  EXPECT_EQ(seq(b.text), seq(a.text) + 1);
  EXPECT_EQ(a.frames, 6);  // two modes, three TX lines each
  // The job's set-up, then per mode its set-up and one line per step.
  EXPECT_EQ(drive_words, (std::vector<std::string>{"drive 7 0", "drive 7 0", "drive 1 0", "drive 2 0", "drive 4 0",
                                                   "drive 7 0", "drive 1 0", "drive 2 0", "drive 4 0"}));
  // The second job's empty callback leaves the frame at zero, so the values near -100 from the
  // first job must have been replaced.
  EXPECT_EQ(test_report.offset_2D[0], 0);  // DRIVE_OFFSET of run b scanned zeros
}

}  // namespace

namespace {

TEST(ProductionTestJob, ButtonLinesGetTheirOwnLinesInEverySection) {
  // A 2 x 3 panel and one button on TX line 2, RX line 3.
  FakeChip fake(2, 3);
  limits_for_a_good_panel();
  fake.rec.config.button.tx_count = 1;
  fake.rec.config.button.rx_count = 1;
  sensor_config.button.tx_mapping[0] = 2;
  sensor_config.button.rx_mapping[0] = 3;
  // The in-use counts cover panel and button, 3 x 4 = 12 samples, while the display size stays at
  // 2 x 3.
  fake.rec.config.inusecfg = {3, 4, {0, 0}, {0, 0}};
  fake.rec.config.inuseparsedframe.primarycap_data = 12;
  fake.rec.config.inuserawframe.frame_data = 12;
  frame_data_size = 12;
  const JobRun j = run_job({0x02}, 64 * 1024, [](uint16_t, uint16_t step, int16_t* raw) {
    // Step 2 is the button's TX line and yields 21, 22, 23, 24. The button sits at its fourth
    // sample, hence the -24 in the report.
    for (int c = 0; c < 4; ++c) raw[c] = static_cast<int16_t>(10 * step + c + 1);
  });
  ASSERT_EQ(j.complete, 0);
  EXPECT_EQ(j.frames, 3) << "the button's TX line is driven too";
  // The button's RX column (4 and 14) must not appear in the panel matrix.
  EXPECT_NE(j.text.find("Drive raw matrix [2 3]\n,0,1,2,\n0,-1,-2,-3,TX1\n1,-11,-12,-13,TX2\n"), std::string::npos)
      << j.text;
  EXPECT_NE(j.text.find(",RX1,RX2,RX3,\n\nDrive RAW 0D : -24 0 0 0\n"), std::string::npos);
  // The modes that did not run still print their button line, with zeros.
  EXPECT_NE(j.text.find("Drive offset 0D : 0 0 0 0 \n\n"), std::string::npos);
  EXPECT_NE(j.text.find("Sense offset 0D : 0 0 0 0 \n\nOpenshorts "), std::string::npos);
  EXPECT_NE(j.text.find("Pixel Offset 0D : 0 0 0 0 \n\nPixel test "), std::string::npos);
}

}  // namespace

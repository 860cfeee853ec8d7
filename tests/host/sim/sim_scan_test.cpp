// The simulated controller's scan engine on its own: registers poked here
// by hand, so that the encoder is checked against the controller's layout
// rather than against the driver's tables.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "sim_core.h"
#include "sim_panel.h"
#include "sim_scan.h"
#include "touch_driver_host.h"

namespace {

class SimScan : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(host_touch_driver_install(), 0); }

  // Polarity row `cycle` from one 2-bit value per chip line (30 lines).
  static void polarity_row(SimController& sim, uint16_t cycle, const std::vector<uint8_t>& values) {
    uint64_t row = 0;
    for (size_t i = 0; i < values.size(); ++i) row |= static_cast<uint64_t>(values[i] & 3) << (2 * (i + 2));
    for (int w = 0; w < 4; ++w) {
      sim.poke(static_cast<uint16_t>(0x2000 + cycle * 4 + w), static_cast<uint16_t>(row >> (16 * (3 - w))));
    }
  }
};

TEST_F(SimScan, PolarityValuesAreReadPerLineFromTheirSlots) {
  SimController sim(SimModel::ZOR400A);
  SimScanEngine scan(sim);
  std::vector<uint8_t> v(30);
  for (size_t i = 0; i < 30; ++i) v[i] = static_cast<uint8_t>(i % 4);
  polarity_row(sim, 5, v);
  for (uint16_t i = 0; i < 30; ++i) EXPECT_EQ(scan.drive_value(5, i), i % 4) << i;
  // Line 0 sits above the two padding slots of word 3, line 29 at the top of word 0.
  EXPECT_EQ(sim.peek(0x2000 + 5 * 4 + 3) & 0xF, 0);
  EXPECT_EQ(sim.peek(0x2000 + 5 * 4 + 3) >> 4 & 3, 0);
  EXPECT_EQ(sim.peek(0x2000 + 5 * 4 + 0) >> 14, 29 % 4);
}

TEST_F(SimScan, MultiDriveCyclesSumTheDrivenLinesWithTheirSigns) {
  SimController sim(SimModel::ZOR400A);
  SimScanEngine scan(sim);
  sim.poke(0x601A, 2 | (3 << 6));     // two cycles, three RX lines
  sim.poke(0x601F, 0x0007);           // TX lines 0, 1, 2 drive-enabled
  sim.poke(0x6021, 0x2000 | 0x0015);  // RX lines 0, 2, 4 (bit 13 is channel set-up)
  // cycle 0: +line 0, -line 1, line 2 not driven; cycle 1: -0, +1, +2
  polarity_row(sim, 0, {2, 1, 3});
  polarity_row(sim, 1, {1, 2, 2});
  for (int c = 0; c < 5; ++c) {
    scan.panel().mutual[0][c] = 100 + c;
    scan.panel().mutual[1][c] = 10;
    scan.panel().mutual[2][c] = 1000;
    scan.panel().mutual[3][c] = 5000;  // not drive-enabled
  }
  const std::vector<int16_t> f = scan.scan();
  ASSERT_EQ(f.size(), 6u);
  EXPECT_EQ(f[0], 100 - 10);
  EXPECT_EQ(f[1], 102 - 10);
  EXPECT_EQ(f[2], 104 - 10);
  EXPECT_EQ(f[3], -100 + 10 + 1000);
  EXPECT_EQ(f[5], -104 + 10 + 1000);
  EXPECT_EQ(static_cast<int16_t>(sim.peek(0x0003)), f[3]) << "the frame lies in buffer A";
  EXPECT_TRUE(sim.status() & sim_reg::kStatusReadyA);
  EXPECT_TRUE(sim.irq_asserted());
}

TEST_F(SimScan, SumsSaturateAt16Bits) {
  SimController sim(SimModel::ZOR401A);
  SimScanEngine scan(sim);
  sim.poke(0x601A, 1 | (1 << 6));
  sim.poke(0x6022, 0x0003);
  sim.poke(0x6024, 0x0001);
  polarity_row(sim, 0, {2, 2});
  scan.panel().mutual[0][0] = 30000;
  scan.panel().mutual[1][0] = 30000;
  EXPECT_EQ(scan.encode()[0], 32767);
  polarity_row(sim, 0, {1, 1});
  EXPECT_EQ(scan.encode()[0], -32768);
}

TEST_F(SimScan, ZOR401ALaysOutBackgroundAndSelfCapacitanceRows) {
  SimController sim(SimModel::ZOR401A);
  SimScanEngine scan(sim);
  sim.poke(0x601A, 1 | (2 << 6));
  sim.poke(0x6022, 0x0005);  // TX lines 0 and 2
  sim.poke(0x6024, 0x0003);  // RX lines 0 and 1
  scan.set_extra_rows({2, 1, 1});
  for (int c = 0; c < 2; ++c) {
    scan.panel().background[c] = 7 + c;
    scan.panel().self_rx[c] = 20 + c;
  }
  scan.panel().self_tx[0] = 40;
  scan.panel().self_tx[2] = 42;
  const std::vector<int16_t> f = scan.encode();
  ASSERT_EQ(f.size(), 748u + 30u);
  EXPECT_EQ(f[2], 7);  // background rows right after the mutual row
  EXPECT_EQ(f[5], 8);
  EXPECT_EQ(f[726], 20);
  EXPECT_EQ(f[727], 21);
  EXPECT_EQ(f[748], 40) << "drive-enabled TX lines packed in chip order";
  EXPECT_EQ(f[749], 42);
  EXPECT_EQ(f[750], 0);
}

TEST_F(SimScan, ZOR400BScansOneLinePerCycleThenBackgroundAndSelfRows) {
  SimController sim(SimModel::ZOR400B);
  SimScanEngine scan(sim);
  sim.poke(0x6010, 3 | (1 << 6) | (2 << 10));  // 3 mutual, 1 self, 2 background
  sim.poke(0x6017, 0x0000);
  sim.poke(0x6018, 0x0001);  // RX line 16 only
  for (int t = 0; t < 3; ++t) scan.panel().mutual[t][16] = 100 * t;
  scan.panel().background[16] = -5;
  scan.panel().self_rx[16] = 9;
  scan.set_noise(0);
  const std::vector<int16_t> f = scan.scan();
  EXPECT_EQ(f, (std::vector<int16_t>{0, 100, 200, -5, -5, 9}));
  EXPECT_EQ(static_cast<int16_t>(sim.peek(0x0400 + 2)), 200) << "ZOR400B buffer A";
}

TEST_F(SimScan, NoiseStaysWithinItsAmplitudeAndRepeatsWithItsSeed) {
  SimController sim(SimModel::ZOR400B);
  SimScanEngine scan(sim);
  sim.poke(0x6010, 31);
  sim.poke(0x6017, 0xFFFF);
  sim.poke(0x6018, 0xFFFF);
  scan.set_noise(3, 42);
  const std::vector<int16_t> a = scan.encode();
  scan.set_noise(3, 42);
  EXPECT_EQ(scan.encode(), a);
  bool varied = false;
  for (int16_t v : a) {
    EXPECT_LE(std::abs(v), 3);
    varied = varied || v != a[0];
  }
  EXPECT_TRUE(varied);
}

// Interference by frequency band, on a ZOR401A frame of every kind of row:
// two driven mutual rows, two without drive (as a noise-sensing scan has
// them), background and self-capacitance rows.
struct BandCase {
  struct Band {
    int lo, hi;  // kHz from the scan frequency
    int32_t amplitude;
  };
  const char* name;
  std::vector<Band> bands;
  int32_t amplitude;  // the largest deviation a sample may show
};

class SimScanBands : public SimScan, public ::testing::WithParamInterface<BandCase> {};

TEST_P(SimScanBands, InterferenceLandsOnEverySampleAtTheBandsFrequencies) {
  SimController sim(SimModel::ZOR401A);
  SimScanEngine scan(sim);
  sim.core().set_dco(6400, 13);
  sim.poke(0x6026, static_cast<uint16_t>(200 << 3 | 1));
  const int f = scan.scan_frequency_khz();
  ASSERT_GT(f, 100);
  sim.poke(0x601A, 4);
  sim.poke(0x6022, 0x000F);  // TX lines 0 .. 3
  sim.poke(0x6024, 0x003F);  // RX lines 0 .. 5
  polarity_row(sim, 0, {2, 2, 1, 1});
  polarity_row(sim, 1, {1, 2, 1, 2});
  // Rows 2 and 3 have no polarity: they drive nothing.
  scan.set_extra_rows({2, 1, 1});
  for (int t = 0; t < 4; ++t) {
    for (int c = 0; c < 6; ++c) scan.panel().mutual[t][c] = 100 + 10 * t + c;
  }
  for (int c = 0; c < 6; ++c) {
    scan.panel().background[c] = 5;
    scan.panel().self_rx[c] = 900;
  }
  for (int t = 0; t < 4; ++t) scan.panel().self_tx[t] = 700;
  const std::vector<int16_t> clean = scan.encode();
  ASSERT_EQ(clean.size(), 748u + 30u);
  const struct {
    const char* what;
    size_t from, to;
  } parts[] = {{"driven rows", 0, 12},
               {"rows without drive", 12, 24},
               {"background rows", 24, 36},
               {"self RX row", 726, 732},
               {"self TX row", 748, 752}};
  for (size_t k = 12; k < 24; ++k) ASSERT_EQ(clean[k], 0) << "no drive, no signal";

  std::vector<SimNoiseBand> bands;
  for (const BandCase::Band& b : GetParam().bands) {
    bands.push_back({static_cast<uint16_t>(f + b.lo), static_cast<uint16_t>(f + b.hi), b.amplitude});
  }
  scan.set_noise_bands(bands);
  const std::vector<int16_t> noisy = scan.encode();
  const int32_t a = GetParam().amplitude;
  int32_t largest = 0;
  for (const auto& part : parts) {
    bool seen = false;
    for (size_t k = part.from; k < part.to; ++k) {
      const int32_t d = noisy[k] - clean[k];
      EXPECT_LE(std::abs(d), a) << part.what << ", sample " << k;
      seen = seen || d != 0;
      largest = std::max(largest, std::abs(d));
    }
    EXPECT_EQ(seen, a != 0) << part.what;
  }
  if (a != 0) {
    EXPECT_GT(largest, a * 3 / 4) << "the interference reaches its amplitude (overlapping bands: their sum)";
  }
  // The words between the parts are no samples: nothing lands there.
  for (size_t k = 36; k < 726; ++k) ASSERT_EQ(noisy[k], 0) << k;
  for (size_t k = 752; k < noisy.size(); ++k) ASSERT_EQ(noisy[k], 0) << k;

  scan.set_noise_bands(bands);
  EXPECT_EQ(scan.encode(), noisy) << "the bands' seed repeats the run";
  scan.set_noise_bands(bands, 99);
  if (a != 0) {
    EXPECT_NE(scan.encode(), noisy) << "another seed, another run";
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, SimScanBands,
                         ::testing::Values(BandCase{"NoBand", {}, 0},
                                           BandCase{"FarFromTheScanFrequency", {{20, 60, 200}, {-60, -20, 200}}, 0},
                                           BandCase{"AroundTheScanFrequency", {{-5, 5, 200}}, 200},
                                           BandCase{"AtABandsEdge", {{0, 40, 200}}, 200},
                                           BandCase{"OverlappingBandsAdd", {{-5, 5, 100}, {-10, 0, 100}}, 200}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

namespace {

// The schedule on ZOR400B's registers: free running into buffers A and B in
// turn, and a single shot that ends the scan with its one frame.
TEST(SimPanelZor400b, FreeRunFillsBothBuffersAndASingleShotScansOnce) {
  ASSERT_EQ(host_touch_driver_install(), 0);
  SimController sim(SimModel::ZOR400B);
  SimPanel panel(sim);
  panel.set_size(4, 3);
  panel.set_baseline(100);
  sim.poke(0x6017, 0x0007);    // RX 0 .. 2
  sim.poke(0x6010, 4);         // four mutual rows
  sim.poke(0x600A, 32);        // 1 ms frames
  sim.set_reportable_mask(0);  // nobody serves the line here
  panel.start();
  sim.poke(0x6011, 0x00DF);
  const auto wait_for = [&](uint64_t frames) {
    for (int i = 0; i < 1000 && panel.frames() < frames; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return panel.frames() >= frames;
  };
  ASSERT_TRUE(wait_for(2));
  EXPECT_EQ(sim.peek(0x0400), 100);
  EXPECT_EQ(sim.peek(0x0800 + 11), 100) << "the last sample of buffer B";
  EXPECT_EQ(sim.peek(0x0400 + 12), 0) << "12 samples a frame";
  sim.poke(0x6011, 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  const uint64_t before = panel.frames();
  sim.poke(0x6011, 0x01DF);
  ASSERT_TRUE(wait_for(before + 1));
  std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(panel.frames(), before + 1) << "one frame per shot";
  EXPECT_EQ(sim.peek(0x6011), 0) << "the shot ended the scan";
  panel.stop();
}

}  // namespace

namespace {

// A frame becomes ready as one step against the driver's transfers: once any
// of its words can be read, its ready bit is raised too, so a stop written in
// between can never be followed by the frame it aborted.
TEST(SimPanelZor400b, AFramesWordsAndItsReadyBitAppearAsOneStep) {
  ASSERT_EQ(host_touch_driver_install(), 0);
  SimController sim(SimModel::ZOR400B);
  SimPanel panel(sim);
  panel.set_size(16, 12);
  panel.set_baseline(100);
  sim.poke(0x6017, 0x0FFF);  // RX 0 .. 11
  sim.poke(0x6010, 16);      // sixteen mutual rows
  sim.set_reportable_mask(0);
  // The control word as the driver writes it: over SPI, so the panel sees it.
  const auto write_control = [&](uint16_t value) {
    const uint16_t words[3] = {static_cast<uint16_t>(0x6011 << 1), 1, value};
    uint8_t tx[6];
    uint8_t rx[6] = {};
    std::memcpy(tx, words, sizeof tx);
    ASSERT_EQ(sim.spi_transfer(tx, sizeof tx, rx, sizeof rx), 0);
  };
  int early = 0;
  for (int round = 0; round < 200; ++round) {
    sim.poke(0x0400, 0);
    sim.poke(sim_reg::kIrqStatus, 0);
    write_control(0x01DF);  // one shot
    std::atomic<bool> done{false};
    std::thread shot([&] {
      (void)panel.single_shot();
      done.store(true);
    });
    while (!done.load() && sim.peek(0x0400) == 0) {}
    const bool seen = sim.peek(0x0400) != 0;
    const uint16_t status = sim.status();
    write_control(0);  // the driver stops the scan the moment it sees data
    shot.join();
    if (seen && (status & sim_reg::kStatusReadyA) == 0) ++early;
  }
  EXPECT_EQ(early, 0) << "rounds in which the frame's words were there before its ready bit";
}

}  // namespace

namespace {

// The simulator's rounding is the library's (half away from zero) on the
// values where a shortcut could slip: halves, the largest double below a
// half, both sides of zero, and the ends of the exact range and beyond.
TEST(SimRounding, RoundsAsTheLibraryDoes) {
  const double below_half = std::nextafter(0.5, 0.0);
  const double limit = 4503599627370496.0;  // 2^52
  for (const double x : {0.0,
                         -0.0,
                         0.5,
                         -0.5,
                         1.5,
                         -1.5,
                         2.5,
                         -2.5,
                         below_half,
                         -below_half,
                         1 + below_half,
                         -1 - below_half,
                         29999.5,
                         -29999.5,
                         123456.49999999999,
                         limit - 0.5,
                         -(limit - 0.5),
                         limit,
                         -limit,
                         limit * 4 + 2,
                         1e300,
                         -1e300}) {
    EXPECT_EQ(sim_scan::round_half_away(x), std::llround(x)) << x;
  }
}

}  // namespace

namespace {

// Frames of fixed seeds pinned by a hash of their samples, three scans in a
// row each (the generators run on): the multi-drive code on 30 x 22, split
// scanning, noise and its bands, interference, node noise, receiver gain,
// offset, open and dead lines and shorts, and ZOR400B's single drive. An
// encoder change meant to keep the frames keeps these hashes.
struct PinCase {
  const char* name;
  SimModel model;
  bool split, faults, interference;
  uint64_t hash;
};

class SimScanPinned : public SimScan, public ::testing::WithParamInterface<PinCase> {
 protected:
  static uint64_t fnv(uint64_t h, const std::vector<int16_t>& frame) {
    for (int16_t v : frame) {
      h = (h ^ static_cast<uint16_t>(v)) * 0x100000001B3ull;
    }
    return h;
  }
};

TEST_P(SimScanPinned, FramesOfFixedSeedsKeepTheirHash) {
  const PinCase& k = GetParam();
  SimController sim(k.model);
  SimScanEngine scan(sim);
  uint32_t lcg = 12345;
  const auto next = [&] { return (lcg = lcg * 1103515245u + 12345u) >> 16; };
  for (int t = 0; t < SimPanelImage::kTx; ++t) {
    for (int c = 0; c < SimPanelImage::kRx; ++c) scan.panel().mutual[t][c] = 1500 + static_cast<int32_t>(next() % 700);
    scan.panel().self_tx[t] = 600 + t;
  }
  for (int c = 0; c < SimPanelImage::kRx; ++c) {
    scan.panel().background[c] = static_cast<int32_t>(next() % 9) - 4;
    scan.panel().self_rx[c] = 800 + c;
  }
  scan.set_noise(4, 5);
  if (k.model == SimModel::ZOR400B) {
    sim.poke(0x6010, 30 | (1 << 6) | (2 << 10));
    sim.poke(0x6017, 0xFFFF);
    sim.poke(0x6018, 0x003F);
  } else {
    const bool z401 = k.model == SimModel::ZOR401A;
    const bool split = k.split;
    sim.poke(0x601A, static_cast<uint16_t>(30 | (22 << 6) | (split ? 0xF000 : 0xB000)));
    if (split) sim.poke(z401 ? 0x603E : 0x6038, 24);
    sim.poke(z401 ? 0x6022 : 0x601F, 0x7FFF);
    sim.poke(z401 ? 0x6023 : 0x6020, 0x7FFF);
    sim.poke(z401 ? 0x6024 : 0x6021, 0x27FF);
    sim.poke(z401 ? 0x6025 : 0x6022, 0x07FF);
    for (uint16_t cycle = 0; cycle < 30; ++cycle) {
      std::vector<uint8_t> v(30);
      for (uint8_t& d : v) d = static_cast<uint8_t>(next() % 7 == 0 ? 0 : 1 + next() % 2);
      polarity_row(sim, cycle, v);
    }
    scan.set_offset(17);
  }
  if (k.faults) {
    SimDefects d;
    d.open_tx = 3;
    d.open_rx = 5;
    d.short_tx[0] = 7, d.short_tx[1] = 8;
    d.short_rx[0] = 10, d.short_rx[1] = 11;
    d.dead_tx = 12, d.dead_rx = 13;
    scan.set_defects(d);
    scan.set_receiver_gain({1.0, 1.25, 0.75, 1.5});
    sim.poke(0x6027, 2 << 3);
    scan.set_node_noise(4, 6, 30, 9);
    scan.set_node_noise(20, 15, 12, 9);
  }
  if (k.interference) {
    sim.core().set_dco(6400, 13);
    sim.poke(0x6026, static_cast<uint16_t>(200 << 3 | 1));
    const uint16_t f = scan.scan_frequency_khz();
    ASSERT_GT(f, 100);
    scan.set_noise_bands({{static_cast<uint16_t>(f - 5), static_cast<uint16_t>(f + 5), 50}}, 3);
    std::vector<int32_t> rows(30);
    for (size_t r = 0; r < rows.size(); ++r) rows[r] = static_cast<int32_t>(r * 3) - 40;
    scan.set_interference(f, rows);
    scan.set_extra_rows({2, 1, 1});
  }
  uint64_t h = 0xCBF29CE484222325ull;
  for (int i = 0; i < 3; ++i) h = fnv(h, scan.encode());
  EXPECT_EQ(h, k.hash) << std::hex << "0x" << h;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SimScanPinned,
    ::testing::Values(PinCase{"Code", SimModel::ZOR400A, false, false, false, 0x6aa2ac060d52ca9eull},
                      PinCase{"Split", SimModel::ZOR400A, true, false, false, 0x65ada0164fc3330full},
                      PinCase{"Faults", SimModel::ZOR400A, false, true, false, 0x15dd3607651b2f06ull},
                      PinCase{"Interference", SimModel::ZOR401A, false, false, true, 0x89b9b37b503aa174ull},
                      PinCase{"SingleDrive", SimModel::ZOR400B, false, false, false, 0xc303ed23be190024ull},
                      PinCase{"SingleDriveFaults", SimModel::ZOR400B, false, true, true, 0xb9a1b9e233bdd063ull}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace

// The rules that live in the per-frame orchestrator itself, each shown on a
// conditioned image handed to touch_processing the way the front end hands
// it over; the console commands of kora_exec_command; and the visualization
// packet through kora_process_frame.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "env_gov.h"
#include "kora_legacy.h"
#include "kora_pipeline.h"
#include "log_capture.h"
#include "road_rig.h"

namespace {

// In counts. The visualization test expects the delta under a finger to come within 30 of this
// value.
constexpr double kPeak = 800.0;
constexpr double kMaxErrorPx = 16.0;
// Screen width in pixels: 1792 / 28 Rx lines = 64 pixels per line, so the last column on the
// screen is 1791.
constexpr int kScreenX = 1792;

// The pipeline behind an open reference road, fed directly with conditioned
// images and the front end's flags.
class Orchestrator {
 public:
  // A constructor cannot use gtest's fatal assertions, so the outcome of open is kept in ok, which
  // the test must assert before it feeds a frame.
  explicit Orchestrator(const std::vector<std::pair<std::string, std::string>>& edits) {
    ok = road.open(edits);
    if (ok) road.settle();
  }

  // Renders the blobs as an already conditioned image and calls touch_processing directly, so
  // drop, palm and water are whatever the rule says and not what a front end would derive from the
  // image. The result is returned and the record stays in out, which is not cleared between calls;
  // a rule can therefore see what a frame left unwritten.
  int frame(const std::vector<SynthBlob>& blobs, Bool drop = 0, Bool palm = 0, Bool water = 0) {
    const kora_config_type& c = road.handle()->config;
    SynthPanel panel{c.lcd.numTxLine, c.lcd.numRxLine};
    SynthNoise noise;
    noise.sigma = 2.0;
    // The seed moves with the frame count, so successive frames carry different noise (177 for the
    // first, 178 for the next) while every run of a rule repeats the same sequence.
    noise.seed = 77u + static_cast<uint32_t>(frameCount);
    // Held in a member because sc keeps only a pointer to the samples; the next call replaces
    // them.
    image = synth_delta(panel, blobs, noise);
    kora_input_type in{};
    in.frameCount = frameCount++;
    in.currAfeSetting = c.envGov.currAfeSetting;
    in.currAfeSetting.reportRate = c.maxReportRate;
    signal_conditioning_output_type sc{};
    sc.output_image = image.data();
    sc.drop_frame = drop;
    sc.palm_detected = palm;
    sc.water_detected = water;
    kora_charger_noise_info_internal_type info{};
    return touch_processing(road.handle(), &in, &out, &sc, &info);
  }

  // The newest frame of the record, since one call may deliver several: with numFrame 3 it is
  // frame[2]. With numFrame 0 it falls back to frame[0] instead of indexing -1.
  const kora_touch_output_frame_type& last() const { return out.frame[out.numFrame > 0 ? out.numFrame - 1 : 0]; }

  Road road;
  bool ok = false;
  std::vector<int16_t> image;
  kora_touch_output_type out{};
  uint32_t frameCount = 100;
};

// One row of the rule table: the configuration text to replace (old, new) before the road opens,
// and the check to run on the pipeline opened with it.
struct Rule {
  const char* name;
  std::vector<std::pair<std::string, std::string>> edits;
  std::function<void(Orchestrator&)> check;
};

// gtest finds this by argument-dependent lookup; without it a failing parameter would be printed
// as raw bytes.
void PrintTo(const Rule& r, std::ostream* os) { *os << r.name; }

class FrameRules : public ::testing::TestWithParam<Rule> {};

// Each rule opens a pipeline of its own, so its configuration edits do not reach the next one. A
// fatal assertion inside check returns only from the lambda, which is enough here because nothing
// follows the call.
TEST_P(FrameRules, Hold) {
  Orchestrator o(GetParam().edits);
  ASSERT_TRUE(o.ok) << o.road.error();
  GetParam().check(o);
}

const SynthBlob kFinger = synth_finger(9.0, 6.0, kPeak);

// A thin-stylus tip: narrow, between the stylus and the finger thresholds.
SynthBlob tip(double x, double y) { return synth_finger(x, y, 90.0, 0.35); }

// The names become gtest test names, so they must be unique and made of letters and digits. The
// lambdas capture nothing; all they work on comes in through the Orchestrator or from namespace
// scope.
const Rule kRules[] = {
    {"DroppedFrameLeavesTheRecordAndTheHistoryAlone",
     {},
     [](Orchestrator& o) {
       ASSERT_EQ(o.frame({kFinger}), 0);
       ASSERT_EQ(o.last().numTouch, 1);
       const int id = o.last().pt[0].id;
       // A pattern rather than zeros, so that even a write of zeros would show. It also fills
       // numFrame, so last() must not be used until a processed frame has written the record
       // again.
       std::memset(&o.out, 0x5A, sizeof(o.out));
       const kora_touch_output_type before = o.out;
       // The dropped image has its finger 11 lines across and 4 lines down from the tracked one,
       // so a tracker that saw it would have to follow a jump there and back or start another
       // touch.
       EXPECT_EQ(o.frame({synth_finger(20.0, 10.0, kPeak)}, 1), 0);
       EXPECT_EQ(std::memcmp(&o.out, &before, sizeof(before)), 0) << "a dropped frame wrote the record";
       // The tracking did not see the dropped frame: the finger keeps its id.
       ASSERT_EQ(o.frame({kFinger}), 0);
       ASSERT_EQ(o.last().numTouch, 1);
       EXPECT_EQ(o.last().pt[0].id, id);
     }},
    {"HasTouchFollowsTheTouchesAndTheFrontEndFlags",
     {},
     [](Orchestrator& o) {
       struct Case {
         const char* name;
         std::vector<SynthBlob> blobs;
         Bool palm, water;
         bool hasTouch;
       };
       const Case cases[] = {{"nothing", {}, 0, 0, false},
                             {"a palm", {}, 1, 0, true},
                             {"water", {}, 0, 1, true},
                             {"a finger", {kFinger}, 0, 0, true}};
       for (const Case& c : cases) {
         SCOPED_TRACE(c.name);
         // Empty frames let the previous case's touch or flag fade, so that hasTouch below can
         // only come from this case.
         for (int i = 0; i < 4; ++i) o.frame({});
         ASSERT_EQ(o.frame(c.blobs, 0, c.palm, c.water), 0);
         EXPECT_EQ(o.out.numFrame, 1);
         EXPECT_EQ(o.last().hasTouch != 0, c.hasTouch);
         EXPECT_EQ(o.last().isDropFrame, 0);
         // Palm and water set hasTouch without adding a point: the flag says that the panel is
         // touched, the count how many fingers are reported.
         EXPECT_EQ(o.last().numTouch, c.blobs.empty() ? 0 : 1);
       }
     }},
    {"PullInBringsAPointJustOffTheScreenOntoItsEdge",
     {},
     [](Orchestrator& o) {
       // The screen ends half a pitch beyond the last line, at 27.5, so a centre at 27.9 lies 0.4
       // pitch outside it, about 26 pixels. Pull-in must report exactly column 1791.
       for (int i = 0; i < 3; ++i) o.frame({synth_finger(27.9, 7.0, kPeak)});
       ASSERT_EQ(o.last().numTouch, 1);
       EXPECT_EQ(o.last().pt[0].x, kScreenX - 1);
     }},
    {"WithoutPullInThePointStaysOffTheScreen",
     {{"pullInOutOfBoundPtEnable = true", "pullInOutOfBoundPtEnable = false"}},
     [](Orchestrator& o) {
       // The same finger as in the pull-in rule, so the switch alone accounts for the different x.
       for (int i = 0; i < 3; ++i) o.frame({synth_finger(27.9, 7.0, kPeak)});
       ASSERT_EQ(o.last().numTouch, 1);
       EXPECT_GT(o.last().pt[0].x, kScreenX - 1);
     }},
    {"LargeContactReportsNoFingerButATouchedPanel",
     {},
     [](Orchestrator& o) {
       // A large contact with a weak centre (a cheek, a floating palm) that
       // reaches the pipeline: its fingers are suppressed while it lasts.
       const std::vector<SynthBlob> ring = {synth_palm(13.5, 7.5, 600, 5.0), synth_palm(13.5, 7.5, -700, 2.5)};
       for (int i = 0; i < 4; ++i) o.frame(ring);
       // Checked besides the empty report, because numTouch 0 alone would also result if the
       // contact had simply not been found.
       EXPECT_EQ(o.road.handle()->bAreaDetected, 1);
       EXPECT_EQ(o.last().numTouch, 0);
       EXPECT_EQ(o.last().hasTouch, 1);
     }},
    {"OfTwoStylusTipsTheOneNearerTheFingerIsKilled",
     {{"thinStylusEnabled = false", "thinStylusEnabled = true"},
      {"hoverRejectionEnabled = true", "hoverRejectionEnabled = false"}},  // 1 mm tips: no size rule
     [](Orchestrator& o) {
       for (int i = 0; i < 4; ++i) o.frame({synth_finger(5.0, 7.0, kPeak), tip(10.0, 7.0), tip(22.0, 7.0)});
       const kora_touch_output_frame_type& f = o.last();
       int styli = 0;
       bool finger = false;
       for (int k = 0; k < f.numTouch; ++k) {
         if (f.pt[k].bStylus) {
           ++styli;
           EXPECT_NEAR(f.pt[k].x, sensor_to_pixel(22.0), kMaxErrorPx) << "the nearer tip survived";
         } else {
           finger = true;
         }
       }
       // Needed besides the stylus count, which would still be 1 if the finger had been lost along
       // with the nearer tip.
       EXPECT_TRUE(finger);
       EXPECT_EQ(styli, 1);
     }},
    {"DisabledReportKeepsTheTouchedFlag",
     {},
     [](Orchestrator& o) {
       ASSERT_EQ(kora_exec_command(o.road.handle(), DISABLE_TOUCH_REPORT, 1, nullptr, 0, nullptr), 0);
       for (int i = 0; i < 3; ++i) o.frame({kFinger});
       EXPECT_EQ(o.last().numTouch, 0);
       EXPECT_EQ(o.last().hasTouch, 1);
       ASSERT_EQ(kora_exec_command(o.road.handle(), DISABLE_TOUCH_REPORT, 0, nullptr, 0, nullptr), 0);
       // A single frame after the command must be enough to report the finger again.
       o.frame({kFinger});
       EXPECT_EQ(o.last().numTouch, 1);
     }},
    {"ATouchBornRightAfterABaselineResetIsHeldBackAndNotRepeated",
     {{"dropFramesAfterIdle = 0", "dropFramesAfterIdle = 2"}},
     [](Orchestrator& o) {
       // A touch born within two frames of a baseline capture is ignored in
       // its first frame: it has no earlier point to stand in for it, so
       // nothing is reported; from the next frame on it is an ordinary touch.
       tr.FrameAfterBaselineReset = 1;
       // The frame counter was set by hand to 1, inside the window of two frames that the edited
       // dropFramesAfterIdle gives.
       ASSERT_EQ(o.frame({kFinger}), 0);
       // Looks at every frame of the record and not just the last, since a point repeated from
       // earlier could sit in any of them.
       for (int k = 0; k < o.out.numFrame; ++k) EXPECT_EQ(o.out.frame[k].numTouch, 0);
       // Moves the counter well past the window of two, so the holding back no longer applies.
       tr.FrameAfterBaselineReset = 10;
       bool seen = false;
       for (int i = 0; i < 4; ++i) {
         o.frame({kFinger});
         // At most one point in each frame: the held-back touch must not appear next to a copy of
         // itself.
         for (int k = 0; k < o.out.numFrame; ++k) EXPECT_LE(o.out.frame[k].numTouch, 1);
         // Accumulated over the loop because the rule does not fix which of the four frames first
         // reports the touch.
         seen = seen || o.last().numTouch == 1;
       }
       EXPECT_TRUE(seen) << "the touch is never confirmed";
     }},
    {"LiftedFingerIsNotRepeated",
     {},
     [](Orchestrator& o) {
       for (int i = 0; i < 5; ++i) o.frame({kFinger});
       int reported = 0;
       for (int i = 0; i < 10; ++i) {
         o.frame({});
         for (int k = 0; k < o.out.numFrame; ++k) reported += o.out.frame[k].numTouch;
       }
       // One point in total is allowed over the ten empty frames, as a lift may be carried for a
       // frame at its last place; a second one means that the touch was repeated.
       EXPECT_LE(reported, 1) << "the lifted finger came back";
     }},
};

INSTANTIATE_TEST_SUITE_P(Orchestrator, FrameRules, ::testing::ValuesIn(kRules),
                         [](const ::testing::TestParamInfo<Rule>& i) { return std::string(i.param.name); });

// ---- console commands ----

TEST(ExecCommand, EachCommandActsAndAnAbsentValueIsRefused) {
  Road road;
  ASSERT_TRUE(road.open()) << road.error();
  road.settle();
  kora_handle_type h = road.handle();
  // A marker that no accepted command leaves behind, so a length of 0 that was written can be told
  // from one that was never touched.
  uint32_t used = 77;

  // 0: baseline tracking on and off.
  EXPECT_EQ(kora_exec_command(h, ENABLE_BASELINE_UPDATE, 0, nullptr, 0, &used), 0);
  EXPECT_EQ(used, 0u);
  EXPECT_EQ(tr.Baseline_Mode, FIXED_BASELINE);
  // Any value other than 0 turns tracking on, not only 1.
  EXPECT_EQ(kora_exec_command(h, ENABLE_BASELINE_UPDATE, 5, nullptr, 0, nullptr), 0);
  EXPECT_EQ(tr.Baseline_Mode, ADAPTIVE_BASELINE);

  // 1: a baseline reset; the next frame becomes the baseline (the value is ignored).
  EXPECT_EQ(kora_exec_command(h, RESET_BASELINE, KORA_COMMAND_NO_VALUE, nullptr, 0, nullptr), 0);
  // The finger is part of the image captured as baseline. The empty frame after it therefore shows
  // a dip of about 800 counts in its place, which must not be reported as a touch.
  EXPECT_TRUE(road.step({synth_finger(9.0, 6.0, kPeak)}).dropped);
  EXPECT_TRUE(road.step({}).points.empty());

  // 3: the governor off and on.
  EXPECT_EQ(kora_exec_command(h, ENABLE_FREQUENCY_SEARCH, 0, nullptr, 0, nullptr), 0);
  // The command has to reach both the stored configuration and the running governor, so both
  // copies are checked.
  EXPECT_EQ(h->config.envGov.enabled, 0);
  EXPECT_EQ(h->handleEnvGov->enabled, 0);
  EXPECT_EQ(kora_exec_command(h, ENABLE_FREQUENCY_SEARCH, 1, nullptr, 0, nullptr), 0);
  EXPECT_EQ(h->handleEnvGov->enabled, 1);

  // 2: a forced search starts at the next frame.
  EXPECT_EQ(kora_exec_command(h, TRIGGER_FREQUENCY_SEARCH, KORA_COMMAND_NO_VALUE, nullptr, 0, nullptr), 0);
  EXPECT_EQ(h->handleEnvGov->state, FORCE_FREQ_SEARCH);
  // Puts the governor back so that the commands below do not run into the search just requested.
  env_gov_reset(h->handleEnvGov, &h->config);

  // 4 and 5.
  EXPECT_EQ(kora_exec_command(h, DISABLE_TOUCH_REPORT, 0x101, nullptr, 0, nullptr), 0);
  EXPECT_EQ(h->bDisableTouchReport, 1) << "the low byte";
  EXPECT_EQ(kora_exec_command(h, DISABLE_TOUCH_REPORT, 0, nullptr, 0, nullptr), 0);
  EXPECT_EQ(kora_exec_command(h, DISABLE_PANEL_NORMALIZATION, 1, nullptr, 0, nullptr), 0);
  EXPECT_EQ(h->imageNormalization.runtimeDisable, 1);
  EXPECT_EQ(kora_exec_command(h, DISABLE_PANEL_NORMALIZATION, 0, nullptr, 0, nullptr), 0);
  EXPECT_EQ(h->imageNormalization.runtimeDisable, 0);

  // Commands that take a value refuse its absence and change nothing.
  const kora_command_id needValue[] = {ENABLE_BASELINE_UPDATE, ENABLE_FREQUENCY_SEARCH, DISABLE_TOUCH_REPORT,
                                       DISABLE_PANEL_NORMALIZATION};
  for (const kora_command_id id : needValue) {
    SCOPED_TRACE("command " + std::to_string(static_cast<int>(id)));
    // A missing value gives -2, which a caller can tell from the -1 for a bad id, a null handle or
    // a refused command.
    EXPECT_EQ(kora_exec_command(h, id, KORA_COMMAND_NO_VALUE, nullptr, 0, nullptr), -2);
  }
  // These states would expose a missing value taken as a number: read as 0 it would change the
  // first two, read as 1 the third.
  EXPECT_EQ(tr.Baseline_Mode, ADAPTIVE_BASELINE);
  EXPECT_EQ(h->handleEnvGov->enabled, 1);
  EXPECT_EQ(h->bDisableTouchReport, 0);

  // 6 and beyond: refused before anything, the used length untouched.
  for (const int id : {6, 7, -1}) {
    SCOPED_TRACE("id " + std::to_string(id));
    used = 77;
    LogCapture log;
    EXPECT_EQ(kora_exec_command(h, static_cast<kora_command_id>(id), 1, nullptr, 0, &used), -1);
    EXPECT_EQ(used, 77u);
    EXPECT_TRUE(log.contains("kora_exec_command: invalid parameter id")) << log.dump();
  }
  EXPECT_EQ(kora_exec_command(nullptr, RESET_BASELINE, 0, nullptr, 0, nullptr), -1);
}

TEST(ExecCommand, RefusalTextsAreCutToTheCallersBuffer) {
  Road road;
  ASSERT_TRUE(road.open()) << road.error();
  road.settle();
  kora_handle_type h = road.handle();
  // Compared character by character below, so this wording has to follow the pipeline's text
  // exactly.
  const std::string searchRefused =
      "Freq search can not be triggered because freq serch is currently disabled. Enable it before trying it again.";
  const std::string disableRefused =
      "Freq seach can not be disabled because one is currently being performed. Wait until it is finished.";

  // With the governor off, every trigger in the loop is refused and yields the text.
  ASSERT_EQ(kora_exec_command(h, ENABLE_FREQUENCY_SEARCH, 0, nullptr, 0, nullptr), 0);
  // Room for the terminator alone, a cut text, an exact fit and more room than needed.
  for (const int len : {1, 10, static_cast<int>(searchRefused.size()) + 1, 400}) {
    SCOPED_TRACE("out_len " + std::to_string(len));
    // Eight extra marker bytes keep an overrun inside the vector, where the check on out[len] can
    // see it.
    std::vector<char> out(static_cast<size_t>(len) + 8, '#');
    uint32_t used = 0;
    EXPECT_EQ(kora_exec_command(h, TRIGGER_FREQUENCY_SEARCH, 0, out.data(), len, &used), -1);
    // The reported length includes the terminator: with len 10 it is 10 for 9 characters of text,
    // and with len 400 it is the text size plus 1.
    const size_t n = std::min(searchRefused.size() + 1, static_cast<size_t>(len));
    EXPECT_EQ(used, n);
    EXPECT_EQ(std::string(out.data()), searchRefused.substr(0, n - 1));
    EXPECT_EQ(out[static_cast<size_t>(len)], '#') << "written past out_len";
  }

  // The order matters: a trigger is refused while the governor is off, and the search only gets
  // under way with the frame that follows the trigger.
  ASSERT_EQ(kora_exec_command(h, ENABLE_FREQUENCY_SEARCH, 1, nullptr, 0, nullptr), 0);
  ASSERT_EQ(kora_exec_command(h, TRIGGER_FREQUENCY_SEARCH, 0, nullptr, 0, nullptr), 0);
  road.step({});  // the search is under way
  char out[16];
  std::memset(out, '#', sizeof(out));
  uint32_t used = 0;
  // Offers 12 of the 16 bytes, so 11 characters and a terminator fit and out[12] is the first byte
  // that must keep its marker.
  EXPECT_EQ(kora_exec_command(h, ENABLE_FREQUENCY_SEARCH, 0, out, 12, &used), -1);
  EXPECT_EQ(used, 12u);
  EXPECT_EQ(std::string(out), disableRefused.substr(0, 11));
  EXPECT_EQ(out[12], '#');
  // No buffer at all: refused, nothing written.
  EXPECT_EQ(kora_exec_command(h, ENABLE_FREQUENCY_SEARCH, 0, nullptr, 0, &used), -1);
}

// ---- visualization through the frame entry ----

uint32_t u32_at(const std::vector<uint8_t>& b, size_t at) {
  // Little-endian, so the bytes 00 A6 00 00 give 0xA600. Each byte is widened before its shift,
  // because a plain byte promotes to int and a top byte of 0x80 or more would be shifted into the
  // sign bit.
  return static_cast<uint32_t>(b[at]) | static_cast<uint32_t>(b[at + 1]) << 8 | static_cast<uint32_t>(b[at + 2]) << 16 |
         static_cast<uint32_t>(b[at + 3]) << 24;
}
int16_t s16_at(const std::vector<uint8_t>& b, size_t at) {
  // Low byte first: D0 07 gives 0x07D0 = 2000. Going through uint16_t and then int16_t keeps
  // negative samples, so FF FF reads as -1.
  return static_cast<int16_t>(static_cast<uint16_t>(b[at] | b[at + 1] << 8));
}

TEST(VisualizationRoad, PacketCarriesTheBaselineAtCaptureAndTheDeltaAfterwards) {
  Road road;
  ASSERT_TRUE(road.open()) << road.error();
  // The road is deliberately not settled, so the first step below is the frame that captures the
  // baseline.
  const int size = kora_get_visualization_packet_size(road.handle());
  ASSERT_GT(size, 0);
  ASSERT_EQ(
      kora_set_visualization_mask(road.handle(), KORA_VISUALIZATION_ID_BASELINE | KORA_VISUALIZATION_ID_AFTER_BASELINE),
      0);
  constexpr size_t kGuard = 32;
  // Marker bytes on both sides of the packet show a write before its start or past the announced
  // size.
  std::vector<uint8_t> buf(static_cast<size_t>(size) + 2 * kGuard, 0xA5);
  std::vector<int16_t> delta(16 * 28, 0);
  kora_input_output_data_type io{};
  io.visualizationPacket = buf.data() + kGuard;
  io.deltaFrame = delta.data();
  // The road keeps only a pointer, so io and the two buffers behind it must stay in place for all
  // steps below.
  road.io = &io;
  // Returns a copy, so the checks work on one frame's packet even after a later step has
  // overwritten the buffer.
  const auto packet = [&] { return std::vector<uint8_t>(buf.begin() + kGuard, buf.begin() + kGuard + size); };
  const auto guards = [&] {
    for (size_t i = 0; i < kGuard; ++i)
      if (buf[i] != 0xA5 || buf[kGuard + static_cast<size_t>(size) + i] != 0xA5) return false;
    return true;
  };

  // The capture frame: the baseline stage, the raw baseline of every row.
  road.step({});
  std::vector<uint8_t> p = packet();
  EXPECT_EQ(u32_at(p, 0), 0xA600u);
  EXPECT_EQ(u32_at(p, 4), static_cast<uint32_t>(size));
  ASSERT_EQ(u32_at(p, 8), static_cast<uint32_t>(KORA_VISUALIZATION_ID_BASELINE));
  // Samples start at byte 28: two 32-bit words (marker and packet size), then a 20-byte stage
  // header that begins with the stage id.
  const size_t base0 = 8 + 20;
  EXPECT_NEAR(s16_at(p, base0), 2000, 15);
  // The baseline has 17 rows, the 16 Tx lines and the background row. Its last sample is number 17
  // x 28 - 1 = 475, at byte 28 + 950 = 978.
  EXPECT_NEAR(s16_at(p, base0 + 2 * (17 * 28 - 1)), 2000, 15) << "the background row";
  EXPECT_TRUE(guards());

  // A finger: the delta after the baseline, peaking under the finger.
  for (int i = 0; i < 3; ++i) road.step({synth_finger(9.0, 6.0, kPeak)});
  p = packet();
  // The mask asks for both stages, but a frame after the capture leads with the delta instead of
  // the baseline.
  ASSERT_EQ(u32_at(p, 8), static_cast<uint32_t>(KORA_VISUALIZATION_ID_AFTER_BASELINE));
  const size_t d0 = 8 + 20;
  // Samples run row by row, 28 to a Tx line, so the finger at x 9, y 6 peaks in sample 6 x 28 + 9
  // = 177, at byte 28 + 354 = 382.
  EXPECT_NEAR(s16_at(p, d0 + 2 * (6 * 28 + 9)), kPeak, 30);
  // A sample far from the finger stays near 0, which shows that the baseline of about 2000 has
  // been subtracted.
  EXPECT_NEAR(s16_at(p, d0 + 2 * (12 * 28 + 20)), 0, 15);
  EXPECT_TRUE(guards());
}

}  // namespace

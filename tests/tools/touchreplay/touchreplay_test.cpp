// touchreplay: the recorded-frame file, the built-in scenarios through the
// algorithm, and the program's output and exit status.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "touchreplay.h"

namespace {

namespace fs = std::filesystem;

const std::string kReference = std::string(TOUCH_SOURCE_DIR) + "/config/reference.toml";

std::unique_ptr<kora_config_type> reference() {
  auto cfg = touchreplay::newConfig();
  std::string error;
  EXPECT_TRUE(touchreplay::loadConfig(kReference, *cfg, error)) << error;
  return cfg;
}

uint64_t le(const std::vector<uint8_t>& b, size_t at, int n) {
  uint64_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = (v << 8) | b[at + i];
  return v;
}

TEST(TouchreplayRecording, RoundTripsThroughBytesAndFiles) {
  auto cfg = reference();
  touchreplay::Recording rec;
  std::string error;
  ASSERT_TRUE(touchreplay::makeScenario("pinch", *cfg, rec, error)) << error;
  ASSERT_GT(rec.frameCount(), 10u);
  rec.timesUs.back() = 0x0123456789ABCDEFull;  // all eight bytes of a timestamp
  rec.samples[1] = -32768;
  rec.samples[2] = 32767;

  const std::vector<uint8_t> bytes = touchreplay::serializeRecording(rec);
  // Header: magic, version 1, Tx, Rx, background rows, rate; then frames.
  ASSERT_EQ(bytes.size(), 16 + rec.frameCount() * (8 + 2 * (16 + 1) * 28));
  EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 4), "KFRM");
  EXPECT_EQ(le(bytes, 4, 2), 1u);
  EXPECT_EQ(le(bytes, 6, 2), 16u);
  EXPECT_EQ(le(bytes, 8, 2), 28u);
  EXPECT_EQ(le(bytes, 10, 2), 1u);
  EXPECT_EQ(le(bytes, 12, 4), 120u);
  EXPECT_EQ(le(bytes, 16, 8), rec.timesUs[0]);
  EXPECT_EQ(static_cast<int16_t>(le(bytes, 24 + 2, 2)), -32768);

  touchreplay::Recording back;
  ASSERT_TRUE(touchreplay::parseRecording(bytes, back, error)) << error;
  EXPECT_EQ(back.numTx, rec.numTx);
  EXPECT_EQ(back.numRx, rec.numRx);
  EXPECT_EQ(back.numBackground, rec.numBackground);
  EXPECT_EQ(back.reportRateHz, rec.reportRateHz);
  EXPECT_EQ(back.timesUs, rec.timesUs);
  EXPECT_EQ(back.samples, rec.samples);

  const fs::path file = fs::temp_directory_path() / ("touchreplay_rt_" + std::to_string(::getpid()) + ".kfrm");
  ASSERT_TRUE(touchreplay::writeRecording(file.string(), rec, error)) << error;
  touchreplay::Recording fromFile;
  ASSERT_TRUE(touchreplay::readRecording(file.string(), fromFile, error)) << error;
  EXPECT_EQ(fromFile.samples, rec.samples);
  EXPECT_EQ(fromFile.timesUs, rec.timesUs);
  fs::remove(file);
}

TEST(TouchreplayRecording, RefusesBadHeadersAndTruncatedFrames) {
  auto cfg = reference();
  touchreplay::Recording rec;
  std::string error;
  ASSERT_TRUE(touchreplay::makeScenario("tap", *cfg, rec, error)) << error;
  const std::vector<uint8_t> good = touchreplay::serializeRecording(rec);
  const auto with = [&](size_t at, uint8_t v) {
    std::vector<uint8_t> b = good;
    b[at] = v;
    return b;
  };
  const struct {
    const char* name;
    std::vector<uint8_t> bytes;
    const char* message;
  } cases[] = {
      {"empty", {}, "KFRM"},
      {"header cut short", std::vector<uint8_t>(good.begin(), good.begin() + 15), "KFRM"},
      {"bad magic", with(3, 'X'), "KFRM"},
      {"version 2", with(4, 2), "version 2"},
      {"no Tx lines", [&] { auto b = with(6, 0); b[7] = 0; return b; }(), "geometry"},
      {"no Rx lines", [&] { auto b = with(8, 0); b[9] = 0; return b; }(), "geometry"},
      {"zero rate", [&] { auto b = with(12, 0); b[13] = b[14] = b[15] = 0; return b; }(), "report rate"},
      {"last frame cut by a byte", std::vector<uint8_t>(good.begin(), good.end() - 1), "ends inside a frame"},
      {"only a timestamp", std::vector<uint8_t>(good.begin(), good.begin() + 16 + 8), "ends inside a frame"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    touchreplay::Recording out;
    out.numTx = 99;
    error.clear();
    EXPECT_FALSE(touchreplay::parseRecording(c.bytes, out, error));
    EXPECT_NE(error.find(c.message), std::string::npos) << error;
    EXPECT_EQ(out.frameCount(), 0u);
    EXPECT_EQ(out.numTx, 0);
  }
  // A header with no frames is a valid, empty recording.
  touchreplay::Recording headerOnly;
  EXPECT_TRUE(touchreplay::parseRecording(std::span(good.data(), 16), headerOnly, error)) << error;
  EXPECT_EQ(headerOnly.frameCount(), 0u);
}

TEST(TouchreplayScenario, EveryScenarioRunsThroughTheAlgorithm) {
  auto cfg = reference();
  std::string error;
  for (std::string_view name : touchreplay::scenarioNames()) {
    SCOPED_TRACE(std::string(name));
    touchreplay::Recording rec;
    ASSERT_TRUE(touchreplay::makeScenario(name, *cfg, rec, error)) << error;
    std::vector<touchreplay::FrameReport> reports;
    ASSERT_TRUE(touchreplay::replay(*cfg, rec, reports, error)) << error;
    std::set<int32_t> ids;
    size_t most = 0;
    for (const auto& r : reports) {
      most = std::max(most, r.touches.size());
      for (const auto& t : r.touches) {
        ids.insert(t.id);
        EXPECT_GE(t.x, 0);
        EXPECT_LT(t.x, cfg->lcd.numRxPixel);
        EXPECT_GE(t.y, 0);
        EXPECT_LT(t.y, cfg->lcd.numTxPixel);
      }
    }
    if (name == "tap") {
      EXPECT_EQ(ids.size(), 1u);
      EXPECT_GE(reports.size(), 10u);
      // 13.8, 7.7 sensors: the centre, a little off.
      EXPECT_NEAR(reports.back().touches[0].x, 13.8 * 64 + 32, 16);
      EXPECT_NEAR(reports.back().touches[0].y, 7.7 * 64 + 32, 16);
    } else if (name == "drag") {
      EXPECT_EQ(ids.size(), 1u);
      ASSERT_GE(reports.size(), 50u);
      for (size_t i = 1; i < reports.size(); ++i) EXPECT_GE(reports[i].touches[0].x, reports[i - 1].touches[0].x);
      EXPECT_GT(reports.back().touches[0].x - reports.front().touches[0].x, 1200);
    } else if (name == "pinch") {
      EXPECT_EQ(ids.size(), 2u);
      EXPECT_EQ(most, 2u);
    } else {
      EXPECT_TRUE(reports.empty()) << "a palm is not a touch";
    }
  }
  touchreplay::Recording rec;
  EXPECT_FALSE(touchreplay::makeScenario("swipe", *cfg, rec, error));
  EXPECT_NE(error.find("unknown scenario"), std::string::npos);
}

TEST(TouchreplayScenario, ReplayRefusesARecordingOfAnotherPanel) {
  auto cfg = reference();
  touchreplay::Recording rec;
  std::string error;
  ASSERT_TRUE(touchreplay::makeScenario("tap", *cfg, rec, error)) << error;
  rec.numRx = 27;
  std::vector<touchreplay::FrameReport> reports;
  EXPECT_FALSE(touchreplay::replay(*cfg, rec, reports, error));
  EXPECT_NE(error.find("differs"), std::string::npos) << error;
}

struct ProgramRun {
  int status;
  std::vector<std::string> lines;
};

ProgramRun run(const std::string& args) {
  const std::string exe = std::string(TOUCH_BINARY_DIR) + "/tools/touchreplay/touchreplay";
  FILE* p = ::popen((exe + " " + args + " 2>&1").c_str(), "r");
  ProgramRun r{-1, {}};
  if (p == nullptr) return r;
  std::string cur;
  for (int c; (c = std::fgetc(p)) != EOF;) {
    if (c == '\n') {
      r.lines.push_back(cur);
      cur.clear();
    } else {
      cur.push_back(static_cast<char>(c));
    }
  }
  if (!cur.empty()) r.lines.push_back(cur);
  const int st = ::pclose(p);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

TEST(TouchreplayProgram, TextAndJsonLinesAndRecordedReplay) {
  const ProgramRun text = run("-c " + kReference + " --scenario tap");
  ASSERT_EQ(text.status, 0);
  ASSERT_GE(text.lines.size(), 10u);
  const std::regex textLine(
      R"(frame \d+(\.\d+)? t=\d+us(  id=\d+ x=-?\d+ y=-?\d+ major=\d+ minor=\d+ orientation=-?\d+ area=\d+)+)");
  for (const auto& l : text.lines) EXPECT_TRUE(std::regex_match(l, textLine)) << l;

  const ProgramRun json = run("-c " + kReference + " --scenario pinch --json");
  ASSERT_EQ(json.status, 0);
  const std::string point =
      R"(\{"id":\d+,"x":-?\d+,"y":-?\d+,"major":\d+,"minor":\d+,"orientation":-?\d+,"area":\d+\})";
  const std::regex jsonLine(R"(\{"frame":\d+,"output":\d+,"timeUs":\d+,"touches":\[)" + point + "(," + point +
                            R"()*\]\})");
  int twoTouches = 0;
  for (const auto& l : json.lines) {
    EXPECT_TRUE(std::regex_match(l, jsonLine)) << l;
    twoTouches += l.find("},{") != std::string::npos ? 1 : 0;
  }
  EXPECT_GT(twoTouches, 50);

  // A scenario written with --record and replayed with --frames gives the
  // same lines.
  const fs::path file = fs::temp_directory_path() / ("touchreplay_cli_" + std::to_string(::getpid()) + ".kfrm");
  const ProgramRun recorded = run("-c " + kReference + " --scenario drag --record " + file.string());
  ASSERT_EQ(recorded.status, 0);
  const ProgramRun replayed = run("-c " + kReference + " --frames " + file.string());
  ASSERT_EQ(replayed.status, 0);
  EXPECT_EQ(replayed.lines, recorded.lines);
  EXPECT_GT(replayed.lines.size(), 50u);

  // A truncated recording is refused with one line and a non-zero status.
  fs::resize_file(file, fs::file_size(file) - 3);
  const ProgramRun cut = run("-c " + kReference + " --frames " + file.string());
  EXPECT_NE(cut.status, 0);
  ASSERT_EQ(cut.lines.size(), 1u);
  EXPECT_NE(cut.lines[0].find("ends inside a frame"), std::string::npos) << cut.lines[0];
  fs::remove(file);
}

TEST(TouchreplayProgram, BadInputGivesOneLineAndNonZeroStatus) {
  const struct {
    const char* args;
    const char* message;
  } cases[] = {
      {"--scenario tap", "config"},                        // no configuration
      {"-c /nonexistent.toml --scenario tap", "nonexistent"},
      {"-c CFG", "--frames FILE or --scenario NAME"},
      {"-c CFG --scenario swipe", "unknown scenario"},
      {"-c CFG --frames /nonexistent.kfrm", "nonexistent"},
      {"-c CFG --scenario tap --frames x.kfrm", "excludes"},
  };
  for (const auto& c : cases) {
    std::string args = c.args;
    if (const size_t at = args.find("CFG"); at != std::string::npos) args.replace(at, 3, kReference);
    SCOPED_TRACE(args);
    const ProgramRun r = run(args);
    EXPECT_NE(r.status, 0);
    ASSERT_FALSE(r.lines.empty());
    std::string all;
    for (const auto& l : r.lines) all += l + "\n";
    EXPECT_NE(all.find(c.message), std::string::npos) << all;
  }
  EXPECT_EQ(run("--help").status, 0);
}

}  // namespace

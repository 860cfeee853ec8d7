// The streak stage's memory, frame by frame on a 28 x 16 image: the pieces a
// streak leaves beside a contact as it sweeps on go with it; what stays on
// one line, turns back in the middle of the panel or was never an even
// streak is not followed.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "kora_streaks.h"

namespace {

constexpr int kW = 28, kH = 16;
constexpr int32_t kFloorQ = 30 * 16;

struct Sample {
  int x, y, v;
};

struct Frame {
  std::vector<Sample> put;                // counts, over the contact if any
  bool contact = false;                   // a fingertip of 300 counts at (12.4, 5.6)
  std::vector<std::pair<int, int>> go;    // lowered to half or less
  std::vector<std::pair<int, int>> stay;  // left as they are
};

struct MemoryCase {
  const char* name;
  std::vector<Frame> frames;
};

void PrintTo(const MemoryCase& c, std::ostream* os) { *os << c.name; }

std::vector<int16_t> counts_of(const Frame& f) {
  std::vector<int16_t> c(kW * kH, 0);
  if (f.contact) {
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) {
        const double d2 = (x - 12.4) * (x - 12.4) + (y - 5.6) * (y - 5.6);
        c[x + y * kW] = static_cast<int16_t>(std::lround(300 * std::exp(-d2 / (2 * 0.81))));
      }
  }
  for (const Sample& s : f.put) c[s.x + s.y * kW] = static_cast<int16_t>(c[s.x + s.y * kW] + s.v);
  return c;
}

class StreakMemory : public ::testing::TestWithParam<MemoryCase> {};

TEST_P(StreakMemory, FollowsWhatSweepsOnAndNothingElse) {
  kora_streak_memory memory;
  kora_streak_memory_reset(&memory);
  std::vector<int32_t> keep(kW * kH);
  const auto& frames = GetParam().frames;
  for (size_t n = 0; n < frames.size(); ++n) {
    const std::vector<int16_t> counts = counts_of(frames[n]);
    std::vector<int32_t> image(kW * kH);
    for (int i = 0; i < kW * kH; ++i) image[i] = 16 * counts[i];
    kora_clear_streaks(image.data(), counts.data(), kW, kH, kFloorQ, 0, keep.data(), &memory);
    for (const auto& [x, y] : frames[n].go)
      EXPECT_LE(2 * image[x + y * kW], 16 * counts[x + y * kW]) << "frame " << n << ": " << x << ", " << y << " stays";
    for (const auto& [x, y] : frames[n].stay)
      EXPECT_EQ(image[x + y * kW], 16 * counts[x + y * kW]) << "frame " << n << ": " << x << ", " << y << " goes";
  }
}

// A streak of five along row 2, then its rows on: row 3 is cut by the
// contact's 5 mm to one sample beside it.
Frame streak_on_row(int y) {
  return {{{10, y, 300}, {11, y, 300}, {12, y, 300}, {13, y, 300}, {14, y, 300}}, true, {{10, y}, {14, y}}, {}};
}
Frame piece_on_row(int y, bool goes) {
  Frame f{{{10, y, 300}}, true, {}, {{12, 5}}};
  (goes ? f.go : f.stay).push_back({10, y});
  return f;
}

const MemoryCase kCases[] = {
    {"APieceOnTheNextLineGoes", {streak_on_row(2), piece_on_row(3, true)}},
    {"APieceTwoLinesOnAfterAFrameWithoutOneGoes", {streak_on_row(2), Frame{{}, true, {}, {}}, piece_on_row(4, true)}},
    {"ALoneSampleWithNoStreakBeforeStays", {Frame{{}, true, {}, {}}, piece_on_row(3, false)}},
    {"APieceStaysOnOneLineThreeFramesAtMost",
     {streak_on_row(2), piece_on_row(2, true), piece_on_row(2, true), piece_on_row(2, false)}},
    {"AStreakTurnsBackOnlyAtAnOuterLine", {streak_on_row(2), piece_on_row(3, true), piece_on_row(2, false)}},
    {"AtAnOuterLineItTurnsBack", {streak_on_row(1), piece_on_row(0, true), piece_on_row(1, true)}},
    {"AnOldStreakIsForgotten",
     {streak_on_row(2), Frame{{}, true, {}, {}}, Frame{{}, true, {}, {}}, Frame{{}, true, {}, {}},
      piece_on_row(3, false)}},
    // A contact in a negative patch: its column passes for a streak of three
    // and is lowered; its row, judged after that, would pass for an even one.
    // The next frame its column is a narrow tip again, and its flanks along
    // the row stay.
    {"AContactThatPassedForAStreakIsNotFollowed",
     {Frame{{{9, 6, -16},
             {10, 6, 58},
             {11, 6, -17},
             {9, 7, 74},
             {10, 7, 190},
             {11, 7, 35},
             {9, 8, -20},
             {10, 8, 50},
             {11, 8, -7}},
            false,
            {{10, 6}},
            {}},
      Frame{{{9, 6, -16},
             {10, 6, 40},
             {11, 6, -17},
             {9, 7, 74},
             {10, 7, 190},
             {11, 7, 35},
             {9, 8, -20},
             {10, 8, 45},
             {11, 8, -7}},
            false,
            {},
            {{9, 7}, {10, 7}, {11, 7}, {10, 6}, {10, 8}}}}},
};

INSTANTIATE_TEST_SUITE_P(Table, StreakMemory, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

// The stroke use case on its own: controller strokes of a drawn C are named on
// their frame, and a collector double tap bypasses the classifier.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "aueStroke.h"
#include "models.h"
#include "strokes.h"

namespace {

class StrokeUseCase : public ::testing::Test {
 protected:
  void SetUp() override {
    cfg.sStrokeParams.sPreProcParams = {0, 15, 3000, 50, 30, 300, 10, 0.2f, 0.3f, 0.3f};
    cfg.sStrokeParams.sDoubleTapParams = {300, 2000.0f, 62.5f, 62.5f};
    cfg.sStrokeParams.sClassifierParams = strokes::referenceClassifierParams();
    ASSERT_EQ(strokeInit(&cfg, &h), 0);
    buffer = std::make_unique<TrainedModelType>();
    // A zero in vDefinedSymbols marks a free slot, so the zeroed buffer defines no user symbols.
    std::memset(buffer.get(), 0, sizeof(TrainedModelType));
    AueModelInfo m{sizeof(TrainedModelType), 1, buffer.get()};
    ASSERT_EQ(strokeSetModelBuffer(h, &m), 0);
  }
  // Runs before the members are destroyed, so the handle is released while the buffer bound to it
  // still exists.
  void TearDown() override { strokeDeInit(h); }

  AueConfigParams cfg{};
  AueUcHandle h = nullptr;
  std::unique_ptr<TrainedModelType> buffer;
};

TEST_F(StrokeUseCase, ControllerStrokesOfACAreSymbol270) {
  const strokes::TemplateParams tp = strokes::calibrateTemplates(g_ModelsSeed);
  strokes::Rng rng(11);
  const strokes::Stroke c = strokes::synthStroke(strokes::modelByName("C"), tp.shape[strokes::modelByName("C")], rng);
  StrokesTouchTrajectory trj{};
  trj.nNumStrokes = 1;
  trj.aStrokeLen[0] = static_cast<int32_t>(c.size());
  // Checked before the loop below copies the points, so that an overlong stroke stops the case and
  // is not written into the trajectory.
  ASSERT_LE(c.size(), 360u);
  for (size_t i = 0; i < c.size(); ++i) trj.aTouchPt[i] = {c[i].x, c[i].y};
  AueTouchInfo ti{};
  AueNoiseInfo ni{};
  // With the first field false the finished trajectory is the input, and the touch info stays
  // empty.
  StrokeTouchInput in{false, &ti, &ni, &trj};
  StrokeEvent* ev = nullptr;
  ASSERT_EQ(strokeProc(h, &in, &ev), 0);
  ASSERT_NE(ev, nullptr);
  EXPECT_EQ(ev->nSymbolId, STROKE_SYMBOL_ID_C);
  EXPECT_EQ(std::memcmp(&ev->sTouchTrj, &trj, sizeof trj), 0);
}

TEST_F(StrokeUseCase, CollectorDoubleTapIsPassedOnWithoutTheClassifier) {
  AueNoiseInfo ni{};
  StrokeEvent* ev = nullptr;
  // (0, 0) stands for a lift. The taps are 4 px and 2 px apart on the two axes, well within the 32
  // px of a double tap.
  const AueTouchPoint pts[] = {{400, 900}, {0, 0}, {404, 902}, {0, 0}};
  int last = -1;
  for (const AueTouchPoint& p : pts) {
    // The touch count follows from x alone, so a tap added to the list needs a nonzero x.
    AueTouchInfo ti{true, p.x != 0 ? 1 : 0, {p, {0, 0}}};
    StrokeTouchInput in{true, &ti, &ni, nullptr};
    last = strokeProc(h, &in, &ev);
  }
  // This is the code of the second lift, the frame that completes the double tap; the codes of the
  // earlier frames are overwritten.
  EXPECT_EQ(last, 0);
  ASSERT_NE(ev, nullptr);
  EXPECT_EQ(ev->nSymbolId, STROKE_SYMBOL_ID_DOUBLE_TAP);
  EXPECT_EQ(ev->sTouchTrj.nNumStrokes, 2);
}

}  // namespace

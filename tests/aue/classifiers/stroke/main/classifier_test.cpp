// The stroke classifier's slot and block lists, its mapping and its refusals.
#include <algorithm>
#include <array>
#include <cmath>
#include <functional>

#include "classifier_fixture.h"
#include "failing_alloc.h"
#include "log_capture.h"
#include "VAMWrapper.h"
#include "vammem.h"

namespace {

using SlotTable = ClassifierTest;

// Checks how the stroke classifier manages its five user slots, symbol ids 513 to 517, and which
// input it refuses. The fixture gives each test a classifier bound to a zeroed model buffer;
// trainShape trains into the next free slot and returns its id, and classify returns the symbol
// recognised. Free slots form a queue: training takes the head, while a deleted or failed slot
// goes to the tail, so the next id shows what happened before. Further tests cover start-up
// failures, parameter limits and training data spoiled in one place at a time. The last one uses
// the recogniser directly to find drawings only a second built-in model takes.
TEST_F(SlotTable, FiveTrainingsYield513To517AndASixthIsRefusedWithTheMaximum) {
  for (int k = 0; k < 5; ++k) EXPECT_EQ(trainShape(k), 513 + k) << "shape " << k;
  LogCapture log;
  int id = 0;
  EXPECT_EQ(train(trainingData(samples(0, 50, 3)), &id), AUE_ENOSWRES);
  EXPECT_TRUE(log.contains("Aue_Stroke_Classifier_Add_Sym - Reach max number(5) of user defined symbol supported!"));

  // With all five trained, the deleted 514 is the only free slot.
  EXPECT_EQ(Aue_Stroke_Classifier_Delete_Sym(sc, 514), AUE_SUCCESS);
  EXPECT_EQ(trainShape(1), 514);
}

TEST_F(SlotTable, ADeletedSlotGoesToTheTailOfTheFreeSlots) {
  ASSERT_EQ(trainShape(0), 513);
  ASSERT_EQ(trainShape(1), 514);
  LogCapture log;
  EXPECT_EQ(Aue_Stroke_Classifier_Delete_Sym(sc, 514), AUE_SUCCESS);
  EXPECT_TRUE(log.contains("Aue_Stroke_Classifier_Delete_Sym - Symbol 514 successfully deleted!"));
  // After two trainings the queue is 515, 516, 517, and deleting 514 puts it behind 517. The next
  // training therefore gets 515, not the id just freed.
  EXPECT_EQ(trainShape(1), 515);
}

TEST_F(SlotTable, ABufferHoldingSlots0And2StartsAt514) {
  auto held = std::make_unique<TrainedModelType>();
  std::memset(held.get(), 0, sizeof(TrainedModelType));
  // A non-zero entry marks a slot as taken, and slot u stands for id 513 + u. Slots 0 and 2 hold
  // 513 and 515, which leaves 514, 516 and 517 in that order.
  held->vDefinedSymbols[0] = 1;
  held->vDefinedSymbols[2] = 1;
  ASSERT_EQ(bind(held.get()), AUE_SUCCESS);
  EXPECT_EQ(trainShape(0), 514);
  EXPECT_EQ(trainShape(1), 516);
}

TEST_F(SlotTable, RebindingToAnEmptyBufferFreesEverySlot) {
  auto full = std::make_unique<TrainedModelType>();
  std::memset(full.get(), 0, sizeof(TrainedModelType));
  for (int u = 0; u < 5; ++u) full->vDefinedSymbols[u] = 1;
  ASSERT_EQ(bind(full.get()), AUE_SUCCESS);
  int id = 0;
  // Binding reads the slot marks from the buffer: five set marks leave no free slot, although this
  // classifier has trained nothing.
  EXPECT_EQ(train(trainingData(samples(0, 1, 3)), &id), AUE_ENOSWRES);
  // The fixture's buffer is still all zero, so binding it again has to rebuild the queue from 513
  // and forget the full one.
  ASSERT_EQ(bind(buffer.get()), AUE_SUCCESS);
  EXPECT_EQ(trainShape(0), 513);
}

TEST_F(SlotTable, DisablingABuiltInSymbolHidesItUntilEnabled) {
  static const strokes::TemplateParams tp = strokes::calibrateTemplates(g_ModelsSeed);
  strokes::Drawing c;
  // Not every generated C needs to be recognised as one, so the loop keeps the first seed whose
  // drawing is. Without it the disabled state could not be told from a plain miss.
  for (uint64_t seed = 1; seed < 200 && c.empty(); ++seed) {
    strokes::Rng rng(seed);
    strokes::Drawing d{strokes::synthStroke(0, tp.shape[0], rng)};
    if (classify(d) == STROKE_SYMBOL_ID_C) c = d;
  }
  ASSERT_FALSE(c.empty()) << "no C comes out as 270";
  LogCapture log;
  EXPECT_EQ(Aue_Stroke_Classifier_Disable_Sym(sc, STROKE_SYMBOL_ID_C), AUE_SUCCESS);
  EXPECT_EQ(classify(c), STROKE_SYMBOL_ID_INVALID);
  // Disabling twice is a success and leaves only a log line; enabling twice below behaves the same
  // way.
  EXPECT_EQ(Aue_Stroke_Classifier_Disable_Sym(sc, STROKE_SYMBOL_ID_C), AUE_SUCCESS);
  EXPECT_EQ(log.count("Aue_Stroke_Classifier_Disable_Sym - Symbol 270 already disabled", 3), 1);
  EXPECT_EQ(Aue_Stroke_Classifier_Enable_Sym(sc, STROKE_SYMBOL_ID_C), AUE_SUCCESS);
  EXPECT_TRUE(log.contains("Aue_Stroke_Classifier_Enable_Sym - Symbol 270 enabled"));
  EXPECT_EQ(classify(c), STROKE_SYMBOL_ID_C);
  EXPECT_EQ(Aue_Stroke_Classifier_Enable_Sym(sc, STROKE_SYMBOL_ID_C), AUE_SUCCESS);
  EXPECT_TRUE(log.contains("Aue_Stroke_Classifier_Enable_Sym - Symbol 270 already enabled"));
}

TEST_F(SlotTable, SymbolsWithoutASlotCanBeNeitherDeletedNorDisabled) {
  LogCapture log;
  EXPECT_EQ(Aue_Stroke_Classifier_Delete_Sym(sc, 520), AUE_EBADPARAM);
  EXPECT_TRUE(log.contains("Aue_Stroke_Classifier_Delete_Sym - Symbol 520 can not be deleted!"));
  EXPECT_EQ(Aue_Stroke_Classifier_Disable_Sym(sc, 520), AUE_EBADPARAM);
  EXPECT_TRUE(log.contains("Aue_Stroke_Classifier_Disable_Sym - Symbol 520 is not defined yet!"));
  // 513 is a user id but its slot is empty, whereas 520 lies beyond the last slot. Both give the
  // same error code, so only the log message tells them apart.
  EXPECT_EQ(Aue_Stroke_Classifier_Delete_Sym(sc, 513), AUE_EBADPARAM);
  EXPECT_TRUE(log.contains("Aue_Stroke_Classifier_Delete_Sym - Symbol 513 is not defined yet!"));
}

TEST_F(SlotTable, ALongTrajectoryIsCutAt400Values) {
  strokes::Stroke s;
  // 250 points are 500 values, 100 more than the buffer takes.
  for (int i = 0; i < 250; ++i) s.push_back({100 + 2 * i, 300 + i});
  int id = 0;
  StrokesTouchTrajectory t;
  std::string err;
  ASSERT_TRUE(strokes::toTrajectory({s}, t, err));
  EXPECT_EQ(Aue_Stroke_Classifier_Proc(sc, &t, &id), AUE_SUCCESS);
  EXPECT_EQ(id, STROKE_SYMBOL_ID_INVALID);  // a line
  // Of the 200 pairs that fit, 198 are compared. The last two places hold the marker pairs: -2
  // closes the stroke at 396 and -1 the list at 398.
  for (int i = 0; i < 198; ++i) {
    ASSERT_EQ(sc->aGestureTrj[2 * i], 100 + 2 * i);
    ASSERT_EQ(sc->aGestureTrj[2 * i + 1], 300 + i);
  }
  // The evaluation closes the full buffer.
  EXPECT_EQ(sc->aGestureTrj[396], -2);
  EXPECT_EQ(sc->aGestureTrj[398], -1);
}

TEST_F(SlotTable, ATrajectoryOutsideItsRecordIsRefused) {
  StrokesTouchTrajectory t;
  std::memset(&t, 0, sizeof(t));
  int id = 0;
  t.nNumStrokes = 16;
  EXPECT_EQ(Aue_Stroke_Classifier_Proc(sc, &t, &id), AUE_EBADPARAM);
  // id started at 0, so this shows that a refusal also writes the output.
  EXPECT_EQ(id, STROKE_SYMBOL_ID_INVALID);
  t.nNumStrokes = 2;
  // Each length fits by itself, but together they make 361 points, one more than the record holds.
  t.aStrokeLen[0] = 300;
  t.aStrokeLen[1] = 61;
  EXPECT_EQ(Aue_Stroke_Classifier_Proc(sc, &t, &id), AUE_EBADPARAM);
  // The sum is now 299 and within the limit, so a negative length has to be caught stroke by
  // stroke.
  t.aStrokeLen[1] = -1;
  EXPECT_EQ(Aue_Stroke_Classifier_Proc(sc, &t, &id), AUE_EBADPARAM);
}

TEST(StrokeClassifierMapping, EveryGestureIndexHasItsSymbol) {
  const std::array<int, 21> want = {65535, 65535, 270, 271, 268,   268, 273, 274, 272, 258, 269,
                                    264,   265,   266, 267, 65535, 513, 514, 515, 516, 517};
  // The table starts at index -1, hence the + 1. Indices 3 and 4 share symbol 268, 15 to 19 are
  // the user slots 513 to 517, and -1, 0 and 14 have no symbol.
  for (int index = -1; index <= 19; ++index) EXPECT_EQ(mapToSymbolId(index), want[index + 1]) << "index " << index;
  EXPECT_EQ(mapToSymbolId(-7), 65535);
}

TEST(StrokeClassifierLife, AFailingAllocationAtInitReportsNoMemoryAndLeaksNothing) {
  StrokeClassifierParams params = strokes::referenceClassifierParams();
  HeapSnapshot before;
  // Each round fails a later allocation until Init gets through without reaching the k-th one.
  for (int k = 1;; ++k) {
    StrokeClassifierHandle sc = nullptr;
    int r;
    bool fired;
    {
      // Only Init runs with the failure armed; the checks below allocate for themselves.
      FailNthAlloc fail(k);
      r = Aue_Stroke_Classifier_Init(&sc, &params);
      fired = fail.fired();
    }
    if (!fired) {
      ASSERT_EQ(r, AUE_SUCCESS);
      Aue_Stroke_Classifier_DeInit(&sc);
      break;
    }
    EXPECT_EQ(r, AUE_ENOSWRES) << "allocation " << k;
    EXPECT_EQ(sc, nullptr);
    // The working memory pointer must be cleared as well as the handle, because the next round
    // starts Init again and relies on a fresh state.
    EXPECT_EQ(vammem_get(), nullptr);
  }
  EXPECT_EQ(before.leaked_blocks(), 0);
}

TEST(StrokeClassifierLife, TrainingWithoutAModelBufferIsAStateError) {
  StrokeClassifierParams params = strokes::referenceClassifierParams();
  StrokeClassifierHandle sc = nullptr;
  ASSERT_EQ(Aue_Stroke_Classifier_Init(&sc, &params), AUE_SUCCESS);
  StrokeModel none{sizeof(TrainedModelType), 1, nullptr};
  // A null buffer is refused, so the classifier stays unbound. The training below then fails for
  // its state and not for its data, which is valid.
  EXPECT_EQ(Aue_Stroke_Classifier_Set_Model_Buffer(sc, &none), AUE_EBADPARAM);
  StrokeTrngData d = ClassifierTest::trainingData(ClassifierTest::samples(0, 1, 3));
  int id = 0;
  EXPECT_EQ(Aue_Stroke_Classifier_Add_Sym(sc, &d, &id), AUE_EINVALSTATE);
  EXPECT_EQ(id, STROKE_SYMBOL_ID_INVALID);
  StrokeModel size{};
  // The size can be asked for before a buffer is bound, which lets a caller allocate the buffer by
  // it.
  EXPECT_EQ(Aue_Stroke_Classifier_Get_Model_Size(sc, &size), AUE_SUCCESS);
  EXPECT_EQ(size.nModelSize, 7520u);
  EXPECT_EQ(size.nModelCnt, 1u);
  Aue_Stroke_Classifier_DeInit(&sc);
}

TEST(StrokeClassifierLife, TooManyGesturesLeaveTheThresholdsAsTheyWere) {
  StrokeClassifierParams params = strokes::referenceClassifierParams();
  StrokeClassifierHandle sc = nullptr;
  ASSERT_EQ(Aue_Stroke_Classifier_Init(&sc, &params), AUE_SUCCESS);
  StrokeClassifierParams bad = params;
  bad.nMaxGestures = 6;
  // The count is one above the limit of 5. The changed threshold next to it would show up in the
  // classifier if values were copied before the count is checked.
  bad.sTestFixParams.vPathThresh[0] = 11;
  EXPECT_EQ(Aue_Stroke_Classifier_Set_Params(sc, &bad), AUE_EBADPARAM);
  EXPECT_EQ(sc->sTestFixParams.vPathThresh[0], params.sTestFixParams.vPathThresh[0]);
  Aue_Stroke_Classifier_DeInit(&sc);
}

TEST(StrokeClassifierLife, TooManyGesturesAreRefusedAtInitAndLeakNothing) {
  // Accepted, the record would leave every threshold at zero: nothing would
  // ever be recognised.
  StrokeClassifierParams params = strokes::referenceClassifierParams();
  for (int32_t n : {6, 10}) {
    params.nMaxGestures = n;
    StrokeClassifierHandle sc = nullptr;
    EXPECT_EQ(Aue_Stroke_Classifier_Init(&sc, &params), AUE_EBADPARAM) << n;
    EXPECT_EQ(sc, nullptr);
    EXPECT_EQ(vammem_get(), nullptr) << "the working memory is freed again";
  }
  // The same record with the count at its limit starts normally, so the refusals above were due to
  // the count alone.
  params.nMaxGestures = 5;
  StrokeClassifierHandle sc = nullptr;
  ASSERT_EQ(Aue_Stroke_Classifier_Init(&sc, &params), AUE_SUCCESS);
  EXPECT_EQ(sc->sTestFixParams.vPathThresh[0], params.sTestFixParams.vPathThresh[0]);
  Aue_Stroke_Classifier_DeInit(&sc);
}

TEST_F(ClassifierTest, ASecondClassifierThatCannotStartLeavesTheFirstOnesModelBuffer) {
  StrokeClassifierParams p2 = params;
  StrokeClassifierHandle second = nullptr;
  // Init is refused while another classifier is alive. Its failure path must not release or unbind
  // what the first one is using.
  EXPECT_EQ(Aue_Stroke_Classifier_Init(&second, &p2), AUE_ENOSWRES);
  EXPECT_EQ(second, nullptr);
  EXPECT_EQ(trainShape(0), STROKE_SYMBOL_ID_USER_DEFINED_1) << "the first classifier still trains into its buffer";
  // The mark in the fixture's buffer shows that the model went there and not merely that an id was
  // returned.
  EXPECT_NE(buffer->vDefinedSymbols[0], 0);
}

// ---- hostile training input: refused with 2 before a slot is taken ----

struct Hostile {
  // Becomes part of the test name, so it may hold only letters and digits, without spaces.
  const char* name;
  // Changes a valid training record in place, so that the refusal can be traced to this change.
  std::function<void(StrokeTrngData&)> spoil;
};

class HostileTraining : public ClassifierTest, public ::testing::WithParamInterface<Hostile> {};

// One stroke of n points per sample, in range.
void longSamples(StrokeTrngData& d, int samples, int points) {
  // Clears the whole record, so unused samples, strokes and points are zero.
  std::memset(&d, 0, sizeof(d));
  d.nNumSymbols = samples;
  for (int s = 0; s < samples; ++s) {
    d.sTouchTrj[s].nNumStrokes = 1;
    d.sTouchTrj[s].aStrokeLen[0] = points;
    // x rises by one per point and y moves in a sawtooth between 200 and 248. The coordinates stay
    // valid, and only the number of points can lead to a refusal.
    for (int i = 0; i < points; ++i) d.sTouchTrj[s].aTouchPt[i] = {100 + i, 200 + (i % 17) * 3};
  }
}

// After the refusal the next training must still get 513. Had a slot been taken and given back, it
// would be at the tail of the queue and 514 would come next.
TEST_P(HostileTraining, IsRefusedAndChangesNothing) {
  StrokeTrngData d = trainingData(samples(0, 1, 3));
  GetParam().spoil(d);
  // A full copy of the record, so the comparison below covers all bytes and not just the slot
  // marks.
  const TrainedModelType before = *buffer;
  int id = 0;
  EXPECT_EQ(train(d, &id), AUE_EBADPARAM);
  EXPECT_EQ(id, STROKE_SYMBOL_ID_INVALID);
  EXPECT_EQ(std::memcmp(&before, buffer.get(), sizeof(before)), 0);
  // No slot was taken.
  EXPECT_EQ(trainShape(0), 513);
}

// In the recogniser's value lists -2 separates strokes and -1 ends the list, so a coordinate with
// such a value could be read as a marker. 32768 is one more than a signed 16-bit value can hold.
const Hostile kHostile[] = {
    {"NoSample", [](StrokeTrngData& d) { d.nNumSymbols = 0; }},
    {"FourSamples", [](StrokeTrngData& d) { d.nNumSymbols = 4; }},
    {"NegativeSamples", [](StrokeTrngData& d) { d.nNumSymbols = -1; }},
    {"NegativeStrokeCount", [](StrokeTrngData& d) { d.sTouchTrj[1].nNumStrokes = -1; }},
    {"SixteenStrokes", [](StrokeTrngData& d) { d.sTouchTrj[2].nNumStrokes = 16; }},
    {"NegativeStrokeLength",
     [](StrokeTrngData& d) {
       d.sTouchTrj[0].nNumStrokes = 2;
       // The valid length moves to stroke 1 before stroke 0 is overwritten. The sum is then just
       // three less than before, so a check of the sum alone would let the record pass.
       d.sTouchTrj[0].aStrokeLen[1] = d.sTouchTrj[0].aStrokeLen[0];
       d.sTouchTrj[0].aStrokeLen[0] = -3;
     }},
    {"MoreThan360Points",
     [](StrokeTrngData& d) {
       d.sTouchTrj[0].nNumStrokes = 2;
       d.sTouchTrj[0].aStrokeLen[0] = 300;
       d.sTouchTrj[0].aStrokeLen[1] = 61;
     }},
    {"NegativeCoordinate", [](StrokeTrngData& d) { d.sTouchTrj[1].aTouchPt[3].x = -1; }},
    {"MarkerCoordinate", [](StrokeTrngData& d) { d.sTouchTrj[0].aTouchPt[0].y = -2; }},
    {"CoordinateAbove32767", [](StrokeTrngData& d) { d.sTouchTrj[2].aTouchPt[5].y = 32768; }},
    // 3 x (332 points + 1 separator + 1 end) pairs = 2004 integers.
    {"ListOf2004Integers", [](StrokeTrngData& d) { longSamples(d, 3, 332); }},
    // 3 x (358 + 2) pairs = 2160 integers, the whole 1080-pair buffer.
    {"ListOf2160Integers", [](StrokeTrngData& d) { longSamples(d, 3, 358); }},
};

// Runs are listed as Refusals/HostileTraining.IsRefusedAndChangesNothing/NoSample and so on, so a
// single case can be selected by its name.
INSTANTIATE_TEST_SUITE_P(Refusals, HostileTraining, ::testing::ValuesIn(kHostile),
                         [](const ::testing::TestParamInfo<Hostile>& i) { return std::string(i.param.name); });

TEST_F(ClassifierTest, ThreeLongSingleStrokeSamplesTrainWithinTheBuffers) {
  // 3 x 300 points: six pieces of single-stroke training, a list of 1812.
  StrokeTrngData d;
  longSamples(d, 3, 300);
  for (int s = 0; s < 3; ++s) {
    // Replaces the sawtooth by a smooth wave of the same length, with x from 100 to 698 and y
    // within 250 to 550.
    for (int i = 0; i < 300; ++i)
      d.sTouchTrj[s].aTouchPt[i] = {100 + i * 2, 400 + static_cast<int>(150.0 * std::sin(i / 20.0))};
  }
  int id = 0;
  const int r = train(d, &id);
  // Whether this wave is good enough to train is left open. The test is about long input getting
  // through the training's buffers, so both outcomes are accepted.
  EXPECT_TRUE(r == AUE_SUCCESS || r == AUE_EBADPARAM);
  if (r == AUE_SUCCESS) {
    EXPECT_EQ(id, 513);
    EXPECT_EQ(buffer->vTrainedVAMModel[0].nNumStrokes, 1);
  }
}

TEST_F(ClassifierTest, AListOfExactly2000IntegersIsTaken) {
  // 3 samples: 332 + 332 + 330 points, each + separator + end: 2000 integers.
  StrokeTrngData d;
  longSamples(d, 3, 332);
  // Two points fewer take 4 values off the 2004 that are refused, which lands exactly on the
  // limit.
  d.sTouchTrj[2].aStrokeLen[0] = 330;
  int id = 0;
  const int r = train(d, &id);
  EXPECT_NE(r, AUE_EBADPARAM) << "a line may fail to train, but not be refused";
}

TEST_F(ClassifierTest, AFailedTrainingLeavesAll7520BytesAsTheyWere) {
  ASSERT_EQ(trainShape(1), 513);
  // The free slots hold stale bytes a host may have left.
  auto* bytes = reinterpret_cast<uint8_t*>(buffer.get());
  // Fills the record with a pattern that varies with the position, so cleared or moved bytes would
  // show. The fill starts behind the first HMM model and skips the first 284 bytes of the VAM
  // models, which keeps the trained symbol 513 intact.
  for (size_t i = offsetof(TrainedModelType, vTrainedHMMModel) + sizeof(HMMParamSetFLOAT); i < sizeof(TrainedModelType);
       ++i) {
    if (i >= offsetof(TrainedModelType, vTrainedVAMModel) && i < offsetof(TrainedModelType, vTrainedVAMModel) + 284) {
      continue;
    }
    bytes[i] = static_cast<uint8_t>(0x5A ^ i);
  }
  const TrainedModelType before = *buffer;
  StrokeTrngData d;
  // Four points per sample pass the checks on counts and coordinates, so the failure comes later,
  // after slot 514 has been taken.
  longSamples(d, 3, 4);  // every sample 4 points: nothing to train on
  int id = 0;
  EXPECT_EQ(train(d, &id), AUE_EBADPARAM);
  EXPECT_EQ(id, STROKE_SYMBOL_ID_INVALID);
  // The stale bytes of the free slots count too: whatever training wrote into its slot must be put
  // back as it was, not set to zero.
  EXPECT_EQ(std::memcmp(&before, buffer.get(), sizeof(before)), 0);
  // The slot went back to the tail of the free slots.
  EXPECT_EQ(trainShape(0), 515);
}

}  // namespace

namespace {

// The ranked built-in candidates of a drawing with the classifier's
// thresholds (model indices; -1 for an empty place).
std::array<int32_t, VAM_NUM_RANKED> candidates(const StrokeClassifierParams& p, const strokes::Drawing& d) {
  std::vector<int16_t> in = strokes::toRecognizerInput(d);
  // The length is taken before the padding below; afterwards size() would return the full buffer
  // size.
  const int32_t n = static_cast<int32_t>(in.size());
  in.resize(VAM_MAX_INPUT_VALUES, 0);
  FixSetPublicCriteriaParams_Internal fix{};
  // Copies the built-in models' thresholds from the parameters, so the ranking uses the same
  // limits as the classifier under test.
  for (int k = 0; k < VAM_NUM_BUILTIN_MODELS; ++k) {
    fix.vDistMax[k] = p.sTestFixParams.vDistMax[k];
    fix.vPathThresh[k] = p.sTestFixParams.vPathThresh[k];
    fix.vFlexibilityVar[k] = p.sTestFixParams.vFlexibilityVar[k];
  }
  // The user models' thresholds stay zero, since only built-in candidates matter here. Both sets
  // are written into the same mcc before the evaluation.
  CustomSetPublicCriteriaParams_Internal custom{};
  MCCCriteriaSet mcc{};
  SetFixSetPublicCriteriaParams(fix, mcc);
  SetCustomSetPublicCriteriaParams(custom, mcc);
  ARCCriteriaSet arc;
  VAMDetectionARCCriteria(arc);
  uint8_t flags[14];
  std::memset(flags, 1, sizeof(flags));
  std::array<int32_t, VAM_NUM_RANKED> matches{};
  std::array<float, VAM_NUM_RANKED> scores{};
  (void)VAMEvaluateWithCriteria(in.data(), n, arc, mcc, flags, matches.data(), scores.data());
  return matches;
}

// A V, circle or W that only the symbol's second model takes (a short W,
// say) is still the built-in symbol: the training refuses it as a user
// symbol, and no slot is taken.
TEST_F(ClassifierTest, ASymbolTakenOnlyByItsSecondBuiltInModelIsNotTrainedAsAUserSymbol) {
  struct Case {
    int model;
    int symbol;
  };
  // A symbol's second model comes three places after its first: 10 and 7 belong to 258, 11 and 8
  // to 269.
  for (const Case c : {Case{10, 258}, Case{11, 269}}) {
    std::vector<strokes::Drawing> s;
    for (uint64_t seed = 1; seed < 2000 && s.size() < 3; ++seed) {
      static const strokes::TemplateParams tp = strokes::calibrateTemplates(g_ModelsSeed);
      strokes::Rng rng(seed);
      // Models and templates are numbered differently, so the model has to be translated before a
      // stroke is drawn from its template.
      const int t = strokes::trainingTemplateOf(c.model);
      const strokes::Drawing d{strokes::synthStroke(t, tp.shape[t], rng)};
      const std::array<int32_t, VAM_NUM_RANKED> m = candidates(params, d);
      // A drawing qualifies if the second model ranks first, the first model is nowhere among the
      // candidates and the classifier still reports the symbol. A check that looked only for the
      // first model would let it be trained.
      if (m[0] == c.model && std::find(m.begin(), m.end(), c.model - 3) == m.end() && classify(d) == c.symbol) {
        s.push_back(d);
      }
    }
    // With fewer than three drawings the training could fail for lack of samples and prove nothing
    // about the built-in check.
    ASSERT_EQ(s.size(), 3u) << "model " << c.model;
    int id = 0;
    EXPECT_NE(train(trainingData(s), &id), AUE_SUCCESS) << "model " << c.model;
    EXPECT_EQ(id, STROKE_SYMBOL_ID_INVALID);
    // The buffer is shared by both cases, so a mark left by the first would also show up in the
    // second.
    for (int u = 0; u < STROKE_CLASSIFIER_USER_SLOTS; ++u) EXPECT_EQ(buffer->vDefinedSymbols[u], 0) << u;
  }
}

}  // namespace

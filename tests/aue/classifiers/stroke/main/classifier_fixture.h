// Shared set-up of the stroke classifier tests: a classifier with the
// reference thresholds bound to a zeroed model buffer, and training samples
// of shapes no built-in symbol takes.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "aueStrokeClassifier.h"
#include "models.h"
#include "strokes.h"

class ClassifierTest : public ::testing::Test {
 public:
  void SetUp() override {
    std::srand(7);
    params = strokes::referenceClassifierParams();
    buffer = std::make_unique<TrainedModelType>();
    std::memset(buffer.get(), 0, sizeof(TrainedModelType));
    ASSERT_EQ(Aue_Stroke_Classifier_Init(&sc, &params), AUE_SUCCESS);
    bind(buffer.get());
  }
  void TearDown() override { Aue_Stroke_Classifier_DeInit(&sc); }

  int bind(TrainedModelType* b) {
    StrokeModel m{sizeof(TrainedModelType), 1, b};
    return Aue_Stroke_Classifier_Set_Model_Buffer(sc, &m);
  }

  // Shapes that train: three user shapes, the V (a model the training's
  // conflict check leaves out) and a triangle.
  static std::vector<strokes::Drawing> samples(int kind, uint64_t seed, int n) {
    std::vector<strokes::Drawing> out;
    for (int i = 0; i < n; ++i) out.push_back({shape(kind, seed + static_cast<uint64_t>(i))});
    return out;
  }
  static strokes::Stroke shape(int kind, uint64_t seed) {
    static const strokes::TemplateParams tp = strokes::calibrateTemplates(g_ModelsSeed);
    // The twos start three seeds on: the second two of seed 1 has the sharp
    // corners of a Z, and the built-in tables rightly take it for one.
    if (kind == 3) seed += 3;
    strokes::Rng rng(seed * 7919 + static_cast<uint64_t>(kind));
    switch (kind) {
      case 0: return strokes::synthUserShape(strokes::UserShape::Infinity, rng);
      case 1: return strokes::synthUserShape(strokes::UserShape::Alpha, rng);
      case 2: return strokes::synthStroke(6, tp.shape[6], rng);
      case 3: return strokes::synthUserShape(strokes::UserShape::Two, rng);
      default: return strokes::synthUserShape(strokes::UserShape::Triangle, rng);
    }
  }

  static StrokeTrngData trainingData(const std::vector<strokes::Drawing>& s) {
    StrokeTrngData d;
    std::string err;
    EXPECT_TRUE(strokes::toTrainingData(s, d, err)) << err;
    return d;
  }

  int train(const StrokeTrngData& d, int* id) {
    StrokeTrngData copy = d;
    return Aue_Stroke_Classifier_Add_Sym(sc, &copy, id);
  }
  // Trains shape kind from three samples; returns the symbol id (65535 on failure).
  int trainShape(int kind, uint64_t seed = 1) {
    int id = 0;
    train(trainingData(samples(kind, seed, 3)), &id);
    return id;
  }

  int classify(const strokes::Drawing& d) {
    StrokesTouchTrajectory t;
    std::string err;
    EXPECT_TRUE(strokes::toTrajectory(d, t, err)) << err;
    int id = -1;
    EXPECT_EQ(Aue_Stroke_Classifier_Proc(sc, &t, &id), AUE_SUCCESS);
    return id;
  }

  // Share of held-out drawings of a shape classified as id.
  double heldOutRate(int kind, int id, int n = 20) {
    int hits = 0;
    for (int i = 0; i < n; ++i) hits += classify({shape(kind, 1000 + static_cast<uint64_t>(i))}) == id ? 1 : 0;
    return static_cast<double>(hits) / n;
  }

  StrokeClassifierParams params{};
  std::unique_ptr<TrainedModelType> buffer;
  StrokeClassifierHandle sc = nullptr;
};

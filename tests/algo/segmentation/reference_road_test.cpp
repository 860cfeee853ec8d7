// The shipped reference configuration through the detection road, and the
// module statics of the pipeline starting over when a pipeline is created.
#include <gtest/gtest.h>

#include <cmath>

#include "kora_gmm.h"
#include "kora_pipeline.h"
#include "seg_rig.h"

namespace {

const SynthPanel kPanel{kTx, kRx};

TEST(ReferenceRoad, FingersBecomeTouchesAtTheirPositions) {
  const std::unique_ptr<kora_config_type> ref = load_reference_config();
  ASSERT_NE(ref, nullptr);
  SegRig rig([&](kora_config_type& c) { c = *ref; });
  ASSERT_TRUE(rig.ok);

  // One finger anywhere inside the panel: one hypothesis, one valid blob,
  // within an eighth of a sensor of the truth.
  for (const double s : {0.0, 0.125, 0.375, 0.5, 0.875}) {
    const double x = 13 + s, y = 6 + s;
    const SegFrame f = rig.segment(synth_delta(kPanel, {synth_finger(x, y, 800)}));
    EXPECT_EQ(f.status, 0) << s;
    EXPECT_EQ(f.nIDs, 1) << s;
    ASSERT_EQ(rig.hypotheses(), 1) << s;
    const std::vector<KORA_TOUCH_ELEM> e = rig.centroids(0);
    ASSERT_EQ(e.size(), 1u) << s;
    EXPECT_LE(std::fabs(elem_x(e[0]) - sensor_to_pixel(x)), kPixPerSensor / 8) << s;
    EXPECT_LE(std::fabs(elem_y(e[0]) - sensor_to_pixel(y)), kPixPerSensor / 8) << s;
  }

  // Two fingers three sensors apart come out as two touches.
  rig.segment(synth_delta(kPanel, {synth_finger(8, 7, 800), synth_finger(11, 7, 800)}));
  const int two = rig.hypothesis_with(2);
  ASSERT_GE(two, 0);
  const std::vector<KORA_TOUCH_ELEM> e = rig.centroids(two);
  ASSERT_EQ(e.size(), 2u);
  EXPECT_NEAR(std::min(elem_x(e[0]), elem_x(e[1])), sensor_to_pixel(8), kPixPerSensor / 4);
  EXPECT_NEAR(std::max(elem_x(e[0]), elem_x(e[1])), sensor_to_pixel(11), kPixPerSensor / 4);

  // A finger on the first column: the window is clipped at the edge, so the
  // plain centroid sits inwards, and the reference edge correction pushes it
  // back out to the truth.
  SegRig plain([&](kora_config_type& c) {
    c = *ref;
    c.edgeAccuracy.fingerCutoffFactor_L = 0;
    c.edgeAccuracy.fingerBiasStartSlope_L = 0;
  });
  auto edge_x = [](SegRig& r) {
    r.segment(synth_delta(kPanel, {synth_finger(0, 7, 800)}));
    const std::vector<KORA_TOUCH_ELEM> t = r.centroids(0);
    return t.size() == 1 ? elem_x(t[0]) : -1000.0;
  };
  const double off = edge_x(plain) - sensor_to_pixel(0), on = edge_x(rig) - sensor_to_pixel(0);
  EXPECT_GT(off, 16.0);
  EXPECT_LT(on, off);
  EXPECT_LT(std::fabs(on), 8.0) << "the corrected edge finger is off the truth";

  // The reference keeps the finger-count classifier off.
  gmm_internal_obj_t obj{};
  ASSERT_EQ(kora_gmm_internal_obj_mem_alloc(&obj), 0);
  EXPECT_EQ(kora_gmm_cfg_setup(&rig.cfg->fingerSeparation, &obj, &rig.cfg->neural), 0);
  EXPECT_FALSE(kora_gmm_gate_open());
  kora_gmm_internal_obj_mem_free(&obj);
}

TEST(PipelineCreation, ModuleStaticsStartOver) {
  const std::unique_ptr<kora_config_type> ref = load_reference_config();
  ASSERT_NE(ref, nullptr);
  // A first pipeline's life leaves its marks in the module statics: a
  // selection history, changed segmentation settings, classifier results.
  {
    SegRig rig([&](kora_config_type& c) { c = *ref; });
    ASSERT_TRUE(rig.ok);
    rig.segment(synth_delta(kPanel, {synth_finger(6, 6, 800)}));
    ASSERT_EQ(rig.centroids(0).size(), 1u);
    // The map as the debounce leaves a reported touch.
    KORA_TOUCH_IDMAP* map = &rig.mh.idMaps[rig.mh.hypothesis[0]];
    map->touch[0]->state = TOUCH_STATE_A;
    map->touch[0]->id = 0;
    map->idMap[0] = 0;
    map->nA = 1;
    rig.mh.nHypothesis = rig.hypotheses();
    int32_t sel = -1;
    ASSERT_EQ(kora_multhype_select(&rig.mh, &sel, rig.maxVal, kora_gmm_likelihoods(), &rig.ml, 0, 0, &ref->neural,
                                   &ref->neural_lgt),
              0);
    ASSERT_EQ(kora_multhype_frameCount(), 1);
    ASSERT_GT(kora_multhype_noiseLev(), 0);
  }
  kora_optThres_setFastMovingAddition(7);
  kora_optThresh_ml_use8DirCC();
  kora_config_type on = *ref;
  on.neural.NeuralNet_Enable = 1;
  on.fingerSeparation.gmm.maxInvPerFrm = 20;
  {
    gmm_internal_obj_t obj{};
    ASSERT_EQ(kora_gmm_internal_obj_mem_alloc(&obj), 0);
    ASSERT_EQ(kora_gmm_cfg_setup(&on.fingerSeparation, &obj, &on.neural), 0);
    ASSERT_TRUE(kora_gmm_gate_open());
    kora_gmm_internal_obj_mem_free(&obj);
  }

  // The framework fills the governor's power-mode table from the AFE capability.
  kora_config_type pipe = *ref;
  afe_hal_power_mode_capability& pm = pipe.envGov.power_mode[AFE_HAL_POWER_MODE_ACTIVE];
  pm.enabled = true;
  pm.noise_mode[0].num_of_classes = pipe.envGov.numAfeOpPtClasses;
  pm.noise_mode[0].num_of_op_pts_per_class = pipe.envGov.numAfeOpPtPerClass;
  kora_handle_type h = nullptr;
  ASSERT_EQ(touch_processing_modules_init(&pipe, &h), 0);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(kora_multhype_frameCount(), 0);
  EXPECT_EQ(kora_multhype_noiseLev(), 0);
  EXPECT_EQ(kora_optThres_getFastMovingAddition(), 50);
  EXPECT_FALSE(kora_gmm_procStatus());
  EXPECT_FALSE(kora_gmm_gate_open());  // decided by this pipeline's configuration
  // Labelling is 4-connected again outside the 8-connected level: two pixels
  // touching only diagonally are two classes at the top level.
  std::vector<int32_t> img(kTx * kRx, 0);
  img[5 + 5 * kRx] = 16000;
  img[6 + 6 * kRx] = 16000;
  opthresh_ml_additional_info add{};
  add.plPingOriginal = img.data();
  add.maxValOriginal = 16000;
  ASSERT_EQ(kora_optThresh_ml(&h->OptThreshParms, img.data(), 16000, &h->ml_cc, &add, 2000), 0);
  EXPECT_EQ(h->ml_cc.pNClass[15], 2);
  EXPECT_EQ(h->ml_cc.pNClass[h->ml_cc.maxVal_8_lev], 1);
  EXPECT_EQ(touch_processing_modules_destroy(h), 0);
}

}  // namespace

// Feed-forward network: patch normalisation, hand-built models through the
// forward pass, and refusal of models whose sizes or indices do not fit.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <string>

#include "kora_feedforward.h"

namespace {

// make_unique value-initialises the struct, so a test writes just the fields it needs and relies
// on the rest being zero, as the softmax cases do with input_size and layer_one_num_neurons.
std::unique_ptr<kora_config_neural_network_type> emptyModel() {
  return std::make_unique<kora_config_neural_network_type>();
}

TEST(FeedForwardPreproc, ZeroPadNormPlacesAndNormalises) {
  double out[400] = {};
  // The squares add up to 1 + 4 + 4 + 16 = 25, which gives the norm of 5 that the loop below
  // divides by.
  const int32_t patch[3 * 4] = {1, 2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 4};  // norm 5
  preproc_ZeroPadNorm(patch, 3, 4, 20, 20, out);
  double sum = 0;
  for (int r = 0; r < 20; ++r) {
    for (int c = 0; c < 20; ++c) {
      // The patch lands in the top-left corner. The source is read with a stride of 4 and the
      // image with a stride of 20, so the 4 at patch[11] is expected at out[43] as 0.8.
      const double want = (r < 3 && c < 4) ? patch[r * 4 + c] / 5.0 : 0.0;
      EXPECT_DOUBLE_EQ(out[r * 20 + c], want) << r << "," << c;
      sum += out[r * 20 + c] * out[r * 20 + c];
    }
  }
  EXPECT_NEAR(sum, 1.0, 1e-12);

  // An all-zero patch has norm zero, and dividing by it would give NaN, which fails the comparison
  // with 0.0.
  double zeros[400] = {};
  const int32_t zp[4] = {0, 0, 0, 0};
  preproc_ZeroPadNorm(zp, 2, 2, 20, 20, zeros);
  for (double v : zeros) EXPECT_EQ(v, 0.0);

  // With a zero or negative dimension the function must leave the output alone, not even clearing
  // it, so the buffer begins with a value that clearing would erase.
  double untouched[400];
  std::fill(std::begin(untouched), std::end(untouched), 7.0);
  preproc_ZeroPadNorm(patch, 0, 4, 20, 20, untouched);
  preproc_ZeroPadNorm(patch, 3, -1, 20, 20, untouched);
  for (double v : untouched) EXPECT_EQ(v, 7.0);
}

TEST(FeedForwardPreproc, PatchWiderThanTheImageIsClipped) {
  // 2 x 25 patch into a 20 x 20 image: only the first 20 columns land, and
  // nothing runs into the second row or past the buffer.
  int32_t patch[2 * 25];
  for (int i = 0; i < 50; ++i) patch[i] = 1;
  // The eight extra doubles lie past the 20 x 20 image and reveal a write beyond its end.
  double out[400 + 8] = {};
  preproc_ZeroPadNorm(patch, 2, 25, 20, 20, out);
  // The norm covers just the cells that land: 2 rows of 20 ones give sqrt(40). Counting the
  // clipped columns too would give sqrt(50).
  const double v = 1.0 / std::sqrt(40.0);
  for (int c = 0; c < 20; ++c) {
    EXPECT_DOUBLE_EQ(out[c], v);
    EXPECT_DOUBLE_EQ(out[20 + c], v);
  }
  for (int i = 40; i < 408; ++i) EXPECT_EQ(out[i], 0.0);
}

// In want, -1 marks a slot that the forward pass must not write, because the output array is
// filled with -1 before each run.
struct SoftmaxCase {
  const char* name;
  uint16_t outputs;
  float biases[4];
  double want[4];
};

TEST(FeedForwardForward, NoHiddenNeuronsGiveTheSoftmaxOfTheBiases) {
  const double e1 = std::exp(1.0), e2 = std::exp(2.0), e3 = std::exp(3.0);
  const double s = 1 + e1 + e2 + e3;
  // The last row expects 0 for both outputs, although equal biases give 0.5 each in the first row.
  // With a maximum that starts far above -200000, both exponentials underflow to zero.
  const SoftmaxCase cases[] = {
      {"equal pair", 2, {1.0f, 1.0f}, {0.5, 0.5, -1, -1}},
      {"four ranks", 4, {0, 1, 2, 3}, {1 / s, e1 / s, e2 / s, e3 / s}},
      {"single output", 1, {-5.0f}, {1.0, -1, -1, -1}},
      {"no outputs leaves the caller's values", 0, {3.0f}, {-1, -1, -1, -1}},
      {"below the starting maximum", 2, {-200000.0f, -200000.0f}, {0.0, 0.0, -1, -1}},
  };
  for (const auto& c : cases) {
    auto m = emptyModel();
    m->output_layer_num_neurons = c.outputs;
    // All four biases are stored whatever the output count is, so the single-output case also
    // shows that the zero biases behind -5 stay out of the sum.
    for (int o = 0; o < 4; ++o) m->g_b_output_layer[o] = c.biases[o];
    MLP_Model_One view;
    ASSERT_EQ(LoadTrainedMLP(&view, m.get()), 0) << c.name;
    double image[400] = {};
    double out[4] = {-1, -1, -1, -1};
    MLP_ForwardPass(image, &view, out);
    for (int o = 0; o < 4; ++o) EXPECT_NEAR(out[o], c.want[o], 1e-12) << c.name << " output " << o;
  }
}

TEST(FeedForwardForward, HandBuiltModelUsesIndicesScalingAndWeightLayout) {
  auto m = emptyModel();
  m->input_size = 2;
  // Stored indices count from 1 along the rows of the image, so 3 means image[2] and 21 means
  // image[20].
  m->g_included_indices[0] = 3;   // row 0, column 2
  m->g_included_indices[1] = 21;  // row 1, column 0
  m->g_input_offset[0] = 0.5f;
  m->g_input_gain[0] = 2.0f;
  m->g_input_offset[1] = 0.0f;
  m->g_input_gain[1] = 1.0f;
  // This one value is added to each input after its own offset and gain have been applied.
  m->g_final_aaded_min = 0.25f;
  m->layer_one_num_neurons = 2;
  // Neuron-major: neuron 0 sees input 0, neuron 1 sees minus input 1.
  m->g_w_layer_one[0] = 1.0f;
  m->g_w_layer_one[1] = 0.0f;
  m->g_w_layer_one[2] = 0.0f;
  m->g_w_layer_one[3] = -1.0f;
  m->g_b_layer_one[0] = 0.0f;
  m->g_b_layer_one[1] = 0.5f;
  m->output_layer_num_neurons = 2;
  // Output-major: output 0 reads hidden 0, output 1 reads hidden 1 twice over.
  m->g_w_output_layer[0] = 1.0f;
  m->g_w_output_layer[1] = 0.0f;
  m->g_w_output_layer[2] = 0.0f;
  m->g_w_output_layer[3] = 2.0f;
  m->g_b_output_layer[0] = 0.0f;
  m->g_b_output_layer[1] = -0.5f;

  double image[400] = {};
  image[2] = 1.5;
  image[20] = 0.75;
  MLP_Model_One view;
  ASSERT_EQ(LoadTrainedMLP(&view, m.get()), 0);
  EXPECT_EQ(view.num_hidden_layers, 1);
  EXPECT_EQ(view.inputlayer_numinputs, 2);
  double out[4] = {};
  MLP_ForwardPass(image, &view, out);

  const double in0 = (1.5 - 0.5) * 2.0 + 0.25;   // 2.25
  const double in1 = (0.75 - 0.0) * 1.0 + 0.25;  // 1.0
  // The forward pass writes the scaled inputs back to the front of the image, so the image is
  // working space as well as input, and a caller can't reuse it unchanged for a second pass.
  EXPECT_DOUBLE_EQ(image[0], in0);
  EXPECT_DOUBLE_EQ(image[1], in1);
  const double h0 = std::tanh(in0);
  const double h1 = std::tanh(-in1 + 0.5);
  const double z0 = h0, z1 = 2.0 * h1 - 0.5;
  // Subtracting the larger score keeps the exponents at or below zero and leaves the ratios
  // unchanged. Here z0 is about 0.978 and z1 about -1.424, giving outputs near 0.917 and 0.083.
  const double mx = std::max(z0, z1);
  const double s = std::exp(z0 - mx) + std::exp(z1 - mx);
  EXPECT_NEAR(out[0], std::exp(z0 - mx) / s, 1e-6);
  EXPECT_NEAR(out[1], std::exp(z1 - mx) / s, 1e-6);
  EXPECT_NEAR(out[0] + out[1], 1.0, 1e-12);
}

TEST(FeedForwardRefusal, ModelsThatDoNotFitGiveAnEmptyView) {
  struct Case {
    const char* name;
    void (*edit)(kora_config_neural_network_type*);
  };
  // Each edit goes one step past a limit: 400 inputs, 100 hidden neurons, 4 outputs, and indices
  // from 1 to 400.
  const Case cases[] = {
      {"401 inputs", [](kora_config_neural_network_type* m) { m->input_size = 401; }},
      {"101 hidden", [](kora_config_neural_network_type* m) { m->layer_one_num_neurons = 101; }},
      {"5 outputs", [](kora_config_neural_network_type* m) { m->output_layer_num_neurons = 5; }},
      {"index 0", [](kora_config_neural_network_type* m) { m->g_included_indices[1] = 0; }},
      {"index 401", [](kora_config_neural_network_type* m) { m->g_included_indices[0] = 401; }},
  };
  for (const auto& c : cases) {
    auto m = emptyModel();
    m->input_size = 2;
    m->g_included_indices[0] = 1;
    // Indices 1 and 400 are the two ends of the accepted range, so the base model also proves that
    // the limits themselves are allowed.
    m->g_included_indices[1] = 400;
    m->layer_one_num_neurons = 3;
    m->output_layer_num_neurons = 2;
    MLP_Model_One view;
    // The unedited model must load first. That pins the later refusal on the edit, and it leaves
    // the view filled, so the failed load has to empty it again.
    ASSERT_EQ(LoadTrainedMLP(&view, m.get()), 0) << c.name << " (base model)";
    c.edit(m.get());
    EXPECT_FALSE(kora_mlp_model_is_valid(m.get())) << c.name;
    EXPECT_EQ(LoadTrainedMLP(&view, m.get()), -1) << c.name;
    double image[400] = {};
    double out[4] = {9, 9, 9, 9};
    // Running an emptied view must be harmless: the outputs keep their 9s.
    MLP_ForwardPass(image, &view, out);
    for (double v : out) EXPECT_EQ(v, 9.0) << c.name;
  }
  MLP_Model_One view;
  EXPECT_EQ(LoadTrainedMLP(&view, nullptr), -1);
}

TEST(FeedForwardDump, WritesFourHundredValuesAndOneNewline) {
  double image[400];
  for (int i = 0; i < 400; ++i) image[i] = i * 0.5;
  FILE* f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  WriteRawIntoFile(image, f);
  std::rewind(f);
  std::string text;
  // fgetc returns an int so that EOF stays distinct from every byte value, hence the cast only
  // after the test.
  for (int ch; (ch = std::fgetc(f)) != EOF;) text.push_back(static_cast<char>(ch));
  std::fclose(f);
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.back(), '\n');
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1);
  EXPECT_EQ(std::count(text.begin(), text.end(), ' '), 400);
  // Each value is printed with six decimals and a space after it, nine characters for each of
  // these two. The last value has its space too, which is why 400 are counted.
  EXPECT_EQ(text.substr(0, 18), "0.000000 0.500000 ");
  // A null file must be tolerated; the test passes if this call simply returns.
  WriteRawIntoFile(image, nullptr);
}

}  // namespace

// Forward pass of the finger-count networks.
#include "kora_feedforward.h"

#include <cmath>

// The sizes are tested first, which keeps the index loop inside the model's array. Indices count
// from 1, so 0 is refused and 400 is the last pixel of the 20 x 20 patch.
bool kora_mlp_model_is_valid(const kora_config_neural_network_type* model) {
  if (model == nullptr) {
    return false;
  }
  if (model->input_size > KORA_NN_MAX_INPUTS || model->layer_one_num_neurons > KORA_NN_MAX_LAYER_ONE ||
      model->output_layer_num_neurons > KORA_NN_MAX_OUTPUTS) {
    return false;
  }
  for (int k = 0; k < model->input_size; ++k) {
    const int idx = model->g_included_indices[k];
    if (idx < 1 || idx > KORA_MLP_IMAGE_SIZE) {
      return false;
    }
  }
  return true;
}

int LoadTrainedMLP(MLP_Model_One* view, const kora_config_neural_network_type* model) {
  *view = MLP_Model_One{};
  // Set before the check, so even a refused model leaves this at 1; its layer sizes stay 0, and
  // those are what the forward pass loops over.
  view->num_hidden_layers = 1;
  if (!kora_mlp_model_is_valid(model)) {
    return -1;
  }
  view->input_size = model->input_size;
  view->inputlayer_numinputs = model->input_size;
  view->num_layer_one_neurons = model->layer_one_num_neurons;
  view->num_output_layer_neurons = model->output_layer_num_neurons;
  view->included_indices = model->g_included_indices;
  view->input_offsets = model->g_input_offset;
  view->input_gains = model->g_input_gain;
  view->final_added_min = model->g_final_aaded_min;
  view->w_layer_one = model->g_w_layer_one;
  view->b_layer_one = model->g_b_layer_one;
  view->w_output_layer = model->g_w_output_layer;
  view->b_output_layer = model->g_b_output_layer;
  return 0;
}

// Reading steps by in_cols and writing by std_cols, as the two row lengths may differ. A patch
// holding just 3 and 4 has norm 5 and becomes 0.6 and 0.8.
void preproc_ZeroPadNorm(const int32_t* image, int in_rows, int in_cols, int std_rows, int std_cols, double* out) {
  const int rows = in_rows < std_rows ? in_rows : std_rows;
  const int cols = in_cols < std_cols ? in_cols : std_cols;
  if (rows <= 0 || cols <= 0) {
    return;
  }
  double sum = 0.0;
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < cols; ++c) {
      const double v = static_cast<double>(image[r * in_cols + c]);
      out[r * std_cols + c] = v;
      sum += v * v;
    }
  }
  double norm = std::sqrt(sum);
  if (norm == 0.0) {
    norm = 1.0;
  }
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < cols; ++c) {
      out[r * std_cols + c] /= norm;
    }
  }
}

// Results overwrite the front of the same array that is still being read. With indices in rising
// order, the source of step k lies at position k or later and has not been overwritten yet.
void preproc_SelectInputIndex(double* image, const MLP_Model_One* model) {
  for (int k = 0; k < model->input_size; ++k) {
    const double v = image[model->included_indices[k] - 1];
    const float diff = static_cast<float>(v) - model->input_offsets[k];
    image[k] = static_cast<double>(diff) * static_cast<double>(model->input_gains[k]) +
               static_cast<double>(model->final_added_min);
  }
}

// The weights lie row by row, n_in per neuron. The sum is built in float, then squashed in double
// by a formula equal to tanh(a): 0 gives 0, and large sums approach -1 or 1.
void LayerOneForward(const double* inputs, const MLP_Model_One* model, double* hidden) {
  const int n_in = model->input_size;
  for (int n = 0; n < model->num_layer_one_neurons; ++n) {
    const float* w = model->w_layer_one + n * n_in;
    float a = 0.0f;
    for (int k = 0; k < n_in; ++k) {
      a += w[k] * static_cast<float>(inputs[k]);
    }
    a += model->b_layer_one[n];
    hidden[n] = 2.0 / (1.0 + std::exp(-2.0 * static_cast<double>(a))) - 1.0;
  }
}

void OutputLayerForward(const double* hidden, const MLP_Model_One* model, double* out) {
  const int h_count = model->num_layer_one_neurons;
  const int o_count = model->num_output_layer_neurons;
  if (o_count <= 0) {
    return;
  }
  double z[KORA_NN_MAX_OUTPUTS] = {};
  double largest = -99999.0;
  for (int o = 0; o < o_count; ++o) {
    const float* w = model->w_output_layer + o * h_count;
    double acc = 0.0;
    for (int h = 0; h < h_count; ++h) {
      acc += static_cast<double>(w[h]) * hidden[h];
    }
    z[o] = acc + static_cast<double>(model->b_output_layer[o]);
    if (z[o] > largest) {
      largest = z[o];
    }
  }
  double e[KORA_NN_MAX_OUTPUTS] = {};
  double sum = 0.0;
  for (int o = 0; o < o_count; ++o) {
    // Subtracting the largest score keeps the exponents at or below 0, so exp cannot overflow and
    // the ratios stay the same. Scores 2 and 1 become 1 and 0.368, giving 0.731 and 0.269.
    e[o] = std::exp(z[o] - largest);
    sum += e[o];
  }
  // Scores far below the starting value of largest can all underflow to 0; the outputs are then 0
  // instead of a division by zero.
  if (sum == 0.0) {
    sum = 1.0;
  }
  for (int o = 0; o < o_count; ++o) {
    out[o] = e[o] / sum;
  }
}

// The selected inputs replace the start of image, so a caller that needs the patch for a second
// network must copy it first, as perceptronPath does.
void MLP_ForwardPass(double* image, const MLP_Model_One* model, double* out) {
  double hidden[KORA_NN_MAX_LAYER_ONE] = {};
  preproc_SelectInputIndex(image, model);
  LayerOneForward(image, model, hidden);
  OutputLayerForward(hidden, model, out);
}

void WriteRawIntoFile(const double* image, FILE* stream) {
  if (stream == nullptr || image == nullptr) {
    return;
  }
  for (int i = 0; i < KORA_MLP_IMAGE_SIZE; ++i) {
    fprintf(stream, "%f ", image[i]);
  }
  fputc('\n', stream);
}

// Feed-forward network of the finger-count classifier: a zero-padded,
// L2-normalised 20 x 20 patch, input selection and scaling, one tangent-sigmoid
// hidden layer and a softmax output layer. Weights are used in place from the
// configuration group; the module keeps no state.
#pragma once

#include <cstdint>
#include <cstdio>

#include "kora_config.h"

inline constexpr int KORA_MLP_IMAGE_SIDE = 20;
inline constexpr int KORA_MLP_IMAGE_SIZE = KORA_MLP_IMAGE_SIDE * KORA_MLP_IMAGE_SIDE;

// The view one evaluation works on; the pointers point into the model group.
struct MLP_Model_One {
  uint16_t input_size;
  uint16_t num_hidden_layers;  // always 1
  uint16_t num_layer_one_neurons;
  uint16_t num_output_layer_neurons;
  uint16_t inputlayer_numinputs;
  const uint16_t* included_indices;
  const float* input_offsets;
  const float* input_gains;
  float final_added_min;
  const float* w_layer_one;
  const float* b_layer_one;
  const float* w_output_layer;
  const float* b_output_layer;
};

// True when the group's sizes and input indices stay inside the model arrays
// and the work buffers (at most 400 inputs with indices 1..400, 100 hidden
// neurons, 4 outputs).
bool kora_mlp_model_is_valid(const kora_config_neural_network_type* model);

// Fills the view from the group. A group that fails kora_mlp_model_is_valid
// gives an empty view (no inputs, neurons or outputs, so a forward pass leaves
// the caller's outputs untouched) and -1; otherwise 0.
int LoadTrainedMLP(MLP_Model_One* view, const kora_config_neural_network_type* model);

// Copies the in_rows x in_cols patch into the top-left corner of the
// std_rows x std_cols output (zeroed by the caller) and divides it by its L2
// norm (a zero norm counts as 1). Rows and columns beyond the output's sides
// are not copied.
void preproc_ZeroPadNorm(const int32_t* image, int in_rows, int in_cols, int std_rows, int std_cols, double* out);

// image[k] = ((float)image[idx[k] - 1] - offset[k]) * gain[k] + final_added_min,
// in place, k increasing.
void preproc_SelectInputIndex(double* image, const MLP_Model_One* model);

void LayerOneForward(const double* inputs, const MLP_Model_One* model, double* hidden);
void OutputLayerForward(const double* hidden, const MLP_Model_One* model, double* out);

// Selection, hidden layer and output layer; changes image.
void MLP_ForwardPass(double* image, const MLP_Model_One* model, double* out);

// Writes the 400 values as "%f " and one newline; nothing for a null stream.
void WriteRawIntoFile(const double* image, FILE* stream);

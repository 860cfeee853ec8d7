// The few analog-front-end types that the algorithm's records embed: the power
// modes, the per-power-mode operating-point capability and the flat
// operating-point index. They belong to the AFE abstraction and move into its
// header (afe_hal.h) when that lands; until then the algorithm declares them
// here, once.
#pragma once

#include <cstdint>

// Power modes of the AFE (8-bit on the wire and in every record).
enum afe_hal_power_mode : uint8_t {
  AFE_HAL_POWER_MODE_SLEEP = 0,
  AFE_HAL_POWER_MODE_ACTIVE_IDLE = 1,
  AFE_HAL_POWER_MODE_ACTIVE = 2,
  AFE_HAL_POWER_MODE_GESTURE_IDLE = 3,
  AFE_HAL_POWER_MODE_GESTURE_ACTIVE = 4,
};
inline constexpr int AFE_HAL_NUM_POWER_MODES = 5;

enum afe_hal_noise_mode : uint8_t {
  AFE_HAL_NOISE_MODE_0 = 0,
  AFE_HAL_NOISE_MODE_1 = 1,
};
inline constexpr int AFE_HAL_NUM_NOISE_MODES = 2;

// A noise mode with 0 classes is not in use.
struct afe_hal_noise_mode_capability {
  uint16_t num_of_classes;
  uint16_t num_of_op_pts_per_class;
};
static_assert(sizeof(afe_hal_noise_mode_capability) == 4);

struct afe_hal_power_mode_capability {
  bool enabled;
  afe_hal_noise_mode_capability noise_mode[AFE_HAL_NUM_NOISE_MODES];
  uint16_t default_afe_op_pt_class;
};
static_assert(sizeof(bool) == 1);
static_assert(sizeof(afe_hal_power_mode_capability) == 12);

// Flat operating-point index over both noise modes; scan modes and frame types.
typedef uint16_t AfeHalOpPtIndexType;
typedef uint16_t AfeHalScanMode;
typedef uint16_t AfeHalFrameType;

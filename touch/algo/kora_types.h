// Interface records of the algorithm library: what the framework hands in with
// each frame, what it gets back, the saved baseline for a resume, the command
// ids, and the module state that the front-end modules share.
//
// kora_output_type embeds the governor's per-frame output
// (env_process_output_type, env_gov_types.h).
#pragma once

#include <cstddef>
#include <cstdint>

#include "afe_hal.h"
#include "kora_config.h"
#include "env_gov_types.h"

// kora_raw_data_type (one raw AFE sample, int16) comes from env_gov_types.h.

// Opaque handle to the detection pipeline's context record.
struct TOUCH_INTERNAL_TEST_SET;
typedef TOUCH_INTERNAL_TEST_SET* kora_handle_type;

// The region map of a raw buffer (AfeMemoryMappedBufferType) is the AFE's
// record (afe_hal.h).

// One region of a raw frame buffer: its first sample, or null when the buffer
// or the region is absent (offset -1) or empty; *bytes is the region's size
// (0 when null).
template <typename Sample>
Sample* kora_raw_region(Sample* raw, const AfeOffsetSizeType& r, uint32_t* bytes) {
  *bytes = 0;
  if (raw == nullptr || r.offset < 0 || r.size <= 0) return nullptr;
  *bytes = static_cast<uint32_t>(r.size);
  return raw + r.offset / 2;
}

// ---- input event bits from the host ----
union EventType {
  uint32_t All;
  struct {
    uint32_t GripRejectionEnable : 1;
    uint32_t GloveSupportEnable : 1;
    uint32_t USBConnected : 1;
    uint32_t HDMIConnected : 1;
    uint32_t LowBatteryLevel : 1;
    uint32_t Reserved : 27;
  } bits;
};
static_assert(sizeof(EventType) == 4);

// ---- one frame in ----
inline constexpr uint16_t KORA_FRAME_TYPE_NOISE_SENSING = 16;

struct kora_input_type {
  uint16_t frameType;  // 16 noise sensing; any other value is a mutual frame
  kora_raw_data_type* rawData;
  uint64_t timeUs;
  uint32_t frameCount;
  env_afe_setting_type currAfeSetting;
  AfeMemoryMappedBufferType rawDataInfo;
  EventType event;
};

// ---- touch output ----
inline constexpr int KORA_MAX_OUTPUT_FRAMES = 20;

struct kora_touch_output_point_type {
  int32_t id;
  int32_t x;
  int32_t y;
  int32_t unfiltered_x;
  int32_t unfiltered_y;
  int32_t bStylus;
  int32_t major;
  int32_t minor;
  int32_t orientation;
  int32_t hasOrientation;
  int32_t area;
};
static_assert(sizeof(kora_touch_output_point_type) == 44);

struct kora_touch_output_frame_type {
  Bool isDropFrame;  // the frame carries no touch report
  Bool hasTouch;     // something touches the panel, also when no point is reported
  int32_t numTouch;  // 0 to 10
  kora_touch_output_point_type pt[KORA_MAX_TOUCH];
  uint8_t buttonStatus;  // one bit per capacitive key
};

struct kora_touch_output_type {
  int32_t numFrame;  // 1 to 20
  kora_touch_output_frame_type frame[KORA_MAX_OUTPUT_FRAMES];
};

// ---- one frame out ----
struct kora_output_type {
  kora_touch_output_type touchOutput;
  env_process_output_type envOutput;
};

struct kora_input_output_data_type {
  int16_t* deltaFrame;        // caller's buffer
  void* visualizationPacket;  // caller's visualization buffer
};

// ---- saved baseline for a resume ----
struct kora_resume_type {
  kora_raw_data_type* baselineData;
  AfeMemoryMappedBufferType baselineDataInfo;
  uint64_t timeUs;
};

// ---- commands and reset kinds ----
enum kora_command_id : uint8_t {
  ENABLE_BASELINE_UPDATE = 0,
  RESET_BASELINE = 1,
  TRIGGER_FREQUENCY_SEARCH = 2,
  ENABLE_FREQUENCY_SEARCH = 3,
  DISABLE_TOUCH_REPORT = 4,
  DISABLE_PANEL_NORMALIZATION = 5,
  KORA_COMMAND_ID_MAX = 6,
};

enum kora_reset_kind : int {
  KORA_RESET_POWERUP = 0,
  KORA_RESET_SUSPEND_RESUME = 1,
  KORA_RESET_DROP_FRAME = 2,
  KORA_RESET_TOOL_UP = 3,
  KORA_RESET_ALL_CONFIG = 4,
};

// ---- signal conditioning result, one per frame, cleared by the caller ----
struct signal_conditioning_output_type {
  int16_t* output_image;  // the caller sets it to sc_working_buffer
  int16_t max;
  int16_t min;
  int16_t* rxSelfCap;
  int16_t* txSelfCap;
  int16_t* button;
  int16_t* buttonBackgroundNoise;
  int16_t* buttonConcurrentSelfCapRx;
  int16_t* buttonConcurrentSelfCapTx;
  uint16_t buttonBackgroundNoiseSize;
  uint16_t buttonConcurrentSelfCapRxSize;
  uint16_t buttonConcurrentSelfCapTxSize;
  uint16_t posMax;
  uint16_t posMin;
  uint8_t charger_noise_severity;
  Bool ext_common_mode_noise_detected;
  Bool palm_detected;
  Bool water_detected;
  Bool drop_frame;
};

// ---- module state shared by the front-end modules (one instance) ----
enum tf_mode_t : uint8_t {
  TF_MODE_FINGER = 0,
  TF_MODE_FINGER_STYLUS = 1,
  TF_MODE_LEGACY = 2,
  TF_MODE_MAX = 3,
};

inline constexpr int KORA_NUM_SCORE_REGIONS = 14 * 11;
inline constexpr uint32_t KORA_DEBUG_MASK_DEFAULT = 0x1801;

// The next mutual frame becomes the new baseline.
extern Bool baselineReset;

// Frame and baseline buffers (int16; the hybrid size H = Rx x (Tx + Bg)).
// Signal conditioning allocates them at init and frees them at destroy; they
// are null in between.
extern int16_t* image;              // H: the frame, turned into the delta in place
extern int16_t* raw_image;          // H: last raw frame at twice the raw scale
extern int16_t* baseline;           // H: mutual baseline at twice the raw scale
extern int16_t* scratch;            // H
extern int16_t* scratch2;           // H
extern int16_t* sc_working_buffer;  // H: the image handed to the pipeline
extern int16_t* selfcap_Tx_array;   // Tx
extern int16_t* selfcap_Tx_baseline;
extern int16_t* selfcap_Tx_raw_array;
extern int16_t* selfcap_Rx_array;  // Rx
extern int16_t* selfcap_Rx_baseline;
extern int16_t* selfcap_Rx_raw_array;

// Mode, water and baseline-reset state.
extern tf_mode_t tf_mode;
extern Bool water_threshold_exceeded;
extern Bool water_state_reset;
extern uint32_t water_counter;
extern int32_t reset_counter;  // -1: idle
extern uint8_t water_debounce_cnt;
extern uint8_t prev_row_loc;
extern uint8_t prev_col_loc;
extern uint8_t water_status;
extern uint16_t curr_score_region[KORA_NUM_SCORE_REGIONS];
extern uint16_t baseline_score_region[KORA_NUM_SCORE_REGIONS];

// Library debug mask (0x1801 at start).
extern uint32_t debug_mask;

// Puts the conditioning modules' shared state (tf_mode, the water state,
// the score regions) back to its start value: reset_counter -1, the rest 0.
// The buffer pointers belong to signal conditioning, which nulls them when it
// frees them; debug_mask and baselineReset belong to the interface.
void kora_shared_state_reset(void);

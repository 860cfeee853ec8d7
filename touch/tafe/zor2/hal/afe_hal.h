// The AFE abstraction's face towards the framework: its result codes, value
// sets and records, and every afe_hal_ operation the framework, the console
// and the inspection jobs call. One instance per program; no handle.
//
// The algorithm's records embed a few of these types (power modes, the
// per-power-mode operating-point capability, the operating-point index), so
// this header stays free of everything but <cstdint> and <cstddef>.
#pragma once

#include <cstddef>
#include <cstdint>

// ---- results ----
enum afe_hal_err : int32_t {
  AFE_HAL_OK = 0,
  AFE_HAL_EINVAL = 1,
  AFE_HAL_ENOMEM = 2,
  AFE_HAL_EIO = 3,
  AFE_HAL_ESTATE = 4,
  AFE_HAL_ETIMEOUT = 5,
  AFE_HAL_EDATA = 6,
  AFE_HAL_ESELFDATA = 7,
  AFE_HAL_EOTHER = 8,
  AFE_HAL_EFW = 9,
};

// ---- states of the abstraction ----
enum afe_hal_state : uint8_t {
  AFE_HAL_STATE_CLOSED = 0,
  AFE_HAL_STATE_BEFINIT = 1,
  AFE_HAL_STATE_NORMAL = 2,
  AFE_HAL_STATE_STANDBY = 3,
  AFE_HAL_STATE_SCAN_FREQUENCY = 4,
  AFE_HAL_STATE_TALO_TTW = 5,
  AFE_HAL_STATE_TALO_ACTIVE_IDLE = 6,
};

// ---- power modes (8-bit in every record) ----
enum afe_hal_power_mode : uint8_t {
  AFE_HAL_POWER_MODE_SLEEP = 0,
  AFE_HAL_POWER_MODE_ACTIVE_IDLE = 1,
  AFE_HAL_POWER_MODE_ACTIVE = 2,
  AFE_HAL_POWER_MODE_GESTURE_IDLE = 3,
  AFE_HAL_POWER_MODE_GESTURE_ACTIVE = 4,
  AFE_HAL_POWER_MODE_MAX = 5,
};
inline constexpr int AFE_HAL_NUM_POWER_MODES = AFE_HAL_POWER_MODE_MAX;

enum afe_hal_noise_mode : uint8_t {
  AFE_HAL_NOISE_MODE_0 = 0,
  AFE_HAL_NOISE_MODE_1 = 1,
};
inline constexpr int AFE_HAL_NUM_NOISE_MODES = 2;

// ---- kinds of frame record, frame types ----
enum afe_hal_data_type : uint8_t {
  AFE_HAL_FRAME_DATA = 1,
  AFE_HAL_TTW_DATA = 2,
  AFE_HAL_TEST_DATA = 3,
};

enum eFrameType : uint16_t {
  ZOR_MUTUAL = 1,
  ZOR_HYBRID = 2,
  ZOR_NOISE_SENSE = 16,
  ZOR_AFE_TEST = 32,
};

// Flat operating-point index over both noise modes; scan modes and frame types.
typedef uint16_t AfeHalOpPtIndexType;
typedef uint16_t AfeHalScanMode;
typedef uint16_t AfeHalFrameType;
typedef int16_t AfeHalRawDataType;

// Scan-mode values of SCAN_MODE.
inline constexpr AfeHalScanMode AFE_HAL_SCAN_MODE_IDLE = 1;
inline constexpr AfeHalScanMode AFE_HAL_SCAN_MODE_NORMAL = 2;
inline constexpr AfeHalScanMode AFE_HAL_SCAN_MODE_FREQ_SCAN = 16;

// ---- run-time parameters ----
enum afe_hal_param_id : int32_t {
  SCAN_INTERVAL = 0,
  REPORT_INTERVAL = 1,
  BURST_FREQ = 2,
  PULSE_NUM = 3,
  TX_VOLTAGE = 4,
  INT_TIME = 5,
  INT_GAIN = 6,
  SCAN_MODE = 7,
  SIG_RANGE_IDX = 8,
  FINGER_THRESHOLD = 9,
  THROTTLE_DRIVER = 10,
  AFE_MODE = 11,
  OP_PT_IDX = 12,
  IMAGE_MASK = 13,
  NUM_DISABLED_EDGE_RX = 14,
  FREQ_IDX = 15,
};

// ---- capability ----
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

inline constexpr int AFE_HAL_MAX_OP_PTS = 10;
inline constexpr int AFE_HAL_MAX_FREQS = 10;

// Scan-mode bits of afe_hal_hw_cap.scan_mode.
inline constexpr uint16_t AFE_HAL_CAP_SCAN_SELF = 1;
inline constexpr uint16_t AFE_HAL_CAP_SCAN_MUTUAL = 2;
inline constexpr uint16_t AFE_HAL_CAP_SCAN_GESTURE_SELF = 4;
inline constexpr uint16_t AFE_HAL_CAP_SCAN_GESTURE_MUTUAL = 8;
inline constexpr uint16_t AFE_HAL_CAP_SCAN_NOISE_SENSING = 16;

struct afe_hal_hw_cap {
  uint16_t tx_lines;
  uint16_t rx_lines;
  uint8_t num_buttons;
  uint16_t selfcap_tx_pulses;
  uint16_t selfcap_rx_pulses;
  uint16_t pitch_size_um;
  uint16_t scan_mode;
  afe_hal_power_mode_capability power_mode[AFE_HAL_NUM_POWER_MODES];
  uint16_t num_op_pts;  // at most AFE_HAL_MAX_OP_PTS
  uint16_t num_sig_ranges;
  bool support_freq_shift;
  uint16_t num_noise_unit;
  uint16_t num_noise_unit_freq_shift;
  uint16_t num_noise_frame_freq_shift;
};

struct afe_hal_freq {
  uint16_t burst_freq;
  uint16_t max_pulses;
};

struct afe_hal_op_pt {
  uint32_t scan_interval_us;
  uint32_t report_interval_us;
  uint32_t tx_volt_mv;
  uint32_t int_time_ns;
  uint32_t int_gain;
  uint16_t scan_mode;
  uint16_t afe_mode;
  uint16_t sig_range_idx;
  uint16_t finger_threshold;
  uint16_t num_disabled_edge_rx;
  int16_t freq_idx;
  uint16_t num_freq;  // at most AFE_HAL_MAX_FREQS
  afe_hal_freq freq[AFE_HAL_MAX_FREQS];
};

struct afe_hal_info {
  char vendor[32];
  char product_name[32];
  char hal_version[32];
  uint16_t afe_id;
  uint16_t fw_version;
};

struct afe_hal_buffer_size {
  uint16_t mmap_size;  // bytes of one raw frame buffer
};

// ---- region map of a frame buffer ----
// offset: bytes from the start of the buffer, -1 for an absent region; size:
// bytes (two per sample).
struct AfeOffsetSizeType {
  int16_t offset;
  int16_t size;
};

struct AfeRegion2DType {
  AfeOffsetSizeType PrimaryCapWithBackgroundNoise;
  AfeOffsetSizeType ConcurrentSelfCapRx;
  AfeOffsetSizeType ConcurrentSelfCapTx;
};

struct AfeButtonsRegionType {
  AfeOffsetSizeType PrimaryCap;
  AfeOffsetSizeType BackgroundNoise;
  AfeOffsetSizeType ConcurrentSelfCapRx;
  AfeOffsetSizeType ConcurrentSelfCapTx;
};

struct AfeMemoryMappedBufferType {
  AfeRegion2DType Region2D;
  AfeButtonsRegionType Buttons;
};
static_assert(sizeof(AfeMemoryMappedBufferType) == 28);
inline constexpr int AFE_NUM_REGIONS = 7;

// Region i of a map in map order (the three 2D regions, then the four key
// regions); i is 0 .. AFE_NUM_REGIONS - 1.
inline const AfeOffsetSizeType& afe_region_at(const AfeMemoryMappedBufferType& m, int i) {
  switch (i) {
    case 0: return m.Region2D.PrimaryCapWithBackgroundNoise;
    case 1: return m.Region2D.ConcurrentSelfCapRx;
    case 2: return m.Region2D.ConcurrentSelfCapTx;
    case 3: return m.Buttons.PrimaryCap;
    case 4: return m.Buttons.BackgroundNoise;
    case 5: return m.Buttons.ConcurrentSelfCapRx;
    default: return m.Buttons.ConcurrentSelfCapTx;
  }
}

// ---- one frame handed to the framework ----
struct afe_hal_timeval {
  int64_t tv_sec;
  int32_t tv_usec;
};

struct afe_hal_threadPerformanceInfo {
  uint32_t mcps;
};

struct afe_hal_performanceInfo {
  afe_hal_threadPerformanceInfo threadPerformanceInfo[3];
  uint32_t register1;
  uint32_t register2;
  uint32_t register3;
  uint32_t register4;
};

// Borrowed from the framework's record pool, zeroed and filled by the
// receiver thread; frame and baseline point into the framework's buffer pool.
struct afe_hal_frame_data {
  afe_hal_timeval tv;
  uint64_t time_us;
  AfeHalRawDataType* frame;
  int16_t* baseline;
  int16_t* noise_frame;
  int32_t frameLen;  // numRx * 1000 + numTx, a geometry code
  int16_t* button_frame;
  int32_t button_frameLen;
  uint16_t* rx_overflow_counts;
  int32_t rx_overflow_countsLen;
  uint16_t* rx_underflow_counts;
  int32_t rx_underflow_countsLen;
  int32_t noise;
  uint32_t notify;  // nonzero: the idle scan reported a touch
  uint8_t frame_no;
  uint32_t frame_id;
  uint16_t frame_size;
  uint8_t isThrottled;
  AfeHalFrameType frame_type;  // eFrameType
  AfeHalScanMode scan_mode;
  uint16_t burst_freq;
  uint16_t op_pt_index;
  uint16_t scan_interval;  // microseconds between scans
  afe_hal_performanceInfo perfInfo;
  uint8_t numRx;
  uint8_t numTx;  // Tx lines plus background-scan lines
  uint8_t numBkgndScan;
  uint8_t numSelfRxScan;
  uint8_t numSelfTxScan;
  uint16_t numButton;
  uint8_t numButtonPrimaryScan;
  uint8_t numButtonTx;
  afe_hal_data_type type_of_afe_data;
  uint16_t bBlUpdate;  // 1: baseline holds a borrowed buffer
  uint8_t bUseOffset;  // the region maps below are valid
  AfeMemoryMappedBufferType dataOffsetSize;
  AfeMemoryMappedBufferType baselineOffsetSize;
  int16_t freq_idx;
  int16_t noise_frame_idx;
  afe_hal_power_mode power_mode;
  uint8_t bEarlyWakeUp;  // delivered only to wake the system
  // 1: touch frames were lost before this one (the AFE brought the
  // controller up again after a reset, time-out or stuck interrupt line, or
  // the controller was silent): no tracking bridges them.
  uint8_t bFramesLost;
};

// The framework's callbacks; each gets the registered argument and returns
// nonzero on success, 0 on failure (frame_cb's result is ignored).
struct afe_hal_cb_interface {
  int (*frame_cb)(afe_hal_frame_data* record, void* arg);
  int (*get_mmap_buffer_from_queue_cb)(void* arg, void** out);
  int (*return_mmapbuffer_to_queue_cb)(void* arg, void* buffer);
  int (*get_halframedata_from_queue_cb)(void* arg, void** out);
  int (*return_halframedata_to_queue_cb)(void* arg, void* record);
  // Touch-to-wake reports of the island frame path (a static record the
  // callee does not keep).
  int (*frame_cb_timg)(afe_hal_frame_data* record, void* arg);
  // The panel orientation of the framework's shared sensor geometry (each
  // nonzero when set); the AFE reads it at its first init.
  int (*get_sensor_orientation_cb)(void* arg, uint8_t* flip_x, uint8_t* flip_y, uint8_t* swap_xy);
};

// Register dump buffer: 16-bit little-endian words (the number of register
// files, then per file a word count n, the start address and n values).
inline constexpr size_t AFE_HAL_REG_DUMP_BYTES = 2048;
struct RegisterDump {
  uint16_t words[AFE_HAL_REG_DUMP_BYTES / 2];
};

// Touch-to-wake data types of afe_hal_get_ttwdatatype.
inline constexpr uint16_t AFE_HAL_TTW_DOUBLE_TAP = 32;
inline constexpr uint16_t AFE_HAL_TTW_STROKES = 64;

// Configuration sub-packet ids handled by afe_hal_set_config.
inline constexpr unsigned int AFE_HAL_CONFIG_ID_PRECLASSIFIER = 0xD100u;
inline constexpr unsigned int AFE_HAL_CONFIG_ID_CONTROLLER = 0xE100u;
inline constexpr unsigned int AFE_HAL_CONFIG_ID_SENSOR = 0xF100u;
inline constexpr unsigned int AFE_HAL_CONFIG_ID_PLATFORM = 0x44313C20u;

// ---- operations ----
afe_hal_err afe_hal_open(void);
afe_hal_err afe_hal_close(void);
afe_hal_err afe_hal_init(void);
afe_hal_err afe_hal_suspend(void);
afe_hal_err afe_hal_exit(void);
afe_hal_err afe_hal_get_hw_cap(afe_hal_hw_cap* cap);
afe_hal_err afe_hal_get_buffer_size(afe_hal_buffer_size* size);
afe_hal_err afe_hal_set_config(unsigned int id, void* pconfig, size_t size);
afe_hal_err afe_hal_get_param(afe_hal_param_id id, int* value);
afe_hal_err afe_hal_set_param(afe_hal_param_id id, int value);
afe_hal_err afe_hal_update_params(void);
// Resets the staged, applied and change records to one operating point of
// the table and the given modes and mask.
afe_hal_err afe_hal_init_params(uint16_t default_op_pt, AfeHalScanMode default_scan_mode, uint16_t default_afe_mode,
                                uint32_t default_image_mask, bool init_input);
afe_hal_err afe_hal_get_info(afe_hal_info* info);
afe_hal_err afe_hal_get_op_pts(afe_hal_op_pt* op_pts);
afe_hal_err afe_hal_get_frame(afe_hal_frame_data* frame);
afe_hal_err afe_hal_chip_read(void* buf, uint16_t address, uint16_t length);
afe_hal_err afe_hal_chip_write(void* buf, uint16_t address, uint16_t length);
afe_hal_err afe_hal_reg_dump(RegisterDump* dump);
afe_hal_err afe_hal_get_irq_state(uint8_t* state);
afe_hal_err afe_hal_set_irq_timeout(uint32_t timeout);
afe_hal_err afe_hal_test(int32_t* result, int32_t test_id, const int32_t* args, int arg_count, char* out, int out_size,
                         uint32_t* used);
afe_hal_err afe_hal_Talo_fw_download(uint32_t Mul_FW, const uint8_t* Talo_fw_image, uint32_t Talo_fw_size);
void afe_hal_set_ttw(uint8_t ttwmask);
afe_hal_err afe_hal_getdataforaue(uint16_t* CoOrdinates, size_t CoOrdinatesLen, uint16_t* strokeLength,
                                  size_t strokeLengthLen, uint16_t* NoOfStrokes, uint32_t* TTWerr);
afe_hal_err afe_hal_getdataforaue_timg(uint16_t* CoOrdinates, size_t CoOrdinatesLen, uint16_t* strokeLength,
                                       size_t strokeLengthLen, uint16_t* NoOfStrokes, uint32_t* TTWerr);
void afe_hal_get_ttwdatatype(uint16_t* type);
void afe_hal_get_ttwdatatype_timg(uint16_t* type);
void afe_hal_register_cb(afe_hal_cb_interface* fptr, void* pZeb);
// Leaves standby or touch-to-wake without a controller bring-up; nothing in
// the framework calls it (a start always goes through afe_hal_init).
afe_hal_err afe_hal_resume(void);

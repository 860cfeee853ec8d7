// The controller driver: its context (locks, transfer and frame buffers, the
// model's interrupt register map, the event word of the interrupt path) and
// the operations that open, bring up, describe and close it.
//
//   closed --zor_open--> open (platform, rails on, interrupt disabled)
//   open --zor_init--> scanning (reset, identified, model configured,
//                                 watchdog armed); zor_init runs again for
//                                 every restart
//   open/scanning --zor_deinit--> unchanged (waits for a chip access to end)
//   open/scanning --zor_close--> closed (rails off, context and firmware freed)
#pragma once

#include <cstddef>
#include <cstdint>

#include "afe_hal.h"
#include "mmOSAL.h"

struct operating_class;

typedef int16_t AfeHalRawDataType;

// Event bits of spi_event_code.
enum : uint16_t {
  ZOR_EVENT_RESET = 1,
  ZOR_EVENT_SUSPEND = 2,
  ZOR_EVENT_TIMEOUT = 4,
  ZOR_EVENT_FRAME_READY = 8,
  ZOR_EVENT_TTW = 16,
};

struct sZorFrameData {
  uint32_t notify;
  uint32_t frame_id;
  uint64_t time_us;
  AfeHalRawDataType* data;
  AfeHalRawDataType* baseline;
  uint8_t numRx;
  uint8_t numTx;
  uint8_t numBkgndScan;
  uint8_t numSelfCapTxScan;
  uint8_t numSelfCapRxScan;
  uint8_t frame_type;
  uint8_t scan_mode;
  uint16_t scan_interval;
  uint16_t burst_freq;
  uint16_t op_pt_index;
  uint16_t type_of_afe_data;
  uint16_t bBlUpdate;
  uint8_t numButton;
  uint8_t numButtonPrimaryScan;
  uint8_t numButtonTx;
  uint8_t bEarlyWakeUp;
};

struct AUE_Info {
  uint8_t TTWmask;
  uint16_t* feedCoOrd;    // 1204 bytes
  uint16_t* CoOrdForAUE;  // 1200 bytes
  uint16_t StrokeLength[30];
  uint16_t NoOfStrokes;
  uint16_t AUEDataType;
  uint16_t FEED_SIZE;
  uint32_t TTWerr;
  bool sensorFlipX;
  bool sensorFlipY;
  bool coordSwapXY;
};

struct addr_val {
  uint16_t address;
  uint16_t value;
};

// The model's interrupt register map (80 bytes).
struct irq_param {
  struct {
    uint16_t buffer_a;
    uint16_t buffer_b;
    uint16_t buffer_bl;
    uint16_t buffer_size;
  } data;
  struct {
    uint16_t address;
    uint16_t ready_a;
    uint16_t ready_b;
    uint16_t last_buf_a;
    uint16_t lna_saturation;
    uint16_t threshold_detected;
    uint16_t mcu;
    uint16_t reset;
    uint16_t slfcap_pause;
    uint16_t clear_all;
    uint16_t error_mask;
  } status;
  struct {
    uint16_t address;
    uint16_t stop_scan;
    uint16_t start_scan;
    uint16_t stop_scan_delay;
  } command;
  struct {
    uint16_t address;
    uint16_t active;
  } interrupt;
  struct {
    uint16_t address;
    uint16_t abort;
    uint16_t ttw;
  } mcu_command;
  struct {
    uint16_t address;
    uint16_t idle_response;
    uint16_t ttw_response;
  } mcu_status;
  struct {
    uint16_t address;
    uint16_t mcu_on;
  } mcu_control;
  struct {
    addr_val polarity_flag;
    addr_val init_flag;
  } mcu_init;
  struct {
    uint16_t address;
    uint16_t sequence[4];
  } acs;
  addr_val stop_scan_workaround;
};
static_assert(sizeof(irq_param) == 80);

// Entries zor_set_irq_param can change.
enum irq_param_id : uint8_t {
  BUFFER_A_ADDRESS = 0,
  BUFFER_B_ADDRESS = 1,
  BASELINE_BUFFER_ADDRESS = 2,
  RAW_DATA_BUFFER_SIZE = 3,
  FRAME_A_READY = 4,
  FRAME_B_READY = 5,
  MCU_COMMAND_TTW = 6,
  STOP_SCAN_DELAY = 7,
};

struct sAfeContext {
  MM_HANDLE mutex_data;
  MM_HANDLE mutex_command;
  uint16_t* xfer_buf;
  uint32_t notify;
  uint32_t frame_id;
  uint64_t time_us;
  sZorFrameData frame;
  uint16_t frame_size;
  bool frequency_scan;
  uint16_t scan_interval;
  uint16_t burst_freq;
  uint16_t op_pt_index;
  uint16_t int_time;
  uint32_t image_mask;
  uint16_t num_of_frames_since_por;
  uint16_t numRx;
  uint16_t numTx;
  uint16_t numBkgndScan;
  uint16_t numSelfCapTxScan;
  uint16_t numSelfCapRxScan;
  uint8_t numButton;
  uint8_t numButtonPrimaryScan;
  uint8_t numButtonTx;
  uint8_t numButtonMaxPrimaryScan;
  uint16_t Talo_idle;
  uint16_t Talo_TTW;
  uint16_t Talo_state;
  uint16_t Talo_active;
  uint16_t UpdateBaseline;
  uint16_t Suspend;
  uint16_t Resume;
  uint16_t Testing;
  AUE_Info AUEInfo;
  bool is_in_timg;
  struct irq_param irq_param;  // the type of the same name
  bool irq_pause_not_proc;
  uint8_t timeout_enb_flag;
  uint8_t set_irq_timer_flag;
  uint32_t irq_timeout_ms;
  uint16_t spi_event_code;
  // The TALO ran its idle programme when the running inspection job stopped
  // the scan (sanitize leaves idle, which clears the IDLE flag): the restore
  // after the job goes back to it.
  bool idle_before_test;
  // A scan stop cleared the interrupt status with the interrupt off: the
  // edge those bits raised may still come, its line released (command lock).
  bool stale_edge;
};

// Null while the driver is not open.
extern sAfeContext* pAfeCtx;

inline constexpr uint16_t ZOR_FRAME_BUFFER_BYTES = 9344;
inline constexpr uint32_t ZOR_IRQ_TIMEOUT_MS = 333;
inline constexpr uint16_t ZOR_PRODUCT_ID_REGISTER = 0x6000;
inline constexpr int ZOR_ID_ATTEMPTS = 20;
// Wait between two product id reads that found no model: the controller may
// still be powering up.
inline constexpr uint32_t ZOR_ID_RETRY_WAIT_US = 5000;

int zor_open(void);
int zor_init(void);
int verify_chip(uint16_t afeid);
int zor_deinit(void);
int zor_close(void);
// What the panel and controller offer; fields it does not name keep the
// caller's values. Always 0.
int zor_get_hw_cap(afe_hal_hw_cap* cap);
void zor_get_frame_size(uint16_t* frame_size);
int zor_register_dump(void);

// Chip layer support of the driver context: the model's interrupt map copied
// in (0, or -1 without a context), the interrupt watchdog stopped, and one
// map entry changed (0, or -1 for an id it does not know).
int initialize_irq_params(const irq_param* params, size_t size);
void stop_timer(void);
// A stop wrote the interrupt status `status` back to clear it (command lock
// held): when it held bits that raise the line, the next handler run that
// finds the line released has nothing to report and is no glitch.
void zor_irq_status_cleared(uint16_t status);
int zor_set_irq_param(irq_param_id id, uint32_t value);

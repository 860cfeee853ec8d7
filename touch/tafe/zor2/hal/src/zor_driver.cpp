// The controller driver's life: the context and platform opened, the
// controller reset, identified and brought up by its model, and everything
// released again. The state machine is drawn in zor_driver.h.
#include "zor_driver.h"

#include <atomic>
#include <cstring>

#include "mmOSAL.h"
#include "touch_platform.h"
#include "vsl.h"
#include "zeb_debug_trace.h"
#include "zeb_power.h"
#include "zor_chip.h"
#include "zor_common.h"
#include "zor_irq.h"

namespace {

constexpr uint8_t kTraceFile = 3;
// Used for the allocation and for the size told to the transfer layer, which must agree.
constexpr uint32_t kXferBytes = ZOR_XFER_BUF_BYTES;
constexpr uint32_t kFeedBytes = 1204;
constexpr uint32_t kStrokeBytes = 1200;
constexpr uint16_t kRegisterDumpWords = 72;

void trace(uint16_t code) { ZebDebugTrace(ZEB_TRACE_AREA_AFE, kTraceFile, code); }

// A rail without a name is an unused slot of the platform table, and the loops over the rails skip
// it.
bool rail_configured(const TouchPowerCfg& rail) { return rail.name[0] != '\0'; }

// Gives a zeroed buffer, or leaves the pointer null on failure so that a later open tries again.
// An existing buffer is neither cleared nor checked against the requested size.
template <typename T>
bool allocate(T*& p, uint32_t bytes) {
  if (p != nullptr) return true;  // a second open keeps what the first allocated
  p = static_cast<T*>(MM_malloc_timg(static_cast<int>(bytes), __FILE__, __LINE__));
  if (p != nullptr) std::memset(p, 0, bytes);
  return p != nullptr;
}

// Nulling the pointer makes a second release harmless and lets allocate() make a new buffer.
template <typename T>
void release(T*& p) {
  if (p != nullptr) MM_free_timg(p, __FILE__, __LINE__);
  p = nullptr;
}

// The text is a format that must hold exactly one %s. Nothing is released here: what the open has
// already created stays in the context for the next open or for zor_close().
int open_failed(const char* text, uint16_t code) {
  TOUCH_LOG(3, text, "zor_open");
  trace(code);
  return -1;
}

// The context and its locks; a context that exists is reused, and a lock a
// failed earlier open could not create is created now.
int open_context(void) {
  if (pAfeCtx == nullptr) {
    sAfeContext* ctx =
        static_cast<sAfeContext*>(MM_malloc_timg(static_cast<int>(sizeof(sAfeContext)), __FILE__, __LINE__));
    if (ctx == nullptr) return open_failed("%s: Cannot allocate memory for pAfeCtx", 1);
    // The zeroes matter: null lock and buffer pointers are what mark them as not yet created.
    std::memset(static_cast<void*>(ctx), 0, sizeof *ctx);
    pAfeCtx = ctx;
    zor_chip_layer_reset();
    zor_com_reset();
  }
  if (pAfeCtx->mutex_data == nullptr && MM_CriticalSection_Create_tImg(&pAfeCtx->mutex_data) != 0) {
    // Cleared so that the next open sees the lock as missing and tries again.
    pAfeCtx->mutex_data = nullptr;
    return open_failed("%s: Cannot create pAfeCtx->mutex_data", 2);
  }
  if (pAfeCtx->mutex_command == nullptr && MM_CriticalSection_Create_tImg(&pAfeCtx->mutex_command) != 0) {
    pAfeCtx->mutex_command = nullptr;
    return open_failed("%s: Cannot create pAfeCtx->mutex_command", 3);
  }
  return 0;
}

// Runs on every open, so a reused context starts with fresh counters as well as the configured
// line counts.
void copy_sensor_counts(sAfeContext& c) {
  const sensor_info_s& info = sensor_config.info;
  c.numRx = info.rx_count;
  c.numTx = info.tx_count;
  c.numBkgndScan = info.bscan_pulses;
  c.numSelfCapTxScan = info.selfcap_tx_pulses;
  c.numSelfCapRxScan = info.selfcap_rx_pulses;
  c.frequency_scan = false;
  c.frame_id = 0;
  c.notify = 0;
  c.time_us = 0;
  c.num_of_frames_since_por = 0;
  c.scan_interval = 0;
  c.int_time = 0;
  c.burst_freq = 0;
  c.op_pt_index = 0;
  c.numButton = 0;
  c.numButtonPrimaryScan = 0;
  c.numButtonTx = 0;
  c.numButtonMaxPrimaryScan = 0;
  c.image_mask = 3;
  const sensor_button_s& b = sensor_config.button;
  // Without buttons the four button counts keep the zeroes set above.
  if (b.count != 0) {
    c.numButton = static_cast<uint8_t>(b.count);
    c.numButtonPrimaryScan = static_cast<uint8_t>(b.tx_count_of_data);
    c.numButtonMaxPrimaryScan = static_cast<uint8_t>(info.total_tx_count);
    uint8_t tx = 0;
    // 255 marks an unused entry: 3, 4, 255, 255 counts as two Tx lines.
    for (uint8_t m : b.tx_mapping) tx = static_cast<uint8_t>(tx + (m != 255 ? 1 : 0));
    c.numButtonTx = tx;
  }
}

// Failures are ignored here; bring_up() switches the rails on again and logs those that fail.
void set_rails(int mode) {
  for (const TouchPowerCfg& rail : touch_platform.sTouchPowerCfg) {
    if (rail_configured(rail)) (void)touch_kwv_set(rail.id, mode);
  }
}

// Holds the command lock for a scope, so each return path gives it back. The context and its lock
// must exist beforehand and outlive the scope, because the destructor goes through pAfeCtx again.
class CommandLock {
 public:
  CommandLock() { (void)MM_CriticalSection_Enter(pAfeCtx->mutex_command); }
  ~CommandLock() { (void)MM_CriticalSection_Leave(pAfeCtx->mutex_command); }
  CommandLock(const CommandLock&) = delete;
  CommandLock& operator=(const CommandLock&) = delete;
};

// Up to ZOR_ID_ATTEMPTS product id reads, with a wait after each read that
// found no model; the model index or -1, the last id read in *id.
int detect(uint16_t* id) {
  for (int attempt = 0; attempt < ZOR_ID_ATTEMPTS; ++attempt) {
    // The wait comes before a repeat, never after the last read: three attempts would wait twice.
    if (attempt > 0) Zeb_BusyWait(ZOR_ID_RETRY_WAIT_US);
    TOUCH_LOG(2, "%s: Reading Product ID", "zor_init");
    uint16_t value = 0;
    // A failed read counts as id 0, so whatever the transfer left in value is not taken for an id.
    if (chip_read(ZOR_PRODUCT_ID_REGISTER, &value, 1) != 0) value = 0;
    *id = value;
    TOUCH_LOG(2, "%s: Product ID = %d / 0x%04x", "zor_init", value, value);
    const int index = verify_chip(value);
    if (index >= 0) return index;
    TOUCH_LOG(3, "%s: Touch id invalid! Waiting for AFE to power up", "zor_init");
    trace(33);
  }
  return -1;
}

// Takes the controller from power-up to scanning: interrupt off, rails on, reset pulse,
// identification, then the model's own two steps. The caller holds the command lock, and
// zor_open() must already have set the platform data and irq_timeout_ms.
int bring_up(void) {
  sAfeContext& c = *pAfeCtx;
  // Timeouts stay off during the bring-up and are enabled at its end, so a failed attempt leaves
  // them off.
  c.timeout_enb_flag = 0;
  c.set_irq_timer_flag = 0;
  c.frequency_scan = false;
  c.frame_id = 0;
  (void)touch_gpio_config(touch_platform.sResetCfg.GpioNum, touch_platform.sResetCfg.Active);
  (void)touch_gpio_config(touch_platform.sIrqCfg.GpioNum, touch_platform.sIrqCfg.Active);
  (void)chip_disable_irq();
  for (const TouchPowerCfg& rail : touch_platform.sTouchPowerCfg) {
    if (!rail_configured(rail)) continue;
    const int r = touch_kwv_set(rail.id, TS_POWER_MODE_ON);
    // A rail that fails does not stop the bring-up; the id read further down decides whether the
    // controller is there.
    if (r != 0) {
      TOUCH_LOG(3, "%s: failed to turn on power rail %s (%d)", "zor_init", rail.name, r);
      trace(32);
    }
  }
  (void)chip_reset_pin(false);
  Zeb_BusyWait(20);
  (void)chip_reset_pin(true);
  // The controller gets 20 ms after the reset pulse before the first id read, against 20
  // microseconds for the pulse itself.
  Zeb_BusyWait(20000);
  // The reset pulse wipes the MCU: whatever image it held is gone, and the
  // bring-up loads its own again (after a controller reset it would
  // otherwise start an MCU with no programme).
  firmware.current_supported_firmware = 0;

  // The model of an earlier bring-up is let go first, so a failed detection does not end with the
  // old one still selected.
  zor_chip_release();
  uint16_t id = 0;
  const int index = detect(&id);
  // The id must be known and its model selected before chip is used below; with a negative index
  // the selection is not attempted.
  if (index < 0 || !zor_chip_select(id)) {
    TOUCH_LOG(3, "%s: AFE not detected!", "zor_init");
    trace(34);
    return -1;
  }
  TOUCH_LOG(2, "%s: HW properly detected", "zor_init");
  chip->hal_info.afe_id = id;

  // Any non-zero result fails the bring-up: platform failures are positive.
  int r = chip->init.configure_runtime != nullptr ? chip->init.configure_runtime() : -1;
  // A missing hook was turned into -1 above, so a model has to supply this step, and likewise the
  // next one.
  if (r != 0) {
    TOUCH_LOG(3, "%s: configure_runtime() failed (%d)", "zor_init", r);
    trace(35);
    return -1;
  }
  // Runs only once the runtime configuration has succeeded.
  r = chip->init.initialization_sequence != nullptr ? chip->init.initialization_sequence() : -1;
  if (r != 0) {
    TOUCH_LOG(3, "%s: Failed to initialize AFE scan! (%d)", "zor_init", r);
    trace(36);
    return -1;
  }
  c.notify = 1;
  // The flags go up before the watchdog is armed, since set_irq_timer_flag is passed to it.
  c.timeout_enb_flag = 1;
  c.set_irq_timer_flag = 1;
  (void)touch_set_timeout(TOUCH_TIMER_IRQ_WATCHDOG, c.irq_timeout_ms, c.set_irq_timer_flag);
  zor_irq_expect_served_edge();
  return 0;
}

}  // namespace

int verify_chip(uint16_t afeid) { return zor_chip_find(afeid); }

// Prepares memory, locks, platform, pins, rails, SPI and interrupt, but leaves reset and
// identification to zor_init(). After a failure it can be called again: existing context, locks
// and buffers are reused.
int zor_open(void) {
  if (open_context() != 0) return -1;
  sAfeContext& c = *pAfeCtx;
  copy_sensor_counts(c);
  c.irq_pause_not_proc = true;
  // One size serves both the frame and its baseline, and zor_get_frame_size() reports it.
  c.frame_size = ZOR_FRAME_BUFFER_BYTES;
  if (!allocate(c.xfer_buf, kXferBytes)) return open_failed("%s: Cannot allocate memory for pAfeCtx->xfer_buf", 4);
  if (!allocate(c.frame.data, c.frame_size)) return open_failed("%s: Cannot allocate memory for pAfeCtx->frame", 5);
  if (!allocate(c.frame.baseline, c.frame_size)) {
    return open_failed("%s: Cannot allocate memory for pAfeCtx->baseline", 6);
  }
  zor_set_xfer_buffer(c.xfer_buf, kXferBytes);
  c.spi_event_code = 0;
  // Has to precede the pin, rail, SPI and interrupt calls, which take their settings from
  // touch_platform.
  if (touch_platform_open(2, 4, &touch_platform, sizeof touch_platform) != RET_TS_PLATFORM_OK) return -1;
  (void)touch_gpio_config(touch_platform.sResetCfg.GpioNum, touch_platform.sResetCfg.Active);
  (void)touch_gpio_config(touch_platform.sIrqCfg.GpioNum, touch_platform.sIrqCfg.Active);
  (void)touch_timer_open();
  // Each rail is opened before set_rails() switches it.
  for (const TouchPowerCfg& rail : touch_platform.sTouchPowerCfg) {
    if (rail_configured(rail)) (void)touch_kwv_open(rail.id, rail.name);
  }
  set_rails(TS_POWER_MODE_ON);
  (void)touch_spi_open(&touch_platform.sTouchSpiCfg);
  c.timeout_enb_flag = 0;
  c.set_irq_timer_flag = 0;
  // Kept in the context for bring_up(), which arms the interrupt watchdog with it.
  c.irq_timeout_ms = ZOR_IRQ_TIMEOUT_MS;
  c.Talo_idle = 0;
  c.UpdateBaseline = 0;
  c.Testing = 0;
  c.AUEInfo.TTWmask = 0;
  zor_set_ttw_data_type(0);
  // If the second allocation fails, the first buffer stays in the context for reuse or for
  // zor_close() to free.
  if (!allocate(c.AUEInfo.feedCoOrd, kFeedBytes) || !allocate(c.AUEInfo.CoOrdForAUE, kStrokeBytes)) {
    return open_failed("%s: Cannot allocate memory for pAfeCtx->AUEInfo", 7);
  }
  (void)touch_irq_open(touch_platform.sIrqCfg.GpioNum, touch_platform.IrqTrigger);
  (void)touch_trax_tracer_register();
  (void)chip_disable_irq();
  return 0;
}

// Requires a successful zor_open(). The lock covers the whole bring-up, waits included, so other
// holders of the command lock wait until it ends.
int zor_init(void) {
  if (pAfeCtx == nullptr || pAfeCtx->mutex_command == nullptr) {
    TOUCH_LOG(3, "%s: driver not open", "zor_init");
    return -1;
  }
  CommandLock lock;
  return bring_up();
}

// Leaves memory, rails and platform open, so zor_init() can follow without another open. A driver
// that is not open counts as success.
int zor_deinit(void) {
  if (pAfeCtx == nullptr || pAfeCtx->mutex_command == nullptr) return 0;
  CommandLock lock;
  // Console register access is refused from here on, unless the controller
  // stays up serving touch-to-wake: its island path needs the model.
  if (!std::atomic_ref<bool>(pAfeCtx->is_in_timg).load()) zor_chip_release();
  return 0;
}

// Shuts down the hardware first and frees memory last. The platform steps run even without a
// context, in which case 1 is returned. It takes no lock, and as it destroys both locks, no
// command may still be running.
int zor_close(void) {
  zor_release_firmware();
  // The rails go off: the MCU keeps no image.
  firmware.current_supported_firmware = 0;
  (void)touch_irq_close(touch_platform.sIrqCfg.GpioNum);
  (void)touch_timer_close();
  // The rails are switched off while they are still open; the loop after it closes them.
  set_rails(TS_POWER_MODE_OFF);
  for (const TouchPowerCfg& rail : touch_platform.sTouchPowerCfg) {
    if (rail_configured(rail)) (void)touch_kwv_close(rail.id);
  }
  (void)touch_spi_close(&touch_platform.sTouchSpiCfg);
  (void)touch_gpio_config(touch_platform.sResetCfg.GpioNum, touch_platform.sResetCfg.Suspend);
  (void)touch_gpio_config(touch_platform.sIrqCfg.GpioNum, touch_platform.sIrqCfg.Suspend);
  (void)touch_platform_close();
  zor_chip_release();
  // The transfer layer must drop its pointer before the buffer is freed below.
  zor_set_xfer_buffer(nullptr, 0);
  if (pAfeCtx == nullptr) return 1;
  sAfeContext& c = *pAfeCtx;
  release(c.xfer_buf);
  release(c.frame.data);
  release(c.frame.baseline);
  release(c.AUEInfo.CoOrdForAUE);
  release(c.AUEInfo.feedCoOrd);
  if (c.mutex_data != nullptr) (void)MM_CriticalSection_Release_tImg(c.mutex_data);
  if (c.mutex_command != nullptr) (void)MM_CriticalSection_Release_tImg(c.mutex_command);
  sAfeContext* ctx = pAfeCtx;
  // The global is cleared before the memory goes, so it never points at a freed context.
  pAfeCtx = nullptr;
  MM_free_timg(ctx, __FILE__, __LINE__);
  return 0;
}

// Describes the configured sensor rather than the detected chip, so it also works before the
// driver is open. Fields not written here keep the caller's values, among them the noise modes
// without classes.
int zor_get_hw_cap(afe_hal_hw_cap* cap) {
  if (cap == nullptr) return 0;
  // Decided once, so that entering and leaving the lock always match.
  const bool locked = pAfeCtx != nullptr && pAfeCtx->mutex_command != nullptr;
  if (locked) (void)MM_CriticalSection_Enter(pAfeCtx->mutex_command);
  const sensor_info_s& info = sensor_config.info;
  cap->tx_lines = info.tx_count;
  cap->rx_lines = info.rx_count;
  cap->num_buttons = static_cast<uint8_t>(sensor_config.button.count & 0xFF);
  cap->selfcap_tx_pulses = info.selfcap_tx_pulses;
  cap->selfcap_rx_pulses = info.selfcap_rx_pulses;
  cap->num_noise_unit = info.bscan_pulses;
  cap->num_noise_unit_freq_shift = info.tx_count;
  cap->num_noise_frame_freq_shift = 1;
  afe_hal_power_mode_capability& active = cap->power_mode[AFE_HAL_POWER_MODE_ACTIVE];
  active.enabled = true;
  active.default_afe_op_pt_class = 0;
  cap->num_op_pts = 0;
  for (uint16_t mode = 0; mode < AFE_HAL_NUM_NOISE_MODES && mode < AFE_CFG_INTEGRATION_MODES; ++mode) {
    const uint16_t classes = tsc_config.scan.active.integration_mode[mode].class_cnt;
    if (classes == 0) continue;
    uint16_t points = 0;
    for (const tsc_op_mode_s& m : tsc_config.op_modes) {
      // Entries with frequency 0 are not counted as operating points.
      if (m.integration_mode == mode && m.mc.frequency != 0) ++points;
    }
    afe_hal_noise_mode_capability& noise = active.noise_mode[mode];
    noise.num_of_op_pts_per_class = points;
    noise.num_of_classes = points != 0 ? classes : 0;
    // The total grows by classes, not by points: 3 classes with 4 matching entries add 3 and
    // report 4 points per class.
    if (points != 0) cap->num_op_pts = static_cast<uint16_t>(cap->num_op_pts + classes);
  }
  if (locked) (void)MM_CriticalSection_Leave(pAfeCtx->mutex_command);
  return 0;
}

// Reports 0 while the driver has no context; a null pointer is ignored.
void zor_get_frame_size(uint16_t* frame_size) {
  if (frame_size == nullptr) return;
  *frame_size = pAfeCtx != nullptr ? pAfeCtx->frame_size : 0;
}

// Reads 72 consecutive words from the product id register in one transfer and logs them. It needs
// a selected model, returning -1 without one; a failed read returns its own code and logs no
// words.
int zor_register_dump(void) {
  if (chip == nullptr || chip->access.chip.read == nullptr) return -1;
  uint16_t words[kRegisterDumpWords] = {};
  const int r = chip->access.chip.read(ZOR_PRODUCT_ID_REGISTER, words, kRegisterDumpWords);
  if (r != 0) return r;
  for (uint16_t i = 0; i < kRegisterDumpWords; ++i) {
    TOUCH_LOG(3, "%s: 0x%04X = 0x%04X", "zor_register_dump", ZOR_PRODUCT_ID_REGISTER + i, words[i]);
  }
  return 0;
}

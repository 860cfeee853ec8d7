// The island image's interrupt path, used while the TALO serves
// touch-to-wake: one status read per interrupt, classified as
//
//   error bits -> cleared whole | reset -> ZOR_EVENT_RESET (-3)
//   MCU report: double tap (32) -> no read; strokes (64) -> coordinate feed;
//               idle reports (256, 512) and unknown words -> invalid, cleared
//   threshold (idle touch) -> newest buffer and baseline, scan stopped
//   frame ready -> buffer read (the island image does not process frames)
//
// A double tap or a stroke report tells the TALO to go on (ttw_continue) and
// sets ZOR_EVENT_TTW. Only the island record (chip_timg) is called here.
#include "vsl.h"
#include "zeb_debug_trace.h"
#include "zor_chip.h"
#include "zor_driver.h"
#include "zor_irq.h"
#include "zor_lock.h"

namespace {

constexpr uint8_t kTraceFile = 4;  // the controller driver's island twin
void trace(uint16_t code) { ZebDebugTrace_tImg(ZEB_TRACE_AREA_AFE, kTraceFile, code); }

using Lock = ZorLock;

// What one status word means to the handler. The defaults describe a rejected status: nothing to
// read, and every status bit acknowledged.
struct Classified {
  bool data_available = false;
  bool read_buf[3] = {true, false, false};  // frame, baseline, gesture feed
  uint16_t data_address = 0;
  // Two words written from the status address on. Paths that bail out early keep 0xFFFF, so the
  // whole status is cleared; accepted ones narrow the first word to the bits they served.
  uint16_t clear[2] = {0xFFFF, 0};
  int ttw_response = 0;
};

// With both buffers ready and last_buf_a set, read_newest takes A and acknowledges both, dropping
// the older B. Without read_newest it takes B and acknowledges only B, so A's ready bit stays up
// for a later pass.
int select_buffer_timg(Classified& k, const irq_param& p, uint16_t status, bool read_newest) {
  const bool a = (status & p.status.ready_a) != 0;
  const bool b = (status & p.status.ready_b) != 0;
  const bool last_a = (status & p.status.last_buf_a) != 0;
  uint16_t mask = 0;
  if (a && b) {
    const bool take_a = read_newest ? last_a : !last_a;
    k.data_address = take_a ? p.data.buffer_a : p.data.buffer_b;
    mask = read_newest ? static_cast<uint16_t>(p.status.ready_a | p.status.ready_b)
                       : (take_a ? p.status.ready_a : p.status.ready_b);
  } else if (a) {
    k.data_address = p.data.buffer_a;
    mask = p.status.ready_a;
  } else if (b) {
    k.data_address = p.data.buffer_b;
    mask = p.status.ready_b;
  } else {
    TOUCH_LOG(3, "%s: IRQ: frame ready not detected, unexpected status 0x%04X", "select_buffer_timg", status);
    trace(49);
    return -1;
  }
  k.clear[0] = static_cast<uint16_t>(mask | p.status.lna_saturation);
  return 0;
}

// Returns -1 for a reset and -2 for a rejected status. Zero alone does not promise data: the
// caller must also check data_available.
int parse_irq_status_timg(sAfeContext& c, Classified& k, uint16_t status) {
  const irq_param& p = c.irq_param;
  // Tested before the reset bit, so a status carrying both counts as an error and raises no reset
  // event.
  if ((status & p.status.error_mask) != 0) {
    TOUCH_LOG(3, "parse_irq_status(): Invalid IRQ status [%#x]", status);
    trace(50);
    return -2;
  }
  if ((status & p.status.reset) != 0) {
    TOUCH_LOG(3, "RESET Detected");
    trace(51);
    return -1;
  }
  if ((status & p.status.mcu) != 0) {
    uint16_t word = 0;
    uint16_t type = 0;
    int r = chip_timg->access.chip.read(p.mcu_status.address, &word, 1);
    if (r == 0) r = zor_parse_ttw_data_type(chip_timg->mcu.parse_status, word, &type);
    if (r != 0) {
      TOUCH_LOG(3, "parse_irq_status(): Invalid TALO status [%#x] => %#x (was expecting %#x)", p.mcu_status.address,
                word, p.mcu_status.idle_response);
      trace(52);
      return -2;
    }
    if (type == 512 || type == 256) {
      TOUCH_LOG(3, "parse_irq_status(): Invalid TALO status [IDLE]");
      trace(53);
      return -2;
    }
    k.read_buf[0] = false;
    // Set only after the report is accepted. Ready bits in the same status are not acknowledged
    // here and survive the clear.
    k.clear[0] = p.status.mcu;
    if (type == 32) {
      TOUCH_LOG(2, "DOUBLE_TAP Detected");
      k.ttw_response = 32;
      // data_available stays false, so the handler skips its read section and acts on ttw_response
      // alone.
      return 0;
    }
    if (type == 64) {
      k.ttw_response = 64;
      k.read_buf[2] = true;
    }
    k.data_available = true;
    return 0;
  }
  if ((status & p.status.threshold_detected) != 0) {
    if (select_buffer_timg(k, p, status, true) != 0) return 0;
    k.clear[0] = static_cast<uint16_t>(k.clear[0] | p.status.threshold_detected);
    k.read_buf[1] = true;
    k.data_available = true;
    return chip_timg->access.write_word(p.command.address, p.command.stop_scan);
  }
  // Takes the older buffer when both are ready, which keeps frames in order.
  if (select_buffer_timg(k, p, status, false) == 0) k.data_available = true;
  return 0;
}

// The frame record of a frame read in the island image (never processed here).
void prepare_irq_frame_timg(sAfeContext& c) {
  sZorFrameData& f = c.frame;
  // Under a frequency scan the record keeps its earlier scan settings, while the frame id and
  // event below still advance.
  if (c.frequency_scan) {
    TOUCH_LOG(3, "Not supported in tImage");
    trace(54);
  } else {
    f.op_pt_index = c.op_pt_index;
    f.scan_interval = c.scan_interval;
    f.burst_freq = c.burst_freq;
    f.numRx = static_cast<uint8_t>(c.numRx);
    f.numTx = static_cast<uint8_t>(c.numTx);
    f.numBkgndScan = static_cast<uint8_t>(c.numBkgndScan);
    f.numSelfCapTxScan = static_cast<uint8_t>(c.numSelfCapTxScan);
    f.numSelfCapRxScan = static_cast<uint8_t>(c.numSelfCapRxScan);
    f.scan_mode = ZOR_NORMAL_SCAN;
    f.frame_type = 2;  // hybrid
  }
  f.frame_id = ++c.frame_id;
  f.notify = c.notify;
  // Keeps pending reset, suspend and timeout events and drops the rest, including an unconsumed
  // ZOR_EVENT_TTW.
  c.spi_event_code = static_cast<uint16_t>(
      (c.spi_event_code & (ZOR_EVENT_RESET | ZOR_EVENT_SUSPEND | ZOR_EVENT_TIMEOUT)) | ZOR_EVENT_FRAME_READY);
}

}  // namespace

// Returns 0 for a frame or a wake gesture, -3 for a reset, -1 for a null context or record or a
// failed status read, and -4 when nothing usable came of the interrupt.
int zor_irq_handler_timg(sAfeContext* ctx, unsigned client_parameter) {
  (void)client_parameter;
  if (ctx == nullptr || chip_timg == nullptr) return -1;
  sAfeContext& c = *ctx;
  Lock command(c.mutex_command);
  const irq_param& p = c.irq_param;
  uint16_t status = 0;
  const int rs = chip_timg->access.chip.read(p.status.address, &status, 1);
  if (rs != 0) {
    TOUCH_LOG(3, "IRQ Status Read Failed (%d)", rs);
    trace(55);
    return -1;
  }
  Classified k;
  int result = -4;
  const int r = parse_irq_status_timg(c, k, status);
  if (r == -1) {
    TOUCH_LOG(3, "REINIT Detected");
    trace(56);
    c.spi_event_code = static_cast<uint16_t>(c.spi_event_code | ZOR_EVENT_RESET);
    result = -3;
  } else if (r == 0 && k.data_available) {
    // Taken inside the command lock, the same order zor_enter_idle_mode uses; reversing it in one
    // place could deadlock.
    Lock data(c.mutex_data);
    if (k.read_buf[2] && k.ttw_response == 64) {
      if (chip_timg->mcu.get_gesture_feed != nullptr) (void)chip_timg->mcu.get_gesture_feed();
    } else {
      const uint16_t words = p.data.buffer_size;
      const uint16_t capacity = static_cast<uint16_t>(c.frame_size / 2);
      // buffer_size counts words and frame_size bytes, so the smaller limit protects the frame
      // arrays. With frame_size 4480 the capacity is 2240 words, and a buffer_size of 2400 is cut
      // to 2240.
      const uint16_t n = words < capacity ? words : capacity;
      int rd = 0;
      if (k.read_buf[1] && n != 0) {
        rd |= chip_timg->access.chip.read(p.data.buffer_bl, reinterpret_cast<uint16_t*>(c.frame.baseline), n);
      }
      if (k.read_buf[0] && n != 0) {
        rd |= chip_timg->access.chip.read(k.data_address, reinterpret_cast<uint16_t*>(c.frame.data), n);
      }
      // After a failed read the frame id does not advance and the result stays -4, yet the buffer
      // is still acknowledged below.
      if (rd == 0) {
        prepare_irq_frame_timg(c);
        result = 0;
      }
    }
  }
  // Follows the reads so that a buffer is not acknowledged while it is still being copied. Reset
  // and rejected statuses come through here too; a failed write is logged without changing the
  // result.
  const int rw = chip_timg->access.chip.write(p.status.address, k.clear, 2);
  if (rw != 0) {
    TOUCH_LOG(3, "IRQ Status Write Failed (%d)", rw);
    trace(57);
  }
  if (k.ttw_response == 32 || k.ttw_response == 64) {
    if (chip_timg->mcu.ttw_continue != nullptr) (void)chip_timg->mcu.ttw_continue();
    c.spi_event_code = static_cast<uint16_t>(c.spi_event_code | ZOR_EVENT_TTW);
    result = 0;
  }
  return result;
}

// Does not wait for an interrupt: it consumes at most one pending event per call, reset first.
// Returns -1 for a reset, 1 for a wake gesture and 0 otherwise, whether or not a frame was ready.
int zor_wait_for_frame_timg(void) {
  if (pAfeCtx == nullptr) return 0;
  sAfeContext& c = *pAfeCtx;
  Lock command(c.mutex_command);
  uint16_t& e = c.spi_event_code;
  if ((e & ZOR_EVENT_RESET) != 0) {
    e = static_cast<uint16_t>(e & ~ZOR_EVENT_RESET);
    TOUCH_LOG(3, "REINIT Detected");
    trace(58);
    return -1;
  }
  if ((e & ZOR_EVENT_TTW) != 0) {
    e = static_cast<uint16_t>(e & ~ZOR_EVENT_TTW);
    const uint16_t type = zor_ttw_data_type();
    return type == 32 || type == 64 ? 1 : 0;
  }
  if ((e & ZOR_EVENT_FRAME_READY) != 0) e = static_cast<uint16_t>(e & ~ZOR_EVENT_FRAME_READY);
  return 0;
}

void zor_get_frame_timg(void* data, int ret) {
  (void)data;
  if (pAfeCtx == nullptr) return;
  sAfeContext& c = *pAfeCtx;
  if (ret == -3 || ret == -1) {
    Lock command(c.mutex_command);
    TOUCH_LOG(3, "REINIT Detected");
    trace(59);
    return;
  }
  if (ret == 0) {
    Lock guard(c.mutex_data);
    const uint8_t type = c.frame.frame_type;
    // Type 2 is what prepare_irq_frame_timg stamps, so an ordinary frame ends in this log and data
    // is left untouched.
    if (type == 2 || type == 16 || type == 32) {
      TOUCH_LOG(3, "Not supported in tImage");
      trace(60);
    }
  }
}

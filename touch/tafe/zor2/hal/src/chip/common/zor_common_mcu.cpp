// The MCU command protocol, the firmware check-and-load and the touch-to-wake
// parameter words of the models whose MCU takes its commands through a command
// word and a CPU control register, each with its own registers, timing and
// texts.
#include <algorithm>

#include "vsl.h"
#include "zor_bringup.h"
#include "zor_common.h"
#include "zor_controller_def.h"
#include "zor_driver.h"

// The flags and the command word go out before cpu_control is set to 1, so everything is in place
// by then. Each write is attempted even after a failed one, and the results are ORed, so 0 means
// that all succeeded.
int zor_com_mcu_send_command(const zor_mcu_protocol& p, uint16_t command, bool init) {
  int r = 0;
  if (init) {
    r |= p.write_word(p.polarity_flag, 0);
    r |= p.write_word(p.init_flag, zor_def::kMcuHandshake);
  }
  r |= p.write_word(p.command, command);
  if (init) r |= p.write_word(p.cpu_control, 1);
  return r;
}

// fw_flag is the bit of the wanted image in the record of what is loaded; a match returns 0
// without touching the MCU. A null image fails even when that bit is already set.
int zor_com_check_and_load_firmware(const zor_mcu_protocol& p, uint16_t* fwimage, bool init, uint16_t fw_flag) {
  const char* const fn = p.log_function;
  if (fn != nullptr) TOUCH_LOG(2, "%s Load FW: %d", fn, fw_flag);
  if (fwimage == nullptr) return -1;
  if ((firmware.current_supported_firmware & fw_flag) != 0) {
    if (fn != nullptr) TOUCH_LOG(2, "%s The right FW has already been loaded", fn);
    return 0;
  }
  // Without init the MCU must be stopped before its image is overwritten. If it does not stop,
  // nothing is downloaded and the record of the loaded image stays valid.
  if (!init) {
    int r = zor_com_mcu_send_command(p, p.deactivate, false);
    p.delay(p.deactivate_wait_us);
    r |= p.check_deactivated();
    if (r != 0) {
      if (fn != nullptr) TOUCH_LOG(3, "%s Failed to deactivate MCU", fn);
      return r;
    }
  }
  const int r = zor_com_load_firmware(fwimage, p.image_words);
  // Only a complete download makes the image the one in the MCU; one that
  // stopped half way leaves no known image behind (a refused protocol word
  // wrote nothing: the image in place stays).
  if (r == 0) {
    // The third word from the end of the image carries its flag bits, which the test at the top
    // compares with fw_flag; image_words must therefore be at least 3.
    firmware.current_supported_firmware = fwimage[p.image_words - 3];
  } else if (r == -1) {
    firmware.current_supported_firmware = 0;
  }
  return r;
}

// Order matters: image, configuration parameters, partial-scan polarity, then the handshake words.
// A failure in the first two ends the start-up with -1.
int zor_com_initialize_mcu(zor_chip& c, const zor_mcu_protocol& p, const zor_mcu_startup& s) {
  const auto trace = [&s](uint16_t code) {
    if (s.trace != nullptr) s.trace(code);
  };
  bool absent = false;
  uint16_t* image = zor_com_firmware_image(ACTIVE_FW, p.image_words, s.function, s.missing, &absent);
  if (absent) trace(s.trace_missing);
  // Stays -1 when no image is found, so a missing image takes the same path as a failed download.
  int load = -1;
  if (image != nullptr) {
    // With several firmware images the load is skipped if the active one is already in place; with
    // a single one it is downloaded each time.
    load = firmware.mul_fw != 0 ? zor_com_check_and_load_firmware(p, image, true, 1)
                                : zor_com_load_firmware(image, p.image_words);
  }
  if (load != 0) {
    TOUCH_LOG(3, "%sTalo firmware download failed", s.prefix);
    trace(s.trace_download);
    return -1;
  }
  TOUCH_LOG(2, "%sTalo firmware download SPI write successful", s.prefix);
  // A model without this hook fails the start-up, whereas the partial-scan hook below is optional.
  if (c.config.update_configparams_for_mcu == nullptr || c.config.update_configparams_for_mcu() != 0) {
    TOUCH_LOG(3, "%sTALO config params failed", s.prefix);
    trace(s.trace_params);
    return -1;
  }
  TOUCH_LOG(2, "%sTalo Config params SPI write successful", s.prefix);
  if (c.config.update_partial_scan_polarity_ram != nullptr) c.config.update_partial_scan_polarity_ram();
  int r = p.write_word(p.init_flag, zor_def::kMcuHandshake);
  r |= p.write_word(p.cpu_control, 0);
  if (r != 0) {
    TOUCH_LOG(3, "%sMCU initialization failed (%d)", s.failed_prefix, r);
    trace(s.trace_handshake);
  }
  // Done even after a failed handshake; the failure reaches the caller through r.
  c.scan.update_state(ZOR400X_MCU, 0);
  return r;
}

// Either wakes the MCU by command, waits and checks that it has stopped, or just writes 0 to
// cpu_control. The states are cleared before the check, so they are cleared whatever it finds.
int zor_com_mcu_leave_idle(const zor_chip& c, uint16_t cpu_control, bool wait_stop) {
  constexpr uint16_t kWake = 15;
  constexpr uint32_t kWakeWaitUs = 1000;
  int r = 0;
  if (wait_stop) {
    r |= c.mcu.send_command(kWake, false);
    c.access.chip.delay(kWakeWaitUs);
  } else {
    r |= c.access.write_word(cpu_control, 0);
  }
  if (c.scan.update_state != nullptr) {
    c.scan.update_state(ZOR400X_MCU, 0);
    c.scan.update_state(ZOR400X_IDLE, 0);
  }
  if (wait_stop) r |= c.mcu.check_deactivation();
  return r;
}

// Halts the MCU, restores the active image where there are several, clears the scan states and
// restarts normal scanning. Errors are collected in r and no step returns early, so the restart is
// attempted even after a failed halt or a missing image.
int zor_com_exit_ttw(const zor_chip& c, const zor_ttw_exit& e) {
  constexpr uint16_t kHalt = 0xF00F;
  constexpr uint16_t kActiveFwBit = 1;
  int r = e.stop_scan_first ? c.scan.stop_scan() : 0;
  r |= c.mcu.send_command(kHalt, e.halt_init);
  c.access.chip.delay(e.halt_wait_us);
  r |= c.mcu.check_deactivation();
  if (firmware.mul_fw != 0) {
    uint16_t* image = zor_com_firmware_image(ACTIVE_FW, e.image_words, e.function, e.missing, nullptr);
    if (image == nullptr) {
      if (e.trace != nullptr) e.trace(e.trace_missing);
      r = -1;
    } else {
      r |= e.load(image, true, kActiveFwBit);
    }
  }
  if (c.scan.update_state != nullptr) {
    c.scan.update_state(ZOR400X_IDLE, 0);
    c.scan.update_state(ZOR400X_TTW, 0);
    c.scan.update_state(ZOR400X_MCU, 0);
    c.scan.update_state(ZOR400X_ACTIVE, 0);
  }
  // The normal line set must be back before the scan rate is set and the scan started, as the
  // touch-to-wake types use panel lines only.
  if (c.config.update_inuse_param != nullptr) c.config.update_inuse_param(ZOR_NORMAL_SCAN);
  r |= c.op_pt.set_scan_rate != nullptr ? c.op_pt.set_scan_rate(c.scan.active_scan_rate) : -1;
  r |= c.scan.set_scan_mode(ZOR400X_MUTUAL_FREE_RUN, false);
  r |= c.scan.start_scan(false);
  // Keeps the low 16 bits and extends their sign, so both -1 and 0xFFFF come back as -1.
  return static_cast<int16_t>(static_cast<uint16_t>(r));
}

// With split_count set, the count fills both bytes: 4 gives 0x0404, otherwise 0x0004.
uint16_t zor_com_partial_scan_word(void) {
  const uint16_t pc = static_cast<uint16_t>(common_param.partial_count & 0xFF);
  return static_cast<uint16_t>(split_count != 0 ? pc | (pc << 8) : pc);
}

void zor_com_gesture_params(uint16_t base, zor_ram_word (&out)[kZorGestureParamWords]) {
  // Stands in when no operating point is chosen, so the thresholds are written as zero.
  static const tsc_op_mode_s kNone{};
  const tsc_op_mode_s& m = op_mode != nullptr ? *op_mode : kNone;
  const tsc_t& t = tsc_config;
  const uint16_t fr = t.scan.gesture_idle.frame_rate;
  // Multiplied in 32 bits, then limited to 1023: rate 120 with bpriod 500 gives 60, with 10000 it
  // gives 1200 and is cut to 1023.
  const uint32_t period = std::min<uint32_t>(static_cast<uint32_t>(fr) * t.mc.gesture_idle.bpriod / 1000u, 1023u);
  const auto at = [base](uint16_t offset) { return static_cast<uint16_t>(base + offset); };
  const auto u16 = [](int32_t v) { return static_cast<uint16_t>(v); };
  // Listed in the order zor_com_write_ram_words sends them, not by address. The word at 0x09 packs
  // three 3-bit shifts: 3, 2 and 1 give 0x600 + 0x80 + 0x08 = 0x688.
  const zor_ram_word words[kZorGestureParamWords] = {
      {at(0x0D), common_param.dco_nmin},
      {at(0x0E), common_param.dco_nmax},
      {at(0x00), fr},
      {at(0x01), 0x1E01},
      {at(0x02), 0x4201},
      {at(0x05), u16(m.mc.gesture.pthd)},
      {at(0x06), u16(m.mc.gesture.nthd)},
      {at(0x03), u16(m.mc.pts.pthd)},
      {at(0x04), u16(m.mc.pts.nthd)},
      {at(0x07), u16(m.sc.idle.pthd)},
      {at(0x08), u16(m.sc.idle.nthd)},
      {at(0x09), static_cast<uint16_t>(((t.mc.pts.cfg.bshift & 7) << 9) | ((t.mc.gesture_idle.bshift & 7) << 6) |
                                       ((t.sc.gesture_idle.bshift & 7) << 3))},
      {at(0x10), zor_com_partial_scan_word()},
      {at(0x0A), static_cast<uint16_t>(period)},
  };
  std::copy(std::begin(words), std::end(words), out);
}

// Goes on after a failed write; a nonzero result does not tell which word failed.
int zor_com_write_ram_words(zor_write_word_fn write_word, const zor_ram_word* words, size_t n) {
  int r = 0;
  for (size_t i = 0; i < n; ++i) r |= write_word(words[i].word, words[i].value);
  return r;
}

namespace {

constexpr uint16_t kFeedHeader = 0xF001;
constexpr uint16_t kFeedEnd = 0xC001;
constexpr uint16_t kStrokeBreakFirst = 0x8000;
constexpr uint16_t kStrokeBreakLast = 0x81FF;
// 602 words: the header, 600 coordinate entries and one closing marker.
constexpr uint16_t kFeedMaxBytes = 1204;
constexpr uint16_t kPointEntries = 600;  // 1200 bytes of decoded x, y
constexpr uint16_t kStrokes = 30;

// Positions run 128 to a line: on 36 lines, 100 becomes 4608 - 100 = 4508.
uint16_t mirrored(bool flip, uint16_t lines, uint16_t v) { return flip ? static_cast<uint16_t>(128u * lines - v) : v; }

// Feed word 1 on: points (a along TX, b along RX), stroke breaks and the end.
void decode_feed(AUE_Info& a, uint16_t words, uint16_t tx, uint16_t rx) {
  // Word 0 is the header, hence i starts at 1. The feed F001, 10, 20, 30, 40, C001 gives one
  // stroke of length 2, four entries in CoOrdForAUE and a FEED_SIZE of 8.
  const uint16_t* feed = a.feedCoOrd;
  uint16_t n = 0, s = 0, p = 0, i = 1;
  while (i < words && n < kPointEntries) {
    const uint16_t w = feed[i];
    if (w == kFeedEnd || (w >= kStrokeBreakFirst && w <= kStrokeBreakLast)) {
      // More stroke ends than the table holds: the strokes beyond are dropped.
      if (s >= kStrokes) break;
      a.StrokeLength[s++] = p;
      if (w != kFeedEnd) p = 0;
      ++i;
      continue;
    }
    // A point needs both of its words inside the feed.
    if (i + 1u >= words) break;
    // The feed holds the TX position first, so x comes from the second word and is mirrored over
    // the RX lines.
    const uint16_t x = mirrored(a.sensorFlipX, rx, feed[i + 1]);
    const uint16_t y = mirrored(a.sensorFlipY, tx, w);
    a.CoOrdForAUE[n] = a.coordSwapXY ? y : x;
    a.CoOrdForAUE[n + 1] = a.coordSwapXY ? x : y;
    n = static_cast<uint16_t>(n + 2);
    ++p;
    i = static_cast<uint16_t>(i + 2);
  }
  // From here FEED_SIZE is the byte size of the decoded coordinates, at most 1200, no longer the
  // size the controller announced.
  a.FEED_SIZE = static_cast<uint16_t>(2u * n);
  a.NoOfStrokes = s;
}

}  // namespace

int zor_com_get_coords(const zor_feed_reader& f) {
  if (pAfeCtx == nullptr || f.read == nullptr) return -1;
  AUE_Info& a = pAfeCtx->AUEInfo;
  uint16_t address = 0;
  const int r1 = f.read(f.address_word, &address, 1);
  const int r2 = f.read(f.size_word, &a.FEED_SIZE, 1);
  if (f.announced != nullptr) f.announced(address, a.FEED_SIZE);
  // The interrupt path hands up whatever is left here: a feed that is not
  // decoded must leave no points and no strokes of an earlier one.
  const uint16_t read_size = a.FEED_SIZE;
  a.FEED_SIZE = 0;
  a.NoOfStrokes = 0;
  if ((r1 | r2) != 0) return r1 | r2;
  std::fill(std::begin(a.StrokeLength), std::end(a.StrokeLength), uint16_t{0});
  uint16_t size = read_size;
  // An oversized feed is still read up to the limit, so that its header can be recorded in TTWerr,
  // but the size test below keeps it from being decoded.
  if (size > kFeedMaxBytes) {
    if (f.oversized != nullptr) f.oversized();
    size = kFeedMaxBytes;
  }
  const uint16_t words = static_cast<uint16_t>(size / 2);
  const bool buffers = a.feedCoOrd != nullptr && a.CoOrdForAUE != nullptr;
  int r3 = 0;
  if (words != 0 && buffers) r3 = f.read(address, a.feedCoOrd, words);
  if (f.feed_read != nullptr) f.feed_read();
  const uint16_t header = words != 0 && buffers && r3 == 0 ? a.feedCoOrd[0] : 0;
  a.TTWerr = header;
  const int r = r1 | r2 | r3;
  if (r3 != 0) return r;
  // Also refuses cut or odd sizes: 1300 bytes are read as 602 words, and 1204 differs from 1300. r
  // is 0 here, so the caller sees the refusal only in the zero FEED_SIZE and NoOfStrokes.
  if (header != kFeedHeader || read_size != 2u * words) {
    if (f.mismatch != nullptr) f.mismatch(header);
    return r;
  }
  if (buffers) decode_feed(a, words, f.tx_count, f.rx_count);
  return r;
}

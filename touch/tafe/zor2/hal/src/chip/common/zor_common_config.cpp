// The panel configuration checked against the model's limits, the line
// set-up derived from it (display, key and total lines, channel-enable
// words, production maps), the starting operating point, and the helpers
// that place chip lines in a frame.
//
// Combined maps hold one word per chip line: 0xFFFF unused, 0x100 | panel
// index for a panel line, 0x200 for a key line (0x200 | chip line when it
// is only a key line). A frame carries the used lines in chip order, so a
// line's frame position is its chip number minus the unused lines before it.
#include <algorithm>
#include <cstring>

#include "vsl.h"
#include "zeb_debug_trace.h"
#include "zor_common.h"

sZorCommonParam common_param;

namespace {

constexpr uint8_t kTraceFile = 16;
constexpr uint16_t kUnused = 0xFFFF;
constexpr uint16_t kPanelLine = 0x100;
constexpr uint16_t kKeyLine = 0x200;
constexpr size_t kKeyMapEntries = 128;

int reject(const char* text, uint16_t code) {
  TOUCH_LOG(3, "%s", text);
  ZebDebugTrace(ZEB_TRACE_AREA_AFE, kTraceFile, code);
  return -1;
}

size_t groups(uint16_t count) { return std::min<size_t>(count, 2); }

// The block's limits must fit the chip record's tables before they bound
// any loop over them.
bool limits_fit(void) {
  const sZorCommonParam& p = common_param;
  return chip != nullptr && p.tsc_tx_max > 0 && p.tsc_tx_max <= 64 && p.tsc_rx_max > 0 && p.tsc_rx_max <= 32 &&
         p.tsc_max_button_cnt >= 0 && p.tsc_max_button_cnt <= static_cast<int16_t>(AFE_CFG_BUTTONS) &&
         p.tsc_op_modes_max >= 0 && p.tsc_op_modes_max <= static_cast<int16_t>(AFE_CFG_OP_MODES) &&
         p.production_tx_map != nullptr && p.production_rx_map != nullptr;
}

// Key lines name chip lines: each one must be a line of the model, or it
// would index past the maps built from it.
bool key_lines_fit(void) {
  const sensor_button_s& b = sensor_config.button;
  if (b.count == 0) return true;
  if (b.count > common_param.tsc_max_button_cnt) return false;
  for (size_t i = 0; i < AFE_CFG_BUTTONS; ++i) {
    if (b.rx_mapping[i] != AFE_CFG_UNMAPPED && b.rx_mapping[i] >= common_param.tsc_rx_max) return false;
    if (b.tx_mapping[i] != AFE_CFG_UNMAPPED && b.tx_mapping[i] >= common_param.tsc_tx_max) return false;
  }
  return true;
}

// What the controller can scan split: the code lines keep a code of their
// own (10 lines at least), and the split lines, which it drives one per
// cycle after the code in chip order from the split start on, are the
// panel's last lines in panel order on exactly those chip lines. Key TX
// lines would join the code and the split lines alike, so they are not
// taken with a split. Logs why a split is refused.
bool split_fits(void) {
  const sZorCommonParam& p = common_param;
  const sensor_info_s& info = sensor_config.info;
  if (p.split_count == 0) return true;
  const uint16_t n = static_cast<uint16_t>(info.tx_count - p.split_count);
  if (n < p.min_tx_cnt) {
    TOUCH_LOG(3, "[ZOR400X] info.routing: %u split lines leave %u code lines, at least %d needed",
              static_cast<unsigned>(p.split_count), static_cast<unsigned>(n), p.min_tx_cnt);
    return false;
  }
  const sensor_button_s& b = sensor_config.button;
  if (b.count != 0 && b.self_cap_based == 0 && b.dedicated_tx == 1) {
    TOUCH_LOG(3, "[ZOR400X] info.routing: no split scanning with key TX lines of their own");
    return false;
  }
  uint16_t next = n;  // the panel line the next chip line from the split start on must carry
  for (int16_t i = 0; i < p.tsc_tx_max; ++i) {
    const uint8_t line = info.tx_mapping[i];
    if (line == AFE_CFG_UNMAPPED) continue;
    const bool split_line = line >= n;
    const bool ok = i < static_cast<int16_t>(n) ? !split_line : line == next;
    if (!ok) {
      TOUCH_LOG(3, "[ZOR400X] info.routing: the split lines %u .. %u must be chip TX lines %u on, in panel order",
                static_cast<unsigned>(n), static_cast<unsigned>(info.tx_count - 1), static_cast<unsigned>(n));
      return false;
    }
    if (split_line) ++next;
  }
  return true;
}

void key_map(uint8_t (&map)[kKeyMapEntries], const uint8_t* lines) {
  std::memset(map, AFE_CFG_UNMAPPED, sizeof map);
  for (size_t i = 0; i < AFE_CFG_BUTTONS; ++i) {
    const uint8_t m = lines[i];
    if (m != AFE_CFG_UNMAPPED && m < kKeyMapEntries) map[m] = m;
  }
}

void log_configuration(const zor_chip& c) {
  TOUCH_LOG(2, "========================    Configuration    =============================");
  TOUCH_LOG(2, "Total TX Count: %d", c.config.total.tx_count);
  TOUCH_LOG(2, "Total RX Count: %d", c.config.total.rx_count);
  TOUCH_LOG(2, "2D TX Count: %d", c.config.display2d.tx_count);
  TOUCH_LOG(2, "2D RX Count: %d", c.config.display2d.rx_count);
  TOUCH_LOG(2, "Button TX Count: %d", c.config.button.tx_count);
  TOUCH_LOG(2, "Button RX Count: %d", c.config.button.rx_count);
  TOUCH_LOG(2, "Button TX Count Worth of Data: %d", sensor_config.button.tx_count_of_data);
}

// Adds the panel lines and then (when asked) the key lines of one side.
void combined_map(uint16_t* map, size_t lines, const uint8_t* panel, bool keys, uint16_t key_count,
                  const uint8_t* key_lines) {
  for (size_t i = 0; i < lines; ++i) {
    if (panel[i] < AFE_CFG_UNMAPPED) {
      map[i] = static_cast<uint16_t>((map[i] == kUnused ? kPanelLine : (map[i] | kPanelLine)) | panel[i]);
    }
  }
  if (!keys) return;
  for (size_t i = 0; i < std::min<size_t>(key_count, AFE_CFG_BUTTONS); ++i) {
    const uint8_t m = key_lines[i];
    if (m < AFE_CFG_UNMAPPED && m < lines) {
      map[m] = map[m] == kUnused ? static_cast<uint16_t>(kKeyLine | m) : static_cast<uint16_t>(map[m] | kKeyLine);
    }
  }
}

void key_index(uint16_t* map, uint8_t* index, uint16_t count, const uint8_t* key_lines, size_t lines) {
  for (size_t i = 0; i < std::min<size_t>(count, AFE_CFG_BUTTONS); ++i) {
    const uint8_t m = key_lines[i];
    if (m == AFE_CFG_UNMAPPED || m >= lines) continue;
    index[i] = static_cast<uint8_t>(m - zor_com_get_empty_slots_before_index(map, m));
  }
}

uint8_t start_index(uint16_t* array, uint8_t max_index, uint16_t flag) {
  if (max_index == 0) return 0;
  uint8_t i = 0;
  while (i < max_index && !(array[i] != kUnused && (array[i] & flag) != 0)) ++i;
  return static_cast<uint8_t>(i - zor_com_get_empty_slots_before_index(array, i));
}

}  // namespace

void zor_com_reset(void) {
  std::memset(&common_param, 0, sizeof common_param);
  common_param.inverse_matrix_shift = 16;
}

// ---- checks ---------------------------------------------------------------------

int32_t zor_com_check_ch_mapping(uint8_t* tx_map, uint8_t* rx_map) {
  const auto bad = [](const uint8_t* map, int16_t max) {
    for (int16_t i = 0; map != nullptr && i < max; ++i) {
      if (map[i] != AFE_CFG_UNMAPPED && map[i] >= max) return true;
    }
    return false;
  };
  return (bad(tx_map, common_param.tsc_tx_max) || bad(rx_map, common_param.tsc_rx_max)) ? -1 : 0;
}

void zor_com_generate_production_map(uint8_t* map, uint8_t* array, uint8_t max) {
  if (map == nullptr || array == nullptr) return;
  for (uint8_t i = 0; i < max; ++i) {
    const uint8_t a = array[i];
    if (a != AFE_CFG_UNMAPPED && a < max) map[a] = i;
  }
}

int zor_com_initialize_config(void) {
  if (!limits_fit()) return reject("[ZOR400X] Chip config failed", 65);
  sZorCommonParam& p = common_param;
  sensor_info_s& info = sensor_config.info;
  const uint16_t tx = info.tx_count;
  const uint16_t rx = info.rx_count;
  if (tx == 0 || rx == 0) return reject("[ZOR400X] Chip config failed", 65);
  if (rx > p.tsc_rx_max) return reject("invalid sensor scan configuration!", 66);

  p.split_count = static_cast<uint8_t>(info.routing & 0xFF);
  p.split_route = (info.routing & 0x8000) != 0;
  p.partial_count = tsc_config.mc.pts.count;
  if (tx > p.tsc_tx_max || rx > p.tsc_rx_max || tx <= p.split_count || tx <= p.partial_count ||
      static_cast<int>(p.partial_count) > p.tsc_pts_max) {
    return reject("invalid sensor scan configuration!", 67);
  }
  if (zor_com_check_ch_mapping(info.tx_mapping, info.rx_mapping) != 0 || !key_lines_fit()) {
    return reject("Invalid Channel Mapping!", 68);
  }
  if (!split_fits()) return reject("invalid sensor scan configuration!", 67);
  zor_com_generate_production_map(p.production_tx_map, info.tx_mapping, static_cast<uint8_t>(p.tsc_tx_max));
  zor_com_generate_production_map(p.production_rx_map, info.rx_mapping, static_cast<uint8_t>(p.tsc_rx_max));

  // A new configuration starts its line set-up and enable words from zero,
  // so that lines of an earlier configuration do not stay enabled.
  zor_chip& c = *chip;
  zor_set_line_counts(c, tx, rx);
  const sensor_button_s& b = sensor_config.button;
  log_configuration(c);

  uint8_t key_rx[kKeyMapEntries];
  uint8_t key_tx[kKeyMapEntries];
  std::memset(key_rx, AFE_CFG_UNMAPPED, sizeof key_rx);
  std::memset(key_tx, AFE_CFG_UNMAPPED, sizeof key_tx);
  if (c.config.button.rx_count != 0) {
    key_map(key_rx, b.rx_mapping);
    key_map(key_tx, b.tx_mapping);
  }
  if (c.init.init_sense_channel != nullptr) {
    c.init.init_sense_channel(key_rx, c.config.button.ycfg, p.channel_config);
    c.init.init_sense_channel(info.rx_mapping, c.config.display2d.ycfg, p.channel_config);
  }
  for (size_t g = 0; g < groups(c.limits.ycfg_group_count); ++g) {
    c.config.total.ycfg[g] = static_cast<uint16_t>(c.config.display2d.ycfg[g] | c.config.button.ycfg[g]);
    TOUCH_LOG(2, "YCG%d: 0x%x, 0x%x 0x%x", static_cast<int>(g), c.config.total.ycfg[g], c.config.display2d.ycfg[g],
              c.config.button.ycfg[g]);
  }
  if (c.init.init_drive_channel != nullptr) {
    c.init.init_drive_channel(key_tx, c.config.button.xcfg, p.channel_config);
    c.init.init_drive_channel(info.tx_mapping, c.config.display2d.xcfg, p.channel_config);
  }
  for (size_t g = 0; g < groups(c.limits.xcfg_group_count); ++g) {
    c.config.total.xcfg[g] = static_cast<uint16_t>(c.config.display2d.xcfg[g] | c.config.button.xcfg[g]);
  }

  if (c.config.update_inuse_param != nullptr) {
    c.config.update_inuse_param(ZOR_NORMAL_SCAN);
  } else {
    zor_com_update_inuse_param(ZOR_NORMAL_SCAN);
  }
  // The frames of this set-up must fit the buffers they are read into and
  // decoded through.
  if (!zor_com_inuse_frame_fits()) return reject("invalid sensor scan configuration!", 67);
  return 0;
}

int zor_com_initialize(uint16_t op_pt_index) {
  sZorCommonParam& p = common_param;
  const size_t max = std::min<size_t>(static_cast<size_t>(std::max<int16_t>(p.tsc_op_modes_max, 0)), AFE_CFG_OP_MODES);
  uint16_t count = 0;
  while (count < max && tsc_config.op_modes[count].mc.frequency != 0) ++count;
  p.op_modes_count = count;
  const uint16_t index = op_pt_index < count ? op_pt_index : 0;
  Best_freq_Index = static_cast<int16_t>(index);
  p.Prev_freq_Index = static_cast<int16_t>(index);
  op_mode = &tsc_config.op_modes[index];
  operating_class* cls = zor_find_active_operating_class(index);
  if (cls == nullptr) return reject("Invalid noise handling/operating class configuration!", 52);
  zor_update_scan_param(cls);
  return 0;
}

void zor_set_line_counts(zor_chip& c, uint16_t tx, uint16_t rx) {
  c.config.display2d = zor_sensor_config{tx, rx, {0, 0}, {0, 0}};
  c.config.total = zor_sensor_config{tx, rx, {0, 0}, {0, 0}};
  c.config.button = zor_sensor_config{};
  const sensor_button_s& b = sensor_config.button;
  if (b.count == 0) return;
  c.config.button.rx_count = b.count;
  if (b.self_cap_based != 0) {
    c.config.total.rx_count = static_cast<uint16_t>(c.config.total.rx_count + b.count);
    return;
  }
  if (b.dedicated_tx == 1) {
    const uint16_t n = static_cast<uint16_t>(
        std::count_if(b.tx_mapping, b.tx_mapping + AFE_CFG_BUTTONS, [](uint8_t m) { return m != 0xFF; }));
    c.config.total.tx_count = static_cast<uint16_t>(c.config.total.tx_count + n);
    c.config.button.tx_count = n;
  }
  if (b.dedicated_rx == 1) c.config.total.rx_count = static_cast<uint16_t>(c.config.total.rx_count + b.count);
}

// ---- channel-enable words ----------------------------------------------------------

void zor400x_init_drivechannel(uint8_t* row_array, uint16_t* xcfg, channel_config_t*) {
  if (row_array == nullptr || xcfg == nullptr) return;
  for (size_t i = 0; i < 30; ++i) {
    if (row_array[i] < AFE_CFG_UNMAPPED) xcfg[i / 15] = static_cast<uint16_t>(xcfg[i / 15] | (1u << (i % 15)));
  }
}

void zor400x_init_sensechannel(uint8_t* col_array, uint16_t* ycfg, channel_config_t* cfg) {
  if (col_array == nullptr || ycfg == nullptr) return;
  for (size_t i = 0; i < 22; ++i) {
    if (col_array[i] != AFE_CFG_UNMAPPED) ycfg[i / 11] = static_cast<uint16_t>(ycfg[i / 11] | (1u << (i % 11)));
  }
  if (cfg == nullptr) return;
  uint16_t w = ycfg[0];
  if (!cfg->sense_power_down) w |= 0x8000;
  if (!cfg->drive_power_down) w |= 0x4000;
  w &= static_cast<uint16_t>(~0x1800u);
  if (cfg->bscan_enable) w |= 0x2000;
  w = static_cast<uint16_t>(w | ((cfg->bscan_polarity & 3u) << 11));
  ycfg[0] = w;
}

// ---- combined maps and frame positions --------------------------------------------

bool zor_com_check_0D_extraction(void) {
  if (chip == nullptr || chip->config.button.rx_count == 0) return false;
  const zor_sensor_data_size& s = chip->config.inuseparsedframe;
  return s.button_primarycap_data != 0 || s.button_bscan_data != 0 || s.button_scap_rx_data != 0 ||
         s.button_scap_tx_data != 0;
}

void zor_com_get_combined_rx_mapping(uint16_t* map) {
  if (map == nullptr || chip == nullptr) return;
  const zor_chip& c = *chip;
  const bool keys =
      c.config.button.rx_count != 0 && (zor_com_check_0D_extraction() || c.config.inusescanmode == ZOR_TUNING_SCAN);
  combined_map(map, std::min<size_t>(c.limits.rx_max_count, AFE_CFG_RX_LINES), sensor_config.info.rx_mapping, keys,
               c.config.button.rx_count, sensor_config.button.rx_mapping);
}

void zor_com_get_combined_tx_mapping(uint16_t* map) {
  if (map == nullptr || chip == nullptr) return;
  const zor_chip& c = *chip;
  const bool keys =
      (zor_com_check_0D_extraction() || c.config.inusescanmode == ZOR_TUNING_SCAN) && c.config.button.tx_count != 0;
  combined_map(map, std::min<size_t>(c.limits.tx_max_count, AFE_CFG_TX_LINES), sensor_config.info.tx_mapping, keys,
               c.config.button.tx_count, sensor_config.button.tx_mapping);
}

void zor_com_get_button_rx_index(uint16_t* map, uint8_t* index) {
  if (map == nullptr || index == nullptr || chip == nullptr) return;
  key_index(map, index, chip->config.button.rx_count, sensor_config.button.rx_mapping, AFE_CFG_RX_LINES);
}

void zor_com_get_button_tx_index(uint16_t* map, uint8_t* index) {
  if (map == nullptr || index == nullptr || chip == nullptr) return;
  key_index(map, index, chip->config.button.tx_count, sensor_config.button.tx_mapping, AFE_CFG_TX_LINES);
}

uint8_t zor_com_get_empty_slots_before_index(uint16_t* array, uint8_t index) {
  uint8_t n = 0;
  for (uint8_t i = 0; i < index; ++i) n = static_cast<uint8_t>(n + (array[i] == kUnused ? 1 : 0));
  return n;
}

uint8_t zor_com_get_2D_start_index(uint16_t* array, uint8_t max_index) {
  return start_index(array, max_index, kPanelLine);
}

uint8_t zor_com_get_0D_start_index(uint16_t* array, uint8_t max_index) {
  return start_index(array, max_index, kKeyLine);
}

// ---- operating classes -----------------------------------------------------------------

operating_class* zor_find_active_operating_class(uint16_t op_pt_index) {
  uint32_t first = 0;
  for (uint16_t mode = 0; mode < AFE_CFG_INTEGRATION_MODES; ++mode) {
    uint32_t points = 0;
    for (const tsc_op_mode_s& m : tsc_config.op_modes) {
      if (m.integration_mode == mode && m.mc.frequency != 0) ++points;
    }
    integration_mode_s& im = tsc_config.scan.active.integration_mode[mode];
    for (size_t k = 0; k < std::min<size_t>(im.class_cnt, AFE_CFG_CLASSES); ++k) {
      if (op_pt_index >= first && op_pt_index < first + points) return &im.class_[k];
      first += points;
    }
  }
  return nullptr;
}

void zor_update_scan_param(operating_class* cls) {
  if (cls == nullptr || chip == nullptr) return;
  chip->scan.active_scan_rate = cls->frame_rate;
  chip->scan.idle_to_active_scan_rate = cls->idle_to_active_frame_rate;
  chip->scan.idle_disabled = cls->idle_disabled != 0;
  chip->scan.stop_scan_timeout = cls->max_integration_time_us != 0 ? cls->max_integration_time_us : 15000u;
}

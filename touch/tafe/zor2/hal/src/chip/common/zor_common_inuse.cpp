// In-use scan parameters by scan type: which lines take part, the sizes of
// the raw frame the controller delivers and of the parsed frame the decode
// produces, where each line's data lie, and the polarity and decoding images
// rebuilt for the lines in use.
//
// Raw frame: T rows of R values (one per cycle), then the background rows
// (R each); self-capacitance RX rows (R each) at the model's column offset
// and TX rows (tsc_tx_max each) at its row offset.
#include <algorithm>
#include <cstring>

#include "vsl.h"
#include "zor_common.h"

namespace {

// Must be at least AFE_CFG_TX_LINES, since zor_com_update_inuse_param copies up to that many bytes
// into a map of this size.
constexpr size_t kWorkMapEntries = 128;

// Line counts behind the size rules: t and r are the lines in use, dt and dr the panel lines, bt
// and br the key lines.
struct Counts {
  uint16_t t, r, dt, dr, bt, br;
};

// Call it after use_lines: t and r are read from the in-use record, which still describes the
// previous scan type until then.
Counts counts(const zor_chip& c) {
  return {c.config.inusecfg.tx_count,  c.config.inusecfg.rx_count, c.config.display2d.tx_count,
          c.config.display2d.rx_count, c.config.button.tx_count,   c.config.button.rx_count};
}

// Keeps the low 16 bits only: 300 x 300 = 90000 becomes 24464. zor_com_inuse_frame_fits therefore
// multiplies T by R again in 32 bits.
uint16_t mul16(uint32_t a, uint32_t b) { return static_cast<uint16_t>(a * b); }

// frame_data is where the last block ends, not the sum of the blocks, so the later assignments
// replace the earlier ones and must stay in this order. With 16 x 36 lines and 2 background rows
// it is 576 + 72 = 648; one RX row at column offset 700 makes it 736; one TX row at row offset 800
// with tsc_tx_max 18 makes it 818.
void raw_size_rule(zor_chip& c, const Counts& n) {
  const sensor_info_s& info = sensor_config.info;
  zor_sensor_data_size& raw = c.config.inuserawframe;
  raw.primarycap_data = mul16(n.t, n.r);
  raw.bscan_data = mul16(info.bscan_pulses, n.r);
  raw.scap_rx_data = mul16(info.selfcap_rx_pulses, n.r);
  raw.scap_tx_data = mul16(info.selfcap_tx_pulses, n.t);
  raw.frame_data = static_cast<uint16_t>(raw.primarycap_data + raw.bscan_data);
  if (raw.scap_rx_data != 0)
    raw.frame_data = static_cast<uint16_t>(c.config.rawframe_selfcap_col_offset + raw.scap_rx_data);
  // Every self-capacitance TX row the decode reads is part of the frame.
  if (raw.scap_tx_data != 0) {
    raw.frame_data = static_cast<uint16_t>(c.config.rawframe_selfcap_row_offset +
                                           info.selfcap_tx_pulses * static_cast<uint32_t>(common_param.tsc_tx_max));
  }
}

// Counts panel lines only, so where keys have lines of their own the parsed panel data are smaller
// than the raw data they come from.
void display_size_rule(zor_chip& c, const Counts& n) {
  const sensor_info_s& info = sensor_config.info;
  zor_sensor_data_size& parsed = c.config.inuseparsedframe;
  parsed.primarycap_data = mul16(n.dt, n.dr);
  parsed.bscan_data = mul16(info.bscan_pulses, n.dr);
  parsed.scap_rx_data = mul16(info.selfcap_rx_pulses, n.dr);
  parsed.scap_tx_data = mul16(info.selfcap_tx_pulses, n.dt);
}

// The mutual part has tx_count_of_data rows, whatever the number of key TX lines; only the
// self-capacitance TX part depends on n.bt.
void button_size_rule(zor_chip& c, const Counts& n) {
  const sensor_info_s& info = sensor_config.info;
  zor_sensor_data_size& parsed = c.config.inuseparsedframe;
  parsed.button_primarycap_data = mul16(sensor_config.button.tx_count_of_data, n.br);
  parsed.button_bscan_data = mul16(info.bscan_pulses, n.br);
  parsed.button_scap_rx_data = mul16(info.selfcap_rx_pulses, n.br);
  parsed.button_scap_tx_data = mul16(info.selfcap_tx_pulses, n.bt);
}

// First step of each scan type. It sets the line counts that counts() reads and copies the line
// groups both to the chip record and, where the pointers are set, to common_param.
void use_lines(zor_chip& c, const zor_sensor_config& from) {
  c.config.inusecfg.tx_count = from.tx_count;
  c.config.inusecfg.rx_count = from.rx_count;
  for (size_t g = 0; g < std::min<size_t>(c.limits.xcfg_group_count, 2); ++g) {
    c.config.inusecfg.xcfg[g] = from.xcfg[g];
    if (common_param.xcfg != nullptr) common_param.xcfg[g] = from.xcfg[g];
  }
  for (size_t g = 0; g < std::min<size_t>(c.limits.ycfg_group_count, 2); ++g) {
    c.config.inusecfg.ycfg[g] = from.ycfg[g];
    if (common_param.ycfg != nullptr) common_param.ycfg[g] = from.ycfg[g];
  }
  // A scan type sets only the sizes it delivers, so the rest must start at zero. Otherwise a noise
  // scan after a normal one would keep the self-capacitance sizes, and zor_com_update_inuse_ram
  // would generate a self-capacitance polarity image for it.
  c.config.inuserawframe = zor_sensor_data_size{};
  c.config.inuseparsedframe = zor_sensor_data_size{};
}

void add_key_tx_lines(uint8_t (&work)[kWorkMapEntries]) {
  for (size_t i = 0; i < std::min<size_t>(std::max<int16_t>(common_param.tsc_max_button_cnt, 0), AFE_CFG_BUTTONS);
       ++i) {
    const uint8_t m = sensor_config.button.tx_mapping[i];
    if (m != AFE_CFG_UNMAPPED && m < kWorkMapEntries) work[m] = m;
  }
}

// Scan types by their line set and size rules.
bool apply_scan_type(zor_chip& c, uint16_t scan_mode, uint8_t (&work)[kWorkMapEntries]) {
  const bool keys_tx = sensor_config.button.dedicated_tx == 1 && c.config.button.rx_count != 0;
  switch (scan_mode) {
    case ZOR_IDLE_BASELINE:
    case ZOR_NORMAL_SCAN: {
      use_lines(c, c.config.total);
      const Counts n = counts(c);
      raw_size_rule(c, n);
      display_size_rule(c, n);
      if (n.br != 0) button_size_rule(c, n);
      if (keys_tx) add_key_tx_lines(work);
      return true;
    }
    // Panel lines only: the key sizes stay zero and no key TX line joins the drive map.
    case ZOR_TTW_BASELINE:
    case ZOR_TTW_SCAN: {
      use_lines(c, c.config.display2d);
      const Counts n = counts(c);
      raw_size_rule(c, n);
      display_size_rule(c, n);
      return true;
    }
    // Mutual data only, with no background or self-capacitance rows, so the raw frame is just T x
    // R. The tuning variant also leaves the keys out of the line set, the sizes and the drive map.
    case ZOR_NOISE_SCAN:
    case ZOR_TUNING_NOISE_SCAN: {
      const bool noise = scan_mode == ZOR_NOISE_SCAN;
      use_lines(c, noise ? c.config.total : c.config.display2d);
      const Counts n = counts(c);
      zor_sensor_data_size& raw = c.config.inuserawframe;
      raw.primarycap_data = mul16(n.t, n.r);
      raw.frame_data = raw.primarycap_data;
      c.config.inuseparsedframe.primarycap_data = mul16(n.dt, n.dr);
      if (noise && n.br != 0) {
        c.config.inuseparsedframe.button_primarycap_data = mul16(sensor_config.button.tx_count_of_data, n.br);
      }
      if (noise && keys_tx) add_key_tx_lines(work);
      return true;
    }
    // The parsed frame takes the raw sizes, so key lines stay inside the one grid and the separate
    // key sizes remain zero. This is why zor_com_update_inuse_param enters dedicated key lines in
    // the maps for this type alone.
    case ZOR_TUNING_SCAN: {
      use_lines(c, c.config.total);
      const Counts n = counts(c);
      raw_size_rule(c, n);
      zor_sensor_data_size& parsed = c.config.inuseparsedframe;
      const zor_sensor_data_size& raw = c.config.inuserawframe;
      parsed.primarycap_data = raw.primarycap_data;
      parsed.bscan_data = raw.bscan_data;
      parsed.scap_rx_data = raw.scap_rx_data;
      parsed.scap_tx_data = raw.scap_tx_data;
      if (keys_tx) add_key_tx_lines(work);
      return true;
    }
    // An unknown type leaves before use_lines, so line set and sizes keep their last values.
    default: return false;
  }
}

}  // namespace

uint16_t zor_com_get_inuse_scan_mode(void) { return chip != nullptr ? chip->config.inusescanmode : 0; }

// Works in two stages: the scan type fixes line set, sizes and RAM images, then the maps from
// output position to raw position are rebuilt from the sensor's mappings.
void zor_com_update_inuse_param(uint16_t scan_mode) {
  if (chip == nullptr) return;
  zor_chip& c = *chip;
  // A negative count is raised to zero before it becomes size_t; converted directly it would turn
  // into a huge length for the copies and fills below.
  const size_t tx_max = std::min<size_t>(std::max<int16_t>(common_param.tsc_tx_max, 0), AFE_CFG_TX_LINES);
  const size_t rx_max = std::min<size_t>(std::max<int16_t>(common_param.tsc_rx_max, 0), AFE_CFG_RX_LINES);

  uint8_t work[kWorkMapEntries];
  std::memset(work, AFE_CFG_UNMAPPED, sizeof work);
  std::memcpy(work, sensor_config.info.tx_mapping, tx_max);
  // The images come after the sizes because their rebuild reads the in-use TX count and the
  // self-capacitance sizes. An unknown type leaves the images as they are.
  if (apply_scan_type(c, scan_mode, work)) zor_com_update_inuse_ram(work);

  TOUCH_LOG(2, "%s SCANMODE:%d", "zor_com_update_inuse_param", scan_mode);
  c.config.inusescanmode = scan_mode;

  std::fill_n(c.config.combined_rx_mapping, rx_max, 0xFFFF);
  std::fill_n(c.config.combined_tx_mapping, tx_max, 0xFFFF);
  std::memset(c.config.button_rx_index, AFE_CFG_UNMAPPED, sizeof c.config.button_rx_index);
  std::memset(c.config.button_tx_index, AFE_CFG_UNMAPPED, sizeof c.config.button_tx_index);
  zor_com_get_combined_rx_mapping(c.config.combined_rx_mapping);
  zor_com_get_combined_tx_mapping(c.config.combined_tx_mapping);
  // The key indexes are looked up in the combined maps, so both maps must be complete by now; the
  // same holds for the start indexes below.
  zor_com_get_button_rx_index(c.config.combined_rx_mapping, c.config.button_rx_index);
  zor_com_get_button_tx_index(c.config.combined_tx_mapping, c.config.button_tx_index);

  const uint8_t rx_2d = zor_com_get_2D_start_index(c.config.combined_rx_mapping, static_cast<uint8_t>(rx_max));
  const uint8_t tx_2d = zor_com_get_2D_start_index(c.config.combined_tx_mapping, static_cast<uint8_t>(tx_max));
  const uint8_t rx_0d = zor_com_get_0D_start_index(c.config.combined_rx_mapping, static_cast<uint8_t>(rx_max));
  const uint8_t tx_0d = zor_com_get_0D_start_index(c.config.combined_tx_mapping, static_cast<uint8_t>(tx_max));

  // Positions that nothing below writes must read as unmapped, not as a line of the previous scan
  // type.
  std::memset(c.config.rx_mapping, AFE_CFG_UNMAPPED, sizeof c.config.rx_mapping);
  std::memset(c.config.tx_mapping, AFE_CFG_UNMAPPED, sizeof c.config.tx_mapping);
  // Output positions beyond the maps are dropped: a key or panel line can
  // never write past them.
  const auto put = [](uint8_t* map, size_t size, size_t at, uint8_t value) {
    if (at < size) map[at] = value;
  };
  const uint16_t dr = c.config.display2d.rx_count;
  const uint16_t br = c.config.button.rx_count;
  const uint16_t bt = c.config.button.tx_count;
  if (scan_mode == ZOR_TUNING_SCAN) {
    if (sensor_config.button.dedicated_rx == 1 && br != 0) {
      for (size_t i = 0; i < std::min<size_t>(br, AFE_CFG_BUTTONS); ++i) {
        put(c.config.rx_mapping, AFE_CFG_RX_LINES, rx_0d + i, c.config.button_rx_index[i]);
      }
    }
    if (sensor_config.button.dedicated_tx == 1 && bt != 0) {
      for (size_t i = 0; i < std::min<size_t>(bt, AFE_CFG_BUTTONS); ++i) {
        put(c.config.tx_mapping, AFE_CFG_TX_LINES, tx_0d + i, c.config.button_tx_index[i]);
      }
    }
  }
  // RX lines keep their order, so panel positions map to themselves: with rx_2d = 1 and dr = 36,
  // entries 1 to 36 hold 1 to 36.
  for (size_t i = 0; i < dr; ++i)
    put(c.config.rx_mapping, AFE_CFG_RX_LINES, rx_2d + i, static_cast<uint8_t>(rx_2d + i));
  // Inverts the TX mapping. used counts mapped lines only, so an unmapped line takes up no raw
  // row. With tx_2d = 0 and a mapping of 2, unmapped, 0, 1, the result is map[2] = 0, map[0] = 1,
  // map[1] = 2.
  size_t used = 0;
  for (size_t i = 0; i < tx_max; ++i) {
    const uint8_t p = sensor_config.info.tx_mapping[i];
    if (p == AFE_CFG_UNMAPPED) continue;
    put(c.config.tx_mapping, AFE_CFG_TX_LINES, tx_2d + p, static_cast<uint8_t>(tx_2d + used));
    ++used;
  }
}

// Clears and regenerates the images in memory first, then calls the model's setters, so that the
// setters run on finished images. Hooks and setters a model leaves empty are skipped.
void zor_com_update_inuse_ram(uint8_t* combined_tx_mapping) {
  if (chip == nullptr || combined_tx_mapping == nullptr) return;
  zor_chip& c = *chip;
  sZorCommonParam& p = common_param;
  if (p.mut_pol_ram != nullptr) {
    // Counted in 16-bit words and limited to the size of MUT_POL_RAM, whatever the configured size
    // says.
    const size_t words = std::min<size_t>(std::max<int16_t>(p.tsc_polarity_ram_size, 0), sizeof MUT_POL_RAM / 2);
    std::memset(p.mut_pol_ram, 0, words * sizeof(int16_t));
  }
  if (p.inverse_matrix != nullptr) {
    const size_t entries = std::min<size_t>(static_cast<size_t>(p.tsc_tx_max) * static_cast<size_t>(p.tsc_tx_max),
                                            sizeof inverse_matrix / sizeof inverse_matrix[0]);
    std::memset(p.inverse_matrix, 0, entries * sizeof(int16_t));
  }
  // The generators take an 8-bit count; without the cap 256 lines would become 0.
  const uint8_t t = static_cast<uint8_t>(std::min<uint16_t>(c.config.inusecfg.tx_count, 0xFF));
  zor_com_generate_polarity_ram(p.drive_table, t, combined_tx_mapping);
  if ((c.config.inuserawframe.scap_rx_data != 0 || c.config.inuserawframe.scap_tx_data != 0) &&
      c.config.generate_selfcap_polarity_ram != nullptr) {
    c.config.generate_selfcap_polarity_ram();
  }
  zor_com_gen_inv_matrix(p.inverse_matrix, p.inverse_table, static_cast<uint8_t>(p.min_tx_cnt), t);
  if (c.config.update_partial_scan_polarity_ram != nullptr) c.config.update_partial_scan_polarity_ram();
  if (c.op_pt.initialize_mopctl != nullptr) (void)c.op_pt.initialize_mopctl();
  if (c.op_pt.set_polarity_ram != nullptr) (void)c.op_pt.set_polarity_ram(POLARITY_MULTIDRIVE);
  if (c.op_pt.set_drive_channel != nullptr) (void)c.op_pt.set_drive_channel(nullptr, 0);
  if (c.op_pt.set_sense_channel != nullptr) (void)c.op_pt.set_sense_channel(nullptr, 0);
}

// ---- sizes against the buffers ------------------------------------------------------

uint32_t zor_com_parsed_samples(void) {
  // With no chip record the size is 0, while zor_com_inuse_frame_fits answers false.
  if (chip == nullptr) return 0;
  const zor_chip& c = *chip;
  const zor_sensor_data_size& s = c.config.inuseparsedframe;
  // Added in 32 bits, because the sum of several 16-bit sizes can pass 65535.
  uint32_t n = static_cast<uint32_t>(s.primarycap_data) + s.bscan_data + s.scap_rx_data + s.scap_tx_data;
  if (zor_com_check_0D_extraction()) {
    const uint32_t br = c.config.button.rx_count;
    // Unless the key data are a single row, a full row per TX line in use is counted: 18 TX lines
    // and 3 key RX lines give 54 samples, not tx_count_of_data x 3.
    n += sensor_config.button.tx_count_of_data == 1 ? br : static_cast<uint32_t>(c.config.inusecfg.tx_count) * br;
    n += static_cast<uint32_t>(s.button_bscan_data) + s.button_scap_rx_data + s.button_scap_tx_data;
  }
  return n;
}

bool zor_com_inuse_frame_fits(void) {
  if (chip == nullptr) return false;
  const zor_chip& c = *chip;
  const zor_sensor_data_size& raw = c.config.inuserawframe;
  const uint32_t t = c.config.inusecfg.tx_count;
  const uint32_t r = c.config.inusecfg.rx_count;
  // Uses t * r rather than primarycap_data, which may have wrapped. With 18 x 37 lines and 74
  // background samples the mutual part ends at 740, so a column offset below 740 is refused.
  const uint32_t mutual = t * r + raw.bscan_data;
  // The self-capacitance blocks lie at fixed offsets: what comes before each
  // must end there.
  if (raw.scap_rx_data != 0 && mutual > c.config.rawframe_selfcap_col_offset) return false;
  if (raw.scap_tx_data != 0) {
    // What precedes the TX rows is the end of the RX block if there is one, otherwise the end of
    // the mutual part.
    const uint32_t before = raw.scap_rx_data != 0 ? c.config.rawframe_selfcap_col_offset + raw.scap_rx_data : mutual;
    if (before > c.config.rawframe_selfcap_row_offset) return false;
  }
  return t * r <= ZOR_CONV_TRANS_SAMPLES && raw.frame_data <= ZOR_MAX_WORDS_CRC &&
         raw.frame_data <= ZOR_FRAME_BUFFER_SAMPLES && zor_com_parsed_samples() <= ZOR_FRAME_BUFFER_SAMPLES;
}

// ZOR400B's own configuration load: a strict RX channel-map check (values
// 0 .. n-1, each once), the line set-up and sense words, the in-use sizes by
// scan type and the starting operating point. ZOR400B scans one TX line per
// cycle and has no drive-channel set-up.
#include <algorithm>
#include <cstring>

#include "vsl.h"
#include "zor_common.h"
#include "zor_driver.h"
#include "zor400b_model.h"

// Turns the sensor configuration into the state that scanning and frame reordering work from.
// zor400b_configure_scan checks line counts, key channels and the RX map, builds the sense words,
// then calls zor400b_update_inuse_param for the frame sizes and picks the operating mode. That
// order matters, because the size update copies the line counts and sense words prepared before
// it. Results go to the record behind chip, to zor400b_state and to globals such as YCFG,
// split_count and frame_data_size.
zor400b_state_s zor400b_state = {};

namespace {

constexpr size_t kRxChannels = 32;

channel_config_t channel_config = {true, true, true, 0};

// Rejects values above 31 and repeats, then compares the sum of the mapped values with n(n - 1) /
// 2, the sum of 0 to n - 1. For n = 4 the target is 6: the values 2, 0, 3, 1 pass, while 0, 1, 2,
// 4 add up to 7 and fail.
bool rx_map_ok(const uint8_t* map, uint16_t n) {
  bool seen[kRxChannels] = {};
  uint32_t sum = 0;
  for (size_t i = 0; i < kRxChannels; ++i) {
    const uint8_t v = map[i];
    if (v == AFE_CFG_UNMAPPED) continue;
    // This must come before seen[v] is used, as the array has 32 entries.
    if (v > 31) {
      TOUCH_LOG(3, "Channel map value greater than max RX channels");
      return false;
    }
    if (seen[v]) {
      TOUCH_LOG(3, "Repeated channel map value found, item %d", static_cast<int>(i));
      return false;
    }
    seen[v] = true;
    sum += v;
  }
  const uint32_t expected = static_cast<uint32_t>(n) * (n - 1u) / 2u;
  if (sum != expected) {
    TOUCH_LOG(3, "Non continuous channel map value found, %d != %d", static_cast<int>(sum), static_cast<int>(expected));
    return false;
  }
  return true;
}

// The common exit for a rejected configuration: the log shows -1, but the caller gets -2.
int failed(void) {
  TOUCH_LOG(2, "[ZOR400B] Failed to initialize configuration (%d)!", -1);
  return -2;
}

// Keeps the low 16 bits of the product: 31 x 32 = 992 fits, while 300 x 256 = 76800 would come out
// as 11264.
uint16_t mul16(uint32_t a, uint32_t b) { return static_cast<uint16_t>(a * b); }

}  // namespace

void zor400b_init_drivechannel_stub(uint8_t*, uint16_t*, channel_config_t*) {}

// Sets a bit for each mapped position in col_array; the position is the channel and the stored
// value is not used. Channel 19 becomes bit 3 of ycfg[1]. Bits already in ycfg stay set.
void zor400b_init_sensechannel(uint8_t* col_array, uint16_t* ycfg, channel_config_t*) {
  if (col_array == nullptr || ycfg == nullptr) return;
  for (size_t i = 0; i < kRxChannels; ++i) {
    if (col_array[i] != AFE_CFG_UNMAPPED) ycfg[i / 16] = static_cast<uint16_t>(ycfg[i / 16] | (1u << (i % 16)));
  }
}

uint16_t zor400b_get_inuse_scan_mode(void) { return chip != nullptr ? chip->config.inusescanmode : 0; }

// Copies line counts and sense words for the scan type into the in-use configuration and works out
// raw and parsed frame sizes. An unknown type is still recorded as the in-use mode, but counts and
// sizes keep their previous values.
void zor400b_update_inuse_param(uint16_t scan_mode) {
  if (chip == nullptr) return;
  zor_chip& c = *chip;
  const zor_sensor_config* from = nullptr;
  switch (scan_mode) {
    case ZOR_IDLE_BASELINE:
    case ZOR_NORMAL_SCAN:
    case ZOR_NOISE_SCAN:
    case ZOR_TUNING_SCAN: from = &c.config.total; break;
    case ZOR_TTW_BASELINE:
    case ZOR_TTW_SCAN:
    case ZOR_TUNING_NOISE_SCAN: from = &c.config.display2d; break;
    default: break;
  }
  if (from != nullptr) {
    c.config.inusecfg.tx_count = from->tx_count;
    c.config.inusecfg.rx_count = from->rx_count;
    c.config.inusecfg.ycfg[0] = YCFG[0] = from->ycfg[0];
    c.config.inusecfg.ycfg[1] = YCFG[1] = from->ycfg[1];
    zor_sensor_data_size& raw = c.config.inuserawframe;
    zor_sensor_data_size& parsed = c.config.inuseparsedframe;
    // Clearing both first lets the branches below set just the parts the scan type has; the rest,
    // such as the scap_rx size of a noise scan, read as zero.
    raw = zor_sensor_data_size{};
    parsed = zor_sensor_data_size{};
    const uint32_t tx = from->tx_count, rx = from->rx_count;
    const uint32_t dtx = c.config.display2d.tx_count, drx = c.config.display2d.rx_count;
    const uint32_t b = c.config.button.rx_count;
    const uint32_t pulses = sensor_config.info.bscan_pulses, noise = sensor_config.info.noise_scan_intg_time;
    const bool mutual_only = scan_mode == ZOR_NOISE_SCAN || scan_mode == ZOR_TUNING_NOISE_SCAN;
    raw.primarycap_data = mul16(tx, rx);
    if (!mutual_only) {
      raw.bscan_data = mul16(pulses, rx);
      raw.scap_rx_data = mul16(noise, rx);
    }
    // A tuning scan keeps the raw layout, so its parsed sizes equal the raw ones and its key sizes
    // stay zero.
    if (scan_mode == ZOR_TUNING_SCAN) {
      parsed.primarycap_data = raw.primarycap_data;
      parsed.bscan_data = raw.bscan_data;
      parsed.scap_rx_data = raw.scap_rx_data;
    } else {
      parsed.primarycap_data = mul16(dtx, drx);
      if (!mutual_only) {
        parsed.bscan_data = mul16(pulses, drx);
        parsed.scap_rx_data = mul16(noise, drx);
      }
      const bool keys =
          b != 0 && (scan_mode == ZOR_IDLE_BASELINE || scan_mode == ZOR_NORMAL_SCAN || scan_mode == ZOR_NOISE_SCAN);
      if (keys) {
        parsed.button_primarycap_data = mul16(sensor_config.button.tx_count_of_data, b);
        if (!mutual_only) {
          parsed.button_bscan_data = mul16(pulses, b);
          parsed.button_scap_rx_data = mul16(noise, b);
        }
      }
    }
    // With 16 TX, 32 RX, 2 pulses and a noise time of 1 this is 512 + 64 + 32 = 608 samples;
    // scap_tx_data is still zero from the clearing above.
    raw.frame_data = static_cast<uint16_t>(raw.primarycap_data + raw.bscan_data + raw.scap_rx_data + raw.scap_tx_data);
  }
  c.config.inusescanmode = scan_mode;
}

// Returns 0 or -2. The frame size is checked after the maps, line counts and sense words are
// stored, so a failure there leaves them changed.
int zor400b_configure_scan(void) {
  if (chip == nullptr) return failed();
  zor_chip& c = *chip;
  // Every bring-up starts from a clean model state; the calibration that
  // follows measures the oscillator again.
  zor400b_state = zor400b_state_s{};
  zor400b_state.target_scan_mode = ZOR400X_MUTUAL_FREE_RUN;
  sensor_info_s& info = sensor_config.info;
  const sensor_button_s& b = sensor_config.button;
  if (info.tx_count == 0 || info.rx_count == 0) {
    TOUCH_LOG(3, "[ZOR400X] Chip config failed");
    return failed();
  }
  if (info.rx_count > kRxChannels) {
    TOUCH_LOG(3, "invalid sensor scan configuration!");
    return failed();
  }
  // Keys name RX channels of the 32.
  bool keys_ok = b.count <= AFE_CFG_BUTTONS;
  for (size_t i = 0; keys_ok && b.count != 0 && i < AFE_CFG_BUTTONS; ++i) {
    keys_ok = b.rx_mapping[i] == AFE_CFG_UNMAPPED || b.rx_mapping[i] < kRxChannels;
  }
  if (!keys_ok) {
    TOUCH_LOG(3, "Invalid Channel Mapping!");
    return failed();
  }
  if (!rx_map_ok(info.rx_mapping, info.rx_count)) {
    TOUCH_LOG(3, "Invalid Channel Mapping!");
    return failed();
  }
  // Builds the inverse maps: tx_mapping[5] = 2 gives production_row_map[2] = 5. The range tests
  // skip unmapped lines, whose marker must not be used as an index.
  for (uint8_t i = 0; i <= 30; ++i) {
    if (info.tx_mapping[i] <= 30) production_row_map[info.tx_mapping[i]] = i;
  }
  for (uint8_t i = 0; i < kRxChannels; ++i) {
    if (info.rx_mapping[i] <= 31) production_col_map[info.rx_mapping[i]] = i;
  }
  zor_set_line_counts(c, info.tx_count, info.rx_count);
  // Indexed by channel, because zor400b_init_sensechannel looks at positions: a key on channel 20
  // fills keys[20] and ends up as bit 4 of ycfg[1].
  uint8_t keys[kRxChannels];
  std::memset(keys, AFE_CFG_UNMAPPED, sizeof keys);
  for (size_t i = 0; b.count != 0 && i < AFE_CFG_BUTTONS; ++i) {
    if (b.rx_mapping[i] != AFE_CFG_UNMAPPED) keys[b.rx_mapping[i]] = b.rx_mapping[i];
  }
  zor400b_init_sensechannel(keys, c.config.button.ycfg, &channel_config);
  zor400b_init_sensechannel(info.rx_mapping, c.config.display2d.ycfg, &channel_config);
  for (size_t k = 0; k < 2; ++k) {
    c.config.total.ycfg[k] = static_cast<uint16_t>(c.config.display2d.ycfg[k] | c.config.button.ycfg[k]);
  }
  zor400b_update_inuse_param(ZOR_NORMAL_SCAN);
  // The raw frame is read through the transfer buffer into a frame buffer.
  const uint16_t raw_samples = c.config.inuserawframe.frame_data;
  if (raw_samples > ZOR_MAX_WORDS_CRC || raw_samples > ZOR_FRAME_BUFFER_SAMPLES) {
    TOUCH_LOG(3, "invalid sensor scan configuration!");
    return failed();
  }

  uint8_t count = 0;
  while (count < AFE_CFG_OP_MODES && tsc_config.op_modes[count].mc.frequency != 0) ++count;
  zor400b_state.op_modes_count = count;
  const uint16_t asked = pAfeCtx != nullptr ? pAfeCtx->op_pt_index : 0;
  // An index at or beyond the number of modes found falls back to 0, so op_mode points at the
  // first entry even when that entry has no frequency.
  Best_freq_Index = static_cast<int16_t>(asked < count ? asked : 0);
  op_mode = &tsc_config.op_modes[Best_freq_Index];
  TOUCH_LOG(2, "Best_freq_index = %d", Best_freq_Index);
  zor400b_state.Prev_freq_Index = Best_freq_Index;
  // The low byte is the split count and bit 15 the route: 0x8003 gives 3 and true.
  split_count = static_cast<uint8_t>(info.routing & 0xFF);
  split_route = (info.routing & 0x8000) != 0;
  operating_class* cls = zor_find_active_operating_class(static_cast<uint16_t>(Best_freq_Index));
  if (cls != nullptr) {
    zor_update_scan_param(cls);
  } else {
    // A missing class is logged but does not fail the load.
    TOUCH_LOG(3, "Invalid noise handling/operating class configuration!");
  }
  const zor_sensor_config& u = c.config.inusecfg;
  zor400b_state.mcap_data_size = mul16(u.tx_count, u.rx_count);
  zor400b_state.bscan_data_size = mul16(info.bscan_pulses, u.rx_count);
  frame_data_size = static_cast<uint16_t>(zor400b_state.mcap_data_size + zor400b_state.bscan_data_size +
                                          info.noise_scan_intg_time * u.rx_count);
  TOUCH_LOG(2, "[ZOR400B] Config loaded");
  return 0;
}

// ZOR400B frame reordering: the controller delivers one row per TX line
// with the active RX channels in channel order, keys among the panel
// channels; the panel rows come out in panel column order, the key values
// after them. Every table is rebuilt from the configuration on each call.
#include <cstring>

#include "vsl.h"
#include "zor400b_model.h"
#include "zor_common.h"

namespace {

// Reorders raw frames into panel order and, separately, dumps registers into a buffer. For a
// frame, it marks the active channels, turns channel numbers into positions within a row by
// leaving out the silent ones, copies the panel rows through the resulting column table and
// appends the key values. Row length, row count and key handling come from the in-use sizes and
// scan mode, so these must describe the very frame passed in.
constexpr size_t kChannels = 32;
constexpr uint8_t kNone = 0xFF;

// These sizes are zero for a tuning scan, which is why the reordering tests for tuning separately.
bool key_sizes(const zor_chip& c) {
  const zor_sensor_data_size& s = c.config.inuseparsedframe;
  return s.button_primarycap_data != 0 || s.button_bscan_data != 0 || s.button_scap_rx_data != 0 ||
         s.button_scap_tx_data != 0;
}

// Subtracting this count from a channel gives its position in the row: with channels 0, 1 and 3
// active, channel 3 has one gap before it and is element 2.
uint8_t empty_before(const uint8_t* combined, size_t c) {
  uint8_t n = 0;
  for (size_t i = 0; i < c; ++i) n = static_cast<uint8_t>(n + (combined[i] == kNone ? 1 : 0));
  return n;
}

}  // namespace

void zor400b_convert_frame(int16_t* out, int16_t* raw) { zor400b_deinterleave(out, raw); }

// The buffers must not overlap, as a row is read in column order while output is being written. A
// null buffer or chip leaves the output untouched.
void zor400b_deinterleave(int16_t* out, int16_t* in) {
  if (chip == nullptr || out == nullptr || in == nullptr) return;
  const zor_chip& c = *chip;
  const sensor_info_s& info = sensor_config.info;
  const sensor_button_s& b = sensor_config.button;
  const size_t keys = b.count < AFE_CFG_BUTTONS ? b.count : AFE_CFG_BUTTONS;
  const bool has_keys = b.count != 0;
  const bool tuning = c.config.inusescanmode == ZOR_TUNING_SCAN;

  uint8_t combined[kChannels];
  uint8_t key_index[AFE_CFG_BUTTONS];
  uint8_t column[kChannels];
  std::memset(combined, kNone, sizeof combined);
  std::memset(key_index, kNone, sizeof key_index);
  std::memset(column, kNone, sizeof column);
  for (size_t i = 0; i < kChannels; ++i) {
    if (info.rx_mapping[i] != kNone) combined[i] = 1;
  }
  // Key channels name one of the 32 channels or none.
  const auto key_channel = [&](size_t k) { return b.rx_mapping[k] < kChannels ? b.rx_mapping[k] : kNone; };
  if (has_keys && (key_sizes(c) || tuning)) {
    for (size_t k = 0; k < keys; ++k) {
      const uint8_t ch = key_channel(k);
      // Bit 0 marks a panel channel and bit 1 a key, so a shared channel holds 3. An empty entry
      // is replaced, not ORed, because 0xFF | 2 would still read as empty.
      if (ch != kNone) combined[ch] = combined[ch] == kNone ? 2 : static_cast<uint8_t>(combined[ch] | 2);
    }
  }
  for (size_t k = 0; k < keys; ++k) {
    const uint8_t ch = key_channel(k);
    if (ch != kNone) key_index[k] = static_cast<uint8_t>(ch - empty_before(combined, ch));
  }
  size_t s = 0;
  while (s < kChannels && !(combined[s] != kNone && (combined[s] & 1) != 0)) ++s;
  // The row position of the first panel channel: with a key on channel 0 and the panel from
  // channel 1, it is 1.
  const uint8_t start = static_cast<uint8_t>(s - empty_before(combined, s));

  if (b.dedicated_rx == 1 && tuning && has_keys) {
    for (size_t k = 0; k < keys; ++k) {
      const uint8_t ch = key_channel(k);
      if (ch != kNone) column[ch] = key_index[k];
    }
  }
  uint8_t n = start;
  for (size_t i = 0; i < kChannels; ++i) {
    const uint8_t m = info.rx_mapping[i];
    if (m == kNone) continue;
    // Column m takes the n-th element: with start 0, rx_mapping[0] = 1 and rx_mapping[1] = 0 swap
    // the first two values of a row.
    if (static_cast<size_t>(m) + start < kChannels) column[m + start] = n;
    n = static_cast<uint8_t>(n + 1);
  }

  const uint32_t rx = c.config.inusecfg.rx_count;
  // Also protects the two divisions below from a zero count.
  if (rx == 0 || rx > kChannels) return;
  // Dividing by the row length gives rows: 64 / 32 + 32 / 32 = 3 rows beyond the TX rows.
  const uint32_t extra = c.config.inuserawframe.bscan_data / rx + c.config.inuserawframe.scap_rx_data / rx;
  const uint32_t rows = c.config.inusecfg.tx_count + extra;
  const uint32_t d_tx = c.config.display2d.tx_count;
  // Input elements of a row are 0 .. rx - 1: a column naming another one
  // gives no output element.
  const auto at = [&](uint32_t row, uint8_t e) { return in[row * rx + e]; };
  int16_t* o = out;
  uint32_t p = 0;
  for (uint32_t r = 0; r < rows; ++r) {
    if (r == d_tx && has_keys && b.dedicated_tx == 1) continue;
    for (uint32_t j = 0; j < rx; ++j) {
      const uint8_t e = column[j];
      // Unfilled columns hold 0xFF and write nothing, so the output closes up without gaps.
      if (e <= 32 && e < rx) *o++ = at(p, e);
    }
    ++p;
  }

  if (!has_keys || !key_sizes(c)) return;
  const auto key_ok = [&](size_t k) { return key_index[k] < rx; };
  if (b.dedicated_tx != 1) {
    if (b.self_cap_based != 0) return;
    if (b.tx_count_of_data != 1) {
      for (uint32_t r = 0; r < d_tx; ++r) {
        // A key without a valid position still writes a 0, which keeps the later values in their
        // places.
        for (size_t k = 0; k < keys; ++k) *o++ = key_ok(k) ? at(r, key_index[k]) : 0;
      }
    } else {
      // One value per key, the mean over the panel's TX rows: 10, 20 and 30 give 20. The division
      // truncates towards zero.
      for (size_t k = 0; k < keys; ++k) {
        int64_t sum = 0;
        for (uint32_t r = 0; key_ok(k) && r < d_tx; ++r) sum += at(r, key_index[k]);
        *o++ = d_tx != 0 ? static_cast<int16_t>(sum / static_cast<int64_t>(d_tx)) : 0;
      }
    }
    for (uint32_t e = 0; e < extra; ++e) {
      for (size_t k = 0; k < keys; ++k) *o++ = key_ok(k) ? at(c.config.inusecfg.tx_count + e, key_index[k]) : 0;
    }
  } else if (b.dedicated_rx == 1) {
    for (size_t k = 0; k < keys; ++k) *o++ = key_ok(k) ? at(d_tx, key_index[k]) : 0;
  }
}

// ---- register dump ------------------------------------------------------------
//
// Buffer: the file count (written last), then per file its size in words,
// its start and its values; 427 words in all.

namespace {

struct DumpFile {
  uint16_t start;
  uint16_t size;
  bool analog;
};

// The total is 1 count word + 12 x 2 header words + 402 values = 427, so a new entry enlarges the
// buffer a caller must provide.
constexpr DumpFile kDumpFiles[] = {
    {0x6000, 64, false}, {0x6080, 64, false}, {0x60E0, 8, false}, {4, 32, true}, {68, 32, true}, {132, 32, true},
    {196, 32, true},     {44, 2, true},       {52, 4, true},      {56, 2, true}, {60, 2, true},  {0x2000, 128, false},
};
constexpr uint16_t kBlockWords = 32;

}  // namespace

// Read statuses are dropped, so 0 does not prove that the values were read. The buffer's length
// cannot be checked here.
int zor400b_reg_dump(uint16_t* buffer) {
  if (chip == nullptr || buffer == nullptr || chip->access.write_word == nullptr || chip->access.chip.read == nullptr) {
    return -1;
  }
  TOUCH_LOG(2, "ZOR register dump!");
  size_t at = 1;
  for (const DumpFile& f : kDumpFiles) {
    buffer[at++] = f.size;
    buffer[at++] = f.start;
    if (f.analog) {
      for (uint16_t k = 0; k < f.size; ++k)
        (void)zor400b_read_analog_word(static_cast<uint16_t>(f.start + k), &buffer[at + k]);
    } else {
      // Blocks of more than 64 words are read 32 at a time.
      const uint16_t step = f.size > 64 ? kBlockWords : f.size;
      // The 128-word file takes four reads of 32. A size above 64 must be a multiple of 32, or the
      // last read would run past the file's share of the buffer.
      for (uint16_t k = 0; k < f.size; k = static_cast<uint16_t>(k + step)) {
        (void)chip->access.chip.read(static_cast<uint16_t>(f.start + k), &buffer[at + k], step);
      }
    }
    at += f.size;
  }
  buffer[0] = static_cast<uint16_t>(sizeof kDumpFiles / sizeof kDumpFiles[0]);
  return 0;
}

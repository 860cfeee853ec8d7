// Register access over SPI: plain frames {address*2 | dir, count, data} and
// CRC-protected ones with a CRC-16/CCITT-FALSE word over command, count and
// data. Every frame is assembled in the one transfer buffer; callers hold
// the driver's command lock.
#include <cstring>

#include "touch_platform.h"
#include "vsl.h"
#include "zeb_debug_trace.h"
#include "zor_chip.h"

namespace {

constexpr uint8_t kTraceFile = 6;

uint8_t* g_xfer = nullptr;
uint32_t g_xfer_bytes = 0;

void put16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v & 0xFF);
  p[1] = static_cast<uint8_t>(v >> 8);
}

uint16_t get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

uint16_t command_word(uint16_t address, bool read) { return static_cast<uint16_t>((address << 1) | (read ? 1 : 0)); }

// A request the buffer and the protocol can carry; logs a refusal.
bool request_ok(const char* who, uint16_t address, const void* words, uint16_t n, uint32_t overhead) {
  // The whole range, not only its first word, lies in the 15-bit space.
  if (g_xfer != nullptr && words != nullptr && n != 0 && static_cast<uint32_t>(address) + n - 1u <= ZOR_MAX_ADDRESS &&
      overhead + 2u * n <= g_xfer_bytes) {
    return true;
  }
  TOUCH_LOG(3, "%s(): request of %u words at 0x%04X refused", who, n, address);
  return false;
}

// The write frame {command, n, data[, crc]} in the buffer; returns its bytes.
uint32_t build_write(uint16_t address, const uint16_t* words, uint16_t n, bool crc) {
  put16(g_xfer, command_word(address, false));
  put16(g_xfer + 2, n);
  for (uint16_t i = 0; i < n; ++i) put16(g_xfer + 4 + 2u * i, words[i]);
  uint32_t bytes = 4u + 2u * n;
  if (crc) {
    put16(g_xfer + bytes, get_crc(address, false, words, n));
    bytes += 2;
  }
  return bytes;
}

// One read transfer: the 4-byte command out, rx_bytes in counted from the
// start of the transfer. The receive area is cleared first, so a failed
// transfer never leaves an earlier reply behind.
int read_transfer(uint16_t address, uint16_t n, uint32_t rx_bytes) {
  uint8_t cmd[4];
  put16(cmd, command_word(address, true));
  put16(cmd + 2, n);
  std::memset(g_xfer, 0, rx_bytes);
  return touch_spi_xfer(cmd, sizeof cmd, g_xfer, rx_bytes);
}

void copy_out(uint16_t* buffer, uint16_t n) {
  for (uint16_t i = 0; i < n; ++i) buffer[i] = get16(g_xfer + 4 + 2u * i);
}

}  // namespace

void zor_set_xfer_buffer(uint16_t* buffer, uint32_t bytes) {
  g_xfer = buffer == nullptr ? nullptr : reinterpret_cast<uint8_t*>(buffer);
  g_xfer_bytes = buffer == nullptr ? 0 : bytes;
}

uint16_t _crc_nextword(uint16_t lfsr_q_16, uint16_t data_in_16) {
  uint16_t crc = static_cast<uint16_t>(lfsr_q_16 ^ data_in_16);
  for (int bit = 0; bit < 16; ++bit) {
    const bool out = (crc & 0x8000u) != 0;
    crc = static_cast<uint16_t>(crc << 1);
    if (out) crc = static_cast<uint16_t>(crc ^ 0x1021u);
  }
  return crc;
}

uint16_t get_crc(uint16_t address, bool is_read, const uint16_t* words, uint16_t n) {
  uint16_t crc = 0xFFFF;
  crc = _crc_nextword(crc, command_word(address, is_read));
  crc = _crc_nextword(crc, n);
  for (uint16_t i = 0; i < n; ++i) crc = _crc_nextword(crc, words[i]);
  return crc;
}

namespace {

int write_frame(const char* who, uint16_t address, const uint16_t* words, uint16_t n, bool crc) {
  if (!request_ok(who, address, words, n, crc ? 6 : 4)) return -1;
  const uint32_t bytes = build_write(address, words, n, crc);
  return touch_spi_xfer(g_xfer, bytes, nullptr, 0);
}

}  // namespace

int chip_write(uint16_t address, uint16_t* words, uint16_t n) {
  return write_frame("chip_write", address, words, n, false);
}

int chip_write_word(uint16_t address, uint16_t value) { return chip_write(address, &value, 1); }

int chip_read(uint16_t address, uint16_t* buffer, uint16_t n) {
  if (!request_ok("chip_read", address, buffer, n, 4)) return -1;
  const int st = read_transfer(address, n, 4u + 2u * n);
  copy_out(buffer, n);
  return st;
}

int chip_write_crc(uint16_t address, uint16_t* words, uint16_t n) {
  return write_frame("chip_write_crc", address, words, n, true);
}

int chip_write_word_crc(uint16_t address, uint16_t value) { return chip_write_crc(address, &value, 1); }

int chip_read_crc(uint16_t address, uint16_t* buffer, uint16_t n) {
  if (!request_ok("chip_read_crc", address, buffer, n, 6)) return -1;
  const int st = read_transfer(address, n, 6u + 2u * n);
  copy_out(buffer, n);
  // A failed transfer is a failure whatever the buffer holds.
  if (st != 0) return st;
  const uint16_t received = get16(g_xfer + 4 + 2u * n);
  if (received == get_crc(address, true, buffer, n)) return 0;
  TOUCH_LOG(3, "chip_read_crc(): CRC failed");
  ZebDebugTrace(ZEB_TRACE_AREA_AFE, kTraceFile, static_cast<uint16_t>(__LINE__));
  return -1;
}

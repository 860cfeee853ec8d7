// The raw frame of a framework log packet, for touchsim --record.
#include <cstring>

#include "touchsim.h"

namespace touchsim {

namespace {

// A bounded little-endian reader over the packet.
struct Reader {
  std::span<const uint8_t> b;
  // Subtracting only after ruling out an offset past the end keeps the size_t arithmetic from
  // wrapping on a huge offset. In a 10-byte span offset 6 reads bytes 6 to 9, while offset 7 fails
  // and leaves v as it was.
  bool u32(size_t at, uint32_t& v) const {
    if (at > b.size() || b.size() - at < 4) return false;
    v = static_cast<uint32_t>(b[at]) | static_cast<uint32_t>(b[at + 1]) << 8 | static_cast<uint32_t>(b[at + 2]) << 16 |
        static_cast<uint32_t>(b[at + 3]) << 24;
    return true;
  }
};

constexpr uint32_t kPacket = 0xA000, kFrameBlock = 0xA100, kFlatAfe = 0xA200, kRegionAfe = 0xA500;
constexpr uint32_t kFrameInfo = 0, kHybridFrame = 2;
constexpr uint32_t kPrimaryRegion = 1;  // the mutual rows with the background rows

// Copies the samples in the host's byte order, unlike u32, which assembles its value byte by byte.
// An odd byte count, or a range running past the packet, is refused before out is resized.
bool samplesAt(const Reader& r, size_t at, uint32_t bytes, std::vector<int16_t>& out) {
  if (bytes % 2 != 0 || at > r.b.size() || r.b.size() - at < bytes) return false;
  out.resize(bytes / 2);
  std::memcpy(out.data(), r.b.data() + at, bytes);
  return true;
}

}  // namespace

// True with out.present false means a readable packet whose frame is of another type; false means
// the packet could not be read, with the reason in error.
bool rawFrameOfLogPacket(std::span<const uint8_t> packet, LoggedFrame& out, std::string& error) {
  const Reader r{packet};
  out = LoggedFrame{};
  uint32_t id = 0, size = 0;
  // The packet states its own length at offset 8. Reads from here on go through p, cut to that
  // length, so trailing bytes in the caller's buffer are not parsed.
  if (!r.u32(0, id) || id != kPacket || !r.u32(8, size) || size > packet.size()) {
    error = "a log packet without its header";
    return false;
  }
  const Reader p{packet.first(size)};
  uint32_t block = 0, blockSize = 0;
  if (!p.u32(12, block) || block != kFrameBlock || !p.u32(16, blockSize) || blockSize < 8) {
    error = "a log packet without its frame block";
    return false;
  }
  // The frame block: its time stamp.
  for (size_t at = 20; at + 8 <= 12 + static_cast<size_t>(blockSize);) {
    uint32_t type = 0, entry = 0;
    // An entry's size counts its own 8-byte header, so a smaller value could stop the walk from
    // advancing.
    if (!p.u32(at, type) || !p.u32(at + 4, entry) || entry < 8) break;
    if (type == kFrameInfo && !p.u32(at + 12, out.timeUs)) break;
    at += entry;
  }
  // Block sizes count from the block's id at offset 12: a frame block of 24 bytes puts the
  // controller block at 36 and its first entry at 44.
  const size_t afe = 12 + static_cast<size_t>(blockSize);
  uint32_t afeId = 0, afeSize = 0;
  if (!p.u32(afe, afeId) || (afeId != kFlatAfe && afeId != kRegionAfe) || !p.u32(afe + 4, afeSize)) {
    error = "a log packet without its controller block";
    return false;
  }
  // The AFE block: settings and capabilities, then the frame entry.
  for (size_t at = afe + 8; at + 8 <= afe + afeSize;) {
    uint32_t type = 0, entry = 0;
    if (!p.u32(at, type) || !p.u32(at + 4, entry) || entry < 8) break;
    if (type == 1 || type == 7) {
      at += entry;
      continue;
    }
    if (type != kHybridFrame) return true;  // a noise-sensing, test or baseline frame: nothing to record
    out.present = true;
    if (afeId == kFlatAfe) {
      uint32_t bytes = 0;
      // The byte count includes its own four bytes: 404 means 400 bytes of samples, or 200 values,
      // starting at offset 12 of the entry.
      if (p.u32(at + 8, bytes) && bytes >= 4 && samplesAt(p, at + 12, bytes - 4, out.samples)) return true;
    } else {
      for (size_t sub = at + 8; sub + 12 <= at + entry;) {
        uint32_t kind = 0, subSize = 0, bytes = 0;
        // A region's header is 12 bytes, so a smaller subSize ends the search and the packet is
        // reported as unreadable.
        if (!p.u32(sub, kind) || !p.u32(sub + 4, subSize) || !p.u32(sub + 8, bytes) || subSize < 12 || bytes < 4) break;
        if (kind == kPrimaryRegion && samplesAt(p, sub + 12, bytes - 4, out.samples)) return true;
        sub += subSize;
      }
    }
    break;
  }
  error = "a log packet whose frame entry cannot be read";
  out.present = false;
  return false;
}

FrameRecorder::FrameRecorder(const kora_config_type& cfg) {
  rec_.numTx = static_cast<uint16_t>(cfg.lcd.numTxLine);
  rec_.numRx = static_cast<uint16_t>(cfg.lcd.numRxLine);
  rec_.numBackground = static_cast<uint16_t>(cfg.lcd.numBackgroundScanLine);
  rec_.reportRateHz = static_cast<uint32_t>(cfg.maxReportRate);
}

void FrameRecorder::add(const LoggedFrame& f) {
  // The first error sticks, and later frames are ignored.
  if (!error_.empty()) return;
  if (f.samples.size() != rec_.frameSamples()) {
    error_ = "a scanned frame of " + std::to_string(f.samples.size()) + " samples, not the panel's " +
             std::to_string(rec_.frameSamples()) + ": it cannot be recorded";
    return;
  }
  // The log carries the low 32 bits of each time stamp.
  uint64_t t = wraps_ + f.timeUs;
  // A stamp below the previous one counts as a wrap of the 32-bit clock, so frames must arrive in
  // time order. After 4294967000 a stamp of 200 becomes 4294967496, which is 496 us later.
  if (!rec_.timesUs.empty() && t < last_us_) t = (wraps_ += 1ull << 32) + f.timeUs;
  if (rec_.timesUs.empty()) first_us_ = t;
  last_us_ = t;
  rec_.append(t - first_us_, f.samples);
}

}  // namespace touchsim

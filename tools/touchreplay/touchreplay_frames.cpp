// The recorded-frame file: a 16-byte header and whole frames, little-endian.
#include <algorithm>
#include <cstring>

#include "touchcfg.h"
#include "touchreplay.h"

namespace touchreplay {

namespace {

// Converts recordings between memory and the little-endian KFRM format, whole or as a stream. The
// put helpers write the low byte first and get reverses them, so the result does not depend on the
// host's byte order. parseRecording and RecordingReader both rely on parseHeader, which limits the
// geometry before it sizes a buffer. A reader has to be opened successfully before next is called,
// and checkRecordingFits then compares the header with the configuration.
void put16(std::vector<uint8_t>& o, uint16_t v) {
  o.push_back(static_cast<uint8_t>(v));
  o.push_back(static_cast<uint8_t>(v >> 8));
}
void put32(std::vector<uint8_t>& o, uint32_t v) {
  for (int i = 0; i < 4; ++i) o.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void put64(std::vector<uint8_t>& o, uint64_t v) {
  for (int i = 0; i < 8; ++i) o.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
// Starts at the highest byte and shifts it up, so the bytes 34 12 (hex) give 0x1234. There is no
// bounds check: the caller must make sure that at + bytes lies within b.
uint64_t get(std::span<const uint8_t> b, size_t at, int bytes) {
  uint64_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | b[at + static_cast<size_t>(i)];
  return v;
}

}  // namespace

// The size of raw is not checked here. Recording::frame finds a frame by multiplying its index by
// frameSamples(), so one append of another length would shift the frames after it.
void Recording::append(uint64_t timeUs, std::span<const int16_t> raw) {
  timesUs.push_back(timeUs);
  samples.insert(samples.end(), raw.begin(), raw.end());
}

std::vector<uint8_t> serializeRecording(const Recording& rec) {
  std::vector<uint8_t> o;
  const size_t fs = rec.frameSamples();
  // This is the exact final size: a 2 x 3 panel without background rows has 6 samples, so 8 + 12 =
  // 20 bytes a frame after the 16-byte header.
  o.reserve(kHeaderBytes + rec.frameCount() * (8 + 2 * fs));
  for (char c : kMagic) o.push_back(static_cast<uint8_t>(c));
  put16(o, kVersion);
  put16(o, rec.numTx);
  put16(o, rec.numRx);
  put16(o, rec.numBackground);
  put32(o, rec.reportRateHz);
  for (size_t f = 0; f < rec.frameCount(); ++f) {
    put64(o, rec.timesUs[f]);
    const int16_t* s = rec.frame(f);
    // The cast keeps the bit pattern: -1 is stored as FF FF, and the cast back to int16_t on
    // reading restores it.
    for (size_t i = 0; i < fs; ++i) put16(o, static_cast<uint16_t>(s[i]));
  }
  return o;
}

bool parseHeader(std::span<const uint8_t> bytes, RecordingHeader& h, std::string& error) {
  h = RecordingHeader{};
  // The length is tested before memcmp and the fixed offsets below, which need all 16 bytes.
  if (bytes.size() < kHeaderBytes || std::memcmp(bytes.data(), kMagic, 4) != 0) {
    error = "not a recorded-frame file (no KFRM header)";
    return false;
  }
  const auto version = static_cast<uint16_t>(get(bytes, 4, 2));
  if (version != kVersion) {
    error = "recorded-frame version " + std::to_string(version) + " is not supported";
    return false;
  }
  // Fields are collected in a local, so a rejected header leaves h in its empty state.
  RecordingHeader r;
  r.numTx = static_cast<uint16_t>(get(bytes, 6, 2));
  r.numRx = static_cast<uint16_t>(get(bytes, 8, 2));
  r.numBackground = static_cast<uint16_t>(get(bytes, 10, 2));
  r.reportRateHz = static_cast<uint32_t>(get(bytes, 12, 4));
  // Zero background rows are allowed. With at least one Tx and one Rx line a frame is at least 10
  // bytes, so parseRecording does not divide by zero.
  if (r.numTx == 0 || r.numRx == 0 || r.reportRateHz == 0) {
    error = "recorded-frame header has an empty geometry or a zero report rate";
    return false;
  }
  // A header from outside sizes the frame buffer: no panel has more lines.
  if (r.numTx > kMaxLines || r.numRx > kMaxLines || r.numBackground > kMaxLines) {
    error = "recorded-frame header claims " + std::to_string(r.numTx) + " x " + std::to_string(r.numRx) +
            " lines and " + std::to_string(r.numBackground) + " background rows, more than " +
            std::to_string(kMaxLines) + " each";
    return false;
  }
  h = r;
  return true;
}

bool parseRecording(std::span<const uint8_t> bytes, Recording& rec, std::string& error) {
  rec = Recording{};
  RecordingHeader h;
  if (!parseHeader(bytes, h, error)) return false;
  const size_t frameBytes = h.frameBytes();
  // This cannot wrap below zero, because parseHeader has already refused anything shorter than the
  // header.
  const size_t body = bytes.size() - kHeaderBytes;
  // With 20-byte frames, a body of 50 bytes leaves 10 over and is refused. A body of 0 bytes
  // passes and gives a recording without frames.
  if (body % frameBytes != 0) {
    error = "recorded-frame file ends inside a frame (" + std::to_string(body % frameBytes) + " bytes left over)";
    return false;
  }
  const size_t frames = body / frameBytes;
  Recording r;
  r.numTx = h.numTx;
  r.numRx = h.numRx;
  r.numBackground = h.numBackground;
  r.reportRateHz = h.reportRateHz;
  r.timesUs.reserve(frames);
  r.samples.resize(frames * r.frameSamples());
  size_t at = kHeaderBytes;
  for (size_t f = 0; f < frames; ++f) {
    r.timesUs.push_back(get(bytes, at, 8));
    at += 8;
    int16_t* s = r.samples.data() + f * r.frameSamples();
    for (size_t i = 0; i < r.frameSamples(); ++i, at += 2) s[i] = static_cast<int16_t>(get(bytes, at, 2));
  }
  rec = std::move(r);
  return true;
}

// Collects the frames of a RecordingReader, so its checks apply here too. rec is cleared first and
// filled only at the end, so a failure halfway leaves it empty, not partial.
bool readRecording(const std::string& path, Recording& rec, std::string& error) {
  rec = Recording{};
  RecordingReader reader;
  if (!reader.open(path, error)) return false;
  Recording r;
  r.numTx = reader.header().numTx;
  r.numRx = reader.header().numRx;
  r.numBackground = reader.header().numBackground;
  r.reportRateHz = reader.header().reportRateHz;
  uint64_t t = 0;
  std::vector<int16_t> raw;
  for (;;) {
    const int got = reader.next(t, raw, error);
    if (got < 0) return false;
    if (got == 0) break;
    r.append(t, raw);
  }
  rec = std::move(r);
  return true;
}

bool writeRecording(const std::string& path, const Recording& rec, std::string& error) {
  const std::vector<uint8_t> bytes = serializeRecording(rec);
  return touchtools::writeWholeFile(path, bytes, error);
}

bool RecordingReader::open(const std::string& path, std::string& error) {
  // Restarts the numbering used in error messages, so that a reader can be opened again for
  // another file.
  frames_ = 0;
  if (!in_.open(path, error)) return false;
  uint8_t head[kHeaderBytes];
  const long got = in_.read(head, sizeof head, error);
  // A negative count must be caught before the cast to size_t below. A short count goes on to
  // parseHeader, which refuses it.
  if (got < 0) return false;
  if (!parseHeader(std::span<const uint8_t>(head, static_cast<size_t>(got)), header_, error)) {
    error = in_.name() + ": " + error;
    return false;
  }
  // One buffer serves the whole file. At the limits of 256 lines and 256 background rows it takes
  // 8 + 2 x 512 x 256 = 262152 bytes.
  buf_.resize(header_.frameBytes());
  return true;
}

int RecordingReader::next(uint64_t& timeUs, std::vector<int16_t>& raw, std::string& error) {
  const long got = in_.read(buf_.data(), buf_.size(), error);
  if (got < 0) return -1;
  // Zero bytes at a frame boundary is the regular end. The check below treats a partial count as a
  // truncated file, so read has to fill the buffer while input remains.
  if (got == 0) return 0;
  if (static_cast<size_t>(got) != buf_.size()) {
    error = in_.name() + ": recorded-frame file ends inside frame " + std::to_string(frames_) + " (" +
            std::to_string(got) + " of " + std::to_string(buf_.size()) + " bytes)";
    return -1;
  }
  const std::span<const uint8_t> b(buf_);
  timeUs = get(b, 0, 8);
  raw.resize(header_.frameSamples());
  // Samples follow the 8-byte timestamp, two bytes each: sample 3 starts at byte 14.
  for (size_t i = 0; i < raw.size(); ++i) raw[i] = static_cast<int16_t>(get(b, 8 + 2 * i, 2));
  ++frames_;
  return 1;
}

bool checkRecordingFits(const kora_config_type& cfg, const RecordingHeader& h, std::string& error) {
  if (h.numTx != cfg.lcd.numTxLine || h.numRx != cfg.lcd.numRxLine ||
      h.numBackground != cfg.lcd.numBackgroundScanLine) {
    error = "the recording's panel (" + std::to_string(h.numTx) + " x " + std::to_string(h.numRx) + ", " +
            std::to_string(h.numBackground) + " background rows) differs from the configuration's (" +
            std::to_string(cfg.lcd.numTxLine) + " x " + std::to_string(cfg.lcd.numRxLine) + ", " +
            std::to_string(cfg.lcd.numBackgroundScanLine) + ")";
    return false;
  }
  // A limit of zero or less is refused first; cast to unsigned, a negative one would become a huge
  // limit and let any rate pass. With a limit of 120, a rate of 120 passes and 121 does not.
  if (cfg.maxReportRate <= 0 || h.reportRateHz > static_cast<uint32_t>(cfg.maxReportRate)) {
    error = "the recording's report rate of " + std::to_string(h.reportRateHz) +
            " Hz is outside the engine's range 1 .. " + std::to_string(std::max(cfg.maxReportRate, 0)) +
            " Hz (maxReportRate)";
    return false;
  }
  return true;
}

}  // namespace touchreplay

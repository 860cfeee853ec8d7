// The recorded-frame file: a 16-byte header and whole frames, little-endian.
#include <cstring>

#include "touchcfg.h"
#include "touchreplay.h"

namespace touchreplay {

namespace {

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
uint64_t get(std::span<const uint8_t> b, size_t at, int bytes) {
  uint64_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | b[at + static_cast<size_t>(i)];
  return v;
}

}  // namespace

void Recording::append(uint64_t timeUs, std::span<const int16_t> raw) {
  timesUs.push_back(timeUs);
  samples.insert(samples.end(), raw.begin(), raw.end());
}

std::vector<uint8_t> serializeRecording(const Recording& rec) {
  std::vector<uint8_t> o;
  const size_t fs = rec.frameSamples();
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
    for (size_t i = 0; i < fs; ++i) put16(o, static_cast<uint16_t>(s[i]));
  }
  return o;
}

bool parseRecording(std::span<const uint8_t> bytes, Recording& rec, std::string& error) {
  rec = Recording{};
  if (bytes.size() < kHeaderBytes || std::memcmp(bytes.data(), kMagic, 4) != 0) {
    error = "not a recorded-frame file (no KFRM header)";
    return false;
  }
  const auto version = static_cast<uint16_t>(get(bytes, 4, 2));
  if (version != kVersion) {
    error = "recorded-frame version " + std::to_string(version) + " is not supported";
    return false;
  }
  Recording r;
  r.numTx = static_cast<uint16_t>(get(bytes, 6, 2));
  r.numRx = static_cast<uint16_t>(get(bytes, 8, 2));
  r.numBackground = static_cast<uint16_t>(get(bytes, 10, 2));
  r.reportRateHz = static_cast<uint32_t>(get(bytes, 12, 4));
  if (r.numTx == 0 || r.numRx == 0 || r.reportRateHz == 0) {
    error = "recorded-frame header has an empty geometry or a zero report rate";
    return false;
  }
  const size_t frameBytes = 8 + 2 * r.frameSamples();
  const size_t body = bytes.size() - kHeaderBytes;
  if (body % frameBytes != 0) {
    error = "recorded-frame file ends inside a frame (" + std::to_string(body % frameBytes) + " bytes left over)";
    return false;
  }
  const size_t frames = body / frameBytes;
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

bool readRecording(const std::string& path, Recording& rec, std::string& error) {
  std::vector<uint8_t> bytes;
  if (!touchcfg::readFile(path, bytes, error)) return false;
  if (!parseRecording(bytes, rec, error)) {
    error = path + ": " + error;
    return false;
  }
  return true;
}

bool writeRecording(const std::string& path, const Recording& rec, std::string& error) {
  const std::vector<uint8_t> bytes = serializeRecording(rec);
  return touchcfg::writeFileAtomically(path, bytes, error);
}

}  // namespace touchreplay

// Simulated MCU firmware images and their container (see sim_firmware.h).
#include "sim_firmware.h"

#include <cstddef>

namespace {

void put16(std::vector<uint8_t>& out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v & 0xFF));
  out.push_back(static_cast<uint8_t>(v >> 8));
}

void put32(std::vector<uint8_t>& out, uint32_t v) {
  put16(out, static_cast<uint16_t>(v & 0xFFFF));
  put16(out, static_cast<uint16_t>(v >> 16));
}

}  // namespace

std::vector<uint16_t> sim_firmware_image(uint16_t words, uint16_t kind, uint16_t protocol, uint16_t version) {
  // The tail takes three words, so a smaller request is raised to 3; otherwise words - 3 would
  // index outside the image.
  if (words < 3) words = 3;
  std::vector<uint16_t> image(words);
  // Only the kind seeds the body: images differing just in protocol or version share it.
  uint32_t state = 0x9E3779B9u ^ kind;
  for (uint16_t i = 0; i + 3u < words; ++i) {
    state = state * 1664525u + 1013904223u;
    // The upper half is used because the low bits of such a generator repeat after short periods.
    image[i] = static_cast<uint16_t>(state >> 16);
  }
  image[words - 3] = kind;
  image[words - 2] = protocol;
  image[words - 1] = version;
  return image;
}

std::vector<uint8_t> sim_firmware_bytes(const std::vector<uint16_t>& image) {
  std::vector<uint8_t> out;
  out.reserve(2 * image.size());
  for (uint16_t w : image) put16(out, w);
  return out;
}

std::vector<uint8_t> sim_firmware_container(const std::vector<std::vector<uint16_t>>& images,
                                            uint16_t described_words) {
  // 8 fixed bytes plus 16 per descriptor: two images give 40, the byte offset of the first image.
  const uint16_t header = static_cast<uint16_t>(8 + 16 * images.size());
  std::vector<uint8_t> out;
  put16(out, 0xFEED);
  put16(out, 0xBEEF);
  put16(out, header);
  put16(out, static_cast<uint16_t>(images.size()));
  uint32_t start = 0;
  for (const auto& image : images) {
    const uint16_t whole = static_cast<uint16_t>(image.size());
    // Zero, or a count not below the image's length, describes the whole image.
    const uint16_t size = described_words != 0 && described_words < whole ? described_words : whole;
    uint32_t sum = 0;
    const std::vector<uint8_t> bytes = sim_firmware_bytes(image);
    for (std::size_t b = 0; b < 2u * size; ++b) sum += bytes[b];
    put16(out, 0xBEAD);
    put16(out, image.size() >= 3 ? image[image.size() - 3] : 0);
    put16(out, static_cast<uint16_t>(start));
    // Offsets count words from the first image, end exclusive.
    put16(out, static_cast<uint16_t>(start + size));
    put16(out, size);
    put16(out, 0);
    put32(out, sum);
    // Advances by the full length, since whole images follow: two 10240-word images with 100
    // described words get 0 to 100 and 10240 to 10340.
    start += whole;
  }
  for (const auto& image : images) {
    const std::vector<uint8_t> bytes = sim_firmware_bytes(image);
    out.insert(out.end(), bytes.begin(), bytes.end());
  }
  return out;
}

// Simulated MCU firmware: images with the tail the driver and the simulated
// MCU read (flag word, protocol word, version word as the last three), and
// the container the host sends them in:
//
//   u16 0xFEED, u16 0xBEEF, u16 header size, u16 image count,
//   16-byte descriptors {tag 0xBEAD, flag, start, end, size (words),
//   reserved, u32 byte sum}, then the images (little-endian words).
//
//   auto active = sim_firmware_image(10240, 1);        // kind 1: active
//   auto blob = sim_firmware_container({active, idle});
#pragma once

#include <cstdint>
#include <vector>

inline constexpr uint16_t kSimFirmwareProtocol = 6;

// An image of `words` words (at least 3) whose body is a repeatable
// pseudo-random sequence seeded by the kind, so a misplaced chunk shows.
std::vector<uint16_t> sim_firmware_image(uint16_t words, uint16_t kind, uint16_t protocol = kSimFirmwareProtocol,
                                         uint16_t version = 0x0102);

// The image as bytes (a bare image).
std::vector<uint8_t> sim_firmware_bytes(const std::vector<uint16_t>& image);

// The container of several images; each image's descriptor flag is its kind
// word (third word from the end). With `described_words` non-zero every
// descriptor's size and checksum cover only that many leading words of its
// image (the whole image still follows).
std::vector<uint8_t> sim_firmware_container(const std::vector<std::vector<uint16_t>>& images,
                                            uint16_t described_words = 0);

// Builds configuration packets for tests: the blob magic, packets, sub-packets
// and typed entries with their sizes filled in.
//
//   EntryList fw;
//   fw.u32(0x000, 1).u32(0x001, 1).i32(0x100, 5000);
//   std::vector<uint8_t> blob = PacketBuilder().subPacket(0x3D314216, fw).build();
//
//   // nested: a map, an array of INT16 elements, an array of element maps
//   EntryList e;
//   e.map(0x10, EntryList().i32(0x100, 16))
//    .array(0x111, EntryList().i16(0, 1).i16(0, 2))
//    .array(0xb08, EntryList().map(0, EntryList().f32(0xb09, 1.5f)));
//
// Malformed input: raw() writes any type byte and value, sized() lets the
// size field claim any size; PacketBuilder::rawSubPacket(), packet(id) with
// any id, magic() and trailing() shape the container.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

// Little-endian appends.
void pb_put8(std::vector<uint8_t>& out, uint8_t v);
void pb_put16(std::vector<uint8_t>& out, uint16_t v);
void pb_put32(std::vector<uint8_t>& out, uint32_t v);
void pb_putf(std::vector<uint8_t>& out, float v);

// A sequence of entries: a sub-packet payload, a map value or array elements.
class EntryList {
 public:
  EntryList& u32(uint32_t id, uint32_t v);
  EntryList& i32(uint32_t id, int32_t v);
  EntryList& u16(uint32_t id, uint16_t v);
  EntryList& i16(uint32_t id, int16_t v);
  EntryList& u8(uint32_t id, uint8_t v);
  EntryList& i8(uint32_t id, int8_t v);
  EntryList& boolean(uint32_t id, uint8_t v);
  EntryList& f32(uint32_t id, float v);
  EntryList& str(uint32_t id, std::string_view s);  // no terminator
  EntryList& map(uint32_t id, const EntryList& members);
  EntryList& array(uint32_t id, const EntryList& elements);
  // Entry of any type byte with the given value bytes; size = 8 + value.
  EntryList& raw(uint32_t id, uint8_t type, std::span<const uint8_t> value);
  // Same, with the size field set to declaredSize whatever the value holds.
  EntryList& sized(uint32_t id, uint8_t type, uint32_t declaredSize, std::span<const uint8_t> value);
  // Appends bytes that are not an entry (a truncated header, garbage).
  EntryList& bytes(std::span<const uint8_t> b);

  const std::vector<uint8_t>& data() const { return data_; }
  size_t size() const { return data_.size(); }

 private:
  std::vector<uint8_t> data_;
};

class PacketBuilder {
 public:
  static constexpr uint32_t kMagic = 0x63546D49u;
  static constexpr uint32_t kPacketId = 0x50676643u;

  PacketBuilder();
  // Starts a new packet; sub-packets added afterwards go into it. Without a
  // call, the first sub-packet opens a packet of id kPacketId, number 0.
  PacketBuilder& packet(uint32_t id = kPacketId, uint32_t number = 0);
  PacketBuilder& subPacket(uint32_t id, const EntryList& entries);
  PacketBuilder& subPacket(uint32_t id, std::span<const uint8_t> payload);
  // Raw bytes inside the current packet's payload (a bad sub-packet header).
  PacketBuilder& rawSubPacket(std::span<const uint8_t> bytes);
  PacketBuilder& magic(uint32_t m);
  PacketBuilder& trailing(std::span<const uint8_t> bytes);

  std::vector<uint8_t> build() const;

 private:
  struct Packet {
    uint32_t id;
    uint32_t number;
    std::vector<uint8_t> payload;
  };
  std::vector<uint8_t>& current();
  uint32_t magic_;
  std::vector<Packet> packets_;
  std::vector<uint8_t> trailing_;
};

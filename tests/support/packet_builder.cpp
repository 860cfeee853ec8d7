/*
 * Serialises test configuration blobs into byte vectors, little-endian throughout. An EntryList
 * appends typed entries, each an 8-byte header and its value, and nests by copying another list's
 * bytes in as a value, so an inner list has to be complete before it is passed. PacketBuilder
 * gathers a payload per packet and writes the packet headers only in build(), when the sizes are
 * final. Nothing is padded or checked, so malformed input goes out as given.
 */
#include "packet_builder.h"

#include <cstring>

void pb_put8(std::vector<uint8_t>& out, uint8_t v) { out.push_back(v); }
void pb_put16(std::vector<uint8_t>& out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}
void pb_put32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
// The bit pattern goes out as an integer: 1.5f is 0x3FC00000 and becomes 00 00 C0 3F. memcpy reads
// the bits without breaking the aliasing rules.
void pb_putf(std::vector<uint8_t>& out, float v) {
  uint32_t bits;
  std::memcpy(&bits, &v, 4);
  pb_put32(out, bits);
}

namespace {
// The id has three bytes and the type takes the fourth, so bits 24 to 31 of id are dropped. Id
// 0x100, type 2, size 12 gives 00 01 00 02 0C 00 00 00.
void header(std::vector<uint8_t>& out, uint32_t id, uint8_t type, uint32_t size) {
  out.push_back(static_cast<uint8_t>(id));
  out.push_back(static_cast<uint8_t>(id >> 8));
  out.push_back(static_cast<uint8_t>(id >> 16));
  out.push_back(type);
  pb_put32(out, size);
}
}  // namespace

EntryList& EntryList::sized(uint32_t id, uint8_t type, uint32_t declaredSize, std::span<const uint8_t> value) {
  header(data_, id, type, declaredSize);
  data_.insert(data_.end(), value.begin(), value.end());
  return *this;
}
EntryList& EntryList::raw(uint32_t id, uint8_t type, std::span<const uint8_t> value) {
  return sized(id, type, static_cast<uint32_t>(8 + value.size()), value);
}
EntryList& EntryList::bytes(std::span<const uint8_t> b) {
  data_.insert(data_.end(), b.begin(), b.end());
  return *this;
}

EntryList& EntryList::u32(uint32_t id, uint32_t v) {
  std::vector<uint8_t> b;
  pb_put32(b, v);
  return raw(id, 1, b);
}
EntryList& EntryList::i32(uint32_t id, int32_t v) {
  std::vector<uint8_t> b;
  pb_put32(b, static_cast<uint32_t>(v));
  return raw(id, 2, b);
}
EntryList& EntryList::u16(uint32_t id, uint16_t v) {
  std::vector<uint8_t> b;
  pb_put16(b, v);
  return raw(id, 3, b);
}
EntryList& EntryList::i16(uint32_t id, int16_t v) {
  std::vector<uint8_t> b;
  pb_put16(b, static_cast<uint16_t>(v));
  return raw(id, 4, b);
}
EntryList& EntryList::f32(uint32_t id, float v) {
  std::vector<uint8_t> b;
  pb_putf(b, v);
  return raw(id, 5, b);
}
EntryList& EntryList::boolean(uint32_t id, uint8_t v) {
  const uint8_t b[] = {v};
  return raw(id, 6, b);
}
EntryList& EntryList::str(uint32_t id, std::string_view s) {
  return raw(id, 7, std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(s.data()), s.size()));
}
// The members go in with their own headers: one i32 member is 12 bytes, so the map's size field
// says 20.
EntryList& EntryList::map(uint32_t id, const EntryList& members) { return raw(id, 8, members.data()); }
EntryList& EntryList::array(uint32_t id, const EntryList& elements) { return raw(id, 9, elements.data()); }
EntryList& EntryList::u8(uint32_t id, uint8_t v) {
  const uint8_t b[] = {v};
  return raw(id, 10, b);
}
EntryList& EntryList::i8(uint32_t id, int8_t v) {
  const uint8_t b[] = {static_cast<uint8_t>(v)};
  return raw(id, 11, b);
}

PacketBuilder::PacketBuilder() : magic_(kMagic) {}

// The reference points into packets_ and holds only until the next packet is added.
std::vector<uint8_t>& PacketBuilder::current() {
  if (packets_.empty()) packets_.push_back({kPacketId, 0, {}});
  return packets_.back().payload;
}

PacketBuilder& PacketBuilder::packet(uint32_t id, uint32_t number) {
  packets_.push_back({id, number, {}});
  return *this;
}
// Here the id keeps all 32 bits and has no type byte; the size again counts the 8 header bytes.
PacketBuilder& PacketBuilder::subPacket(uint32_t id, std::span<const uint8_t> payload) {
  std::vector<uint8_t>& p = current();
  pb_put32(p, id);
  pb_put32(p, static_cast<uint32_t>(8 + payload.size()));
  p.insert(p.end(), payload.begin(), payload.end());
  return *this;
}
PacketBuilder& PacketBuilder::subPacket(uint32_t id, const EntryList& entries) {
  return subPacket(id, std::span<const uint8_t>(entries.data()));
}
PacketBuilder& PacketBuilder::rawSubPacket(std::span<const uint8_t> bytes) {
  std::vector<uint8_t>& p = current();
  p.insert(p.end(), bytes.begin(), bytes.end());
  return *this;
}
PacketBuilder& PacketBuilder::magic(uint32_t m) {
  magic_ = m;
  return *this;
}
PacketBuilder& PacketBuilder::trailing(std::span<const uint8_t> bytes) {
  trailing_.insert(trailing_.end(), bytes.begin(), bytes.end());
  return *this;
}

// Each size includes its own header: a 12-byte entry makes a sub-packet of 20 and a packet of 32,
// and the magic brings the blob to 36. The magic and the trailing bytes are counted in no size
// field.
std::vector<uint8_t> PacketBuilder::build() const {
  std::vector<uint8_t> out;
  pb_put32(out, magic_);
  for (const Packet& p : packets_) {
    pb_put32(out, p.id);
    pb_put32(out, p.number);
    pb_put32(out, static_cast<uint32_t>(12 + p.payload.size()));
    out.insert(out.end(), p.payload.begin(), p.payload.end());
  }
  out.insert(out.end(), trailing_.begin(), trailing_.end());
  return out;
}

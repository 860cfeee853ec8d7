// Configuration packet -> TOML that builds back to the same bytes.
#include <charconv>
#include <cmath>
#include <cstring>
#include <set>
#include <sstream>

#include "touchcfg.h"

namespace touchcfg {
namespace {

// Turns a configuration packet back into TOML text, refusing whatever the text could not carry
// back. dumpPacket lets the parser split the packet into sub-packets, finds the registered kind of
// each, and gives each payload to a fresh Dumper. There level walks the entries, checks them
// against the kind's name and row tables, and calls itself for maps, while value and scalar spell
// out the rest. A refusal is thrown as DumpError from any depth and caught in the two public
// functions, which turn it into an error string and a false result. dumpPayload makes the same
// walk on one payload and discards the lines.
struct DumpError {
  std::string text;
};

// Assembles the value from single bytes, least significant first, so neither host byte order nor
// alignment matters. The caller must have checked that four bytes are there.
uint32_t get32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

std::string hex(uint32_t v) {
  std::ostringstream os;
  os << "0x" << std::hex << std::uppercase << v;
  return os.str();
}

// to_chars gives the shortest text that reads back as the same float. A whole number such as 5
// comes out as "5", which TOML would read as an integer, so ".0" is added; "1e+20" already has an
// exponent and stays as it is.
std::string floatText(float f) {
  if (std::isnan(f)) return "nan";
  if (std::isinf(f)) return f < 0 ? "-inf" : "inf";
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, f);
  std::string s(buf, r.ptr);
  if (s.find_first_of(".eEn") == std::string::npos) s += ".0";
  return s;
}

// Valid UTF-8 (TOML text must be); the offset of the first bad byte, or n.
size_t badUtf8(const uint8_t* p, size_t n) {
  size_t i = 0;
  while (i < n) {
    const uint8_t c = p[i];
    // The lead byte gives the sequence length. 0 marks a byte that cannot start a character: a
    // stray continuation byte (0x80 to 0xBF) or 0xF8 and above.
    size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    if (len == 0 || i + len > n) return i;
    uint32_t cp = len == 1 ? c : len == 2 ? c & 0x1F : len == 3 ? c & 0x0F : c & 0x07;
    for (size_t k = 1; k < len; ++k) {
      if ((p[i + k] & 0xC0) != 0x80) return i;
      cp = (cp << 6) | (p[i + k] & 0x3F);
    }
    // Smallest code point that needs each length, indexed by len. C0 80 decodes to 0, below 0x80,
    // so this overlong form is refused, as are surrogates and values above 0x10FFFF.
    const uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < least[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return i;
    i += len;
  }
  return n;
}

// Bytes from 0x80 up are copied unchanged, so the caller has to run badUtf8 first. Quotes,
// backslashes and control characters are escaped, because a basic TOML string cannot hold them
// raw.
std::string stringText(const uint8_t* p, size_t n) {
  std::string s = "\"";
  for (size_t i = 0; i < n; ++i) {
    const unsigned char c = p[i];
    if (c == '"' || c == '\\') {
      s += '\\';
      s += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7F) {
      // An escape is six characters plus the terminating NUL, so eight bytes are enough.
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04X", c);
      s += buf;
    } else {
      s += static_cast<char>(c);
    }
  }
  return s + "\"";
}

// Walks one payload. It keeps references to the file name and the kind, so both must outlive it,
// and its origin is fixed by the first walk, so use a new Dumper for each payload.
class Dumper {
 public:
  Dumper(const std::string& file, const SubPacketKind& kind, size_t base) : file_(file), kind_(kind), base_(base) {}

  // One "key = value" line per entry of the payload, in packet order.
  std::vector<std::string> lines(const uint8_t* p, size_t n) {
    std::vector<std::string> out;
    std::set<std::string> seen;
    level(p, n, TOOL_CFG_PARENT_TOP, "", out, seen);
    return out;
  }

 private:
  // Reports a position in the whole packet: base_ plus the distance from the payload's start. With
  // base_ 64 and an entry 24 bytes in, the message says byte 88.
  [[noreturn]] void fail(const uint8_t* at, const std::string& what) const {
    throw DumpError{file_ + ": byte " + std::to_string(base_ + static_cast<size_t>(at - origin_)) + ": [" +
                    kind_.table + "] " + what};
  }

  // A decoded header. The id has 24 bits, and size counts the 8 header bytes too, so a 4-byte
  // value has size 12; value points into the payload and owns nothing.
  struct Entry {
    uint32_t id;
    uint8_t type;
    uint32_t size;
    const uint8_t* value;
  };

  Entry header(const uint8_t* p, size_t left) const {
    if (left < 8) fail(p, "truncated entry header");
    Entry e{static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16, p[3],
            get32(p + 4), p + 8};
    // Both bounds carry the walk: a size of at least 8 keeps size - 8 from wrapping and moves the
    // loops forward, and a size within left keeps reads and the next offset inside the enclosing
    // block.
    if (e.size < 8 || e.size > left) fail(p, "entry " + hex(e.id) + " has a bad size " + std::to_string(e.size));
    return e;
  }

  // A name belongs to an id under a given parent, so an entry that is valid in one map is refused
  // in another.
  const cfgFieldName* nameOf(uint32_t id, uint32_t parent) const {
    for (const cfgFieldName& n : kind_.names)
      if (n.ID == id && n.parentID == parent) return &n;
    return nullptr;
  }

  // Walks the entries of one block. The parent id selects the names, prefix is the dotted path so
  // far, and out and seen are shared with nested maps, so duplicates are found across the whole
  // payload.
  void level(const uint8_t* p, size_t n, uint32_t parent, const std::string& prefix, std::vector<std::string>& out,
             std::set<std::string>& seen) {
    // The outermost call comes first and sees the payload's start; nested calls must leave it
    // alone or reported positions would shift.
    if (origin_ == nullptr) origin_ = p;
    if (++depth_ > TOOL_CFG_MAX_NESTING + 1) fail(p, "entries nest deeper than the engine walks");
    // Takes the depth back on return and also when fail throws further down, so sibling maps start
    // from the same depth.
    struct Leave {
      int& d;
      ~Leave() { --d; }
    } leave{depth_};
    size_t off = 0;
    while (off < n) {
      const Entry e = header(p + off, n - off);
      const cfgFieldName* name = nameOf(e.id, parent);
      if (name == nullptr) fail(p + off, "entry " + hex(e.id) + " has no name at this place");
      const toolCfgEntryDefine_type* row = ToolCfgFindRow(kind_.rows.data(), kind_.rows.size(), e.id);
      if (row == nullptr || row->entry_type != e.type)
        fail(p + off, "entry " + hex(e.id) + " ('" + name->key + "') does not carry the type of its row");
      // The row's size limits include the 8-byte header, as e.size does.
      if (e.size < row->min_size || e.size > row->max_size)
        fail(p + off, "entry " + hex(e.id) + " ('" + name->key + "') has a size its row refuses");
      // A map with an empty key adds nothing to the path: its members appear among those of its
      // parent. It is recorded in seen as the prefix, the byte 0x01 and its id, so that the mark
      // stays apart from ordinary keys.
      if (row->entry_type == TOOL_CFG_ENTRY_TYPE_MAP && name->key[0] == '\0') {
        // Text merges the members of one map; a second copy would not come back.
        if (!seen.insert(prefix + "\x01" + hex(e.id)).second) fail(p + off, "map " + hex(e.id) + " appears twice");
        level(e.value, e.size - 8, e.id, prefix, out, seen);
      } else {
        const std::string key = prefix + name->key;
        if (!seen.insert(key).second) fail(p + off, "entry '" + key + "' appears twice");
        if (row->entry_type == TOOL_CFG_ENTRY_TYPE_MAP) {
          // The map gets no line of its own. Its members carry its key as a dotted prefix, such as
          // "a.b = 1".
          level(e.value, e.size - 8, e.id, key + ".", out, seen);
        } else {
          out.push_back(key + " = " + value(e, *row));
        }
      }
      off += e.size;
    }
  }

  std::string value(const Entry& e, const toolCfgEntryDefine_type& row) {
    const size_t len = e.size - 8;
    switch (row.entry_type) {
      case TOOL_CFG_ENTRY_TYPE_STRING: {
        if (std::memchr(e.value, 0, len) != nullptr)
          fail(e.value - 8, "entry " + hex(e.id) + " holds a NUL character, which text cannot carry");
        if (const size_t bad = badUtf8(e.value, len); bad != len)
          fail(e.value - 8, "entry " + hex(e.id) + " is not UTF-8 at character " + std::to_string(bad) +
                                ", which text cannot carry");
        return stringText(e.value, len);
      }
      case TOOL_CFG_ENTRY_TYPE_ARRAY: {
        std::string s = "[";
        size_t off = 0;
        bool first = true;
        // Most elements the row has room for, without the array's own header: a max_size of 72 and
        // an element_max_size of 16 give (72 - 8) / 16 = 4. A zero element size gives 0 slots
        // instead of a division by zero.
        const uint64_t slots = row.element_max_size != 0 && row.max_size > 8
                                   ? (static_cast<uint64_t>(row.max_size) - 8) / row.element_max_size
                                   : 0;
        uint64_t count = 0;
        while (off < len) {
          const Entry el = header(e.value + off, len - off);
          if (el.type != row.array_type) fail(e.value + off, "element of " + hex(e.id) + " has a foreign type");
          if (el.id != 0)
            fail(e.value + off, "element " + std::to_string(count) + " of " + hex(e.id) + " carries the id " +
                                    hex(el.id) + "; text builds elements with the id 0");
          if (el.size < row.element_min_size || el.size > row.element_max_size)
            fail(e.value + off,
                 "element " + std::to_string(count) + " of " + hex(e.id) + " has a size its row refuses");
          // Counts before comparing, so with 4 slots the fifth element fails. The messages above
          // use count before this step and thus number elements from 0.
          if (++count > slots) fail(e.value + off, "entry " + hex(e.id) + " has more elements than its row allows");
          s += first ? "" : ", ";
          first = false;
          if (row.array_type == TOOL_CFG_ENTRY_TYPE_MAP) {
            // Members are gathered with an empty prefix and a fresh seen set, because each element
            // becomes an inline table of its own: two elements may use the same key, one element
            // may not use it twice. The array's id is the parent under which member names are
            // looked up.
            std::vector<std::string> members;
            std::set<std::string> seen;
            level(el.value, el.size - 8, row.ID, "", members, seen);
            s += "{ ";
            for (size_t i = 0; i < members.size(); ++i) s += (i ? ", " : "") + members[i];
            s += members.empty() ? "}" : " }";
          } else {
            s += scalar(el, row, row.array_type, el.value);
          }
          off += el.size;
        }
        return s + "]";
      }
      default: return scalar(e, row, row.entry_type, e.value);
    }
  }

  // The engine skips a value outside its row's range; build refuses it.
  [[noreturn]] void outside(const Entry& e, const uint8_t* v, const std::string& value, const std::string& lo,
                            const std::string& hi) const {
    fail(v - 8, "entry " + hex(e.id) + " holds " + value + ", outside its range " + lo + " .. " + hi +
                    " (the engine skips it)");
  }
  // Both limits are inclusive. 64-bit arguments hold the full uint32 and int32 ranges, so one
  // comparison serves all integer types.
  void intRange(const Entry& e, const uint8_t* v, int64_t value, int64_t lo, int64_t hi) const {
    if (value < lo || value > hi) outside(e, v, std::to_string(value), std::to_string(lo), std::to_string(hi));
  }

  // Spells one value, either an entry's own or an array element's; for elements the limits come
  // from the array's row. v must point just past an 8-byte header, since errors are placed at v -
  // 8.
  std::string scalar(const Entry& e, const toolCfgEntryDefine_type& row, uint8_t t, const uint8_t* v) {
    const auto type = static_cast<toolCfgEntryType_type>(t);
    // Comes before any read of v, so the fixed-width reads below stay inside the entry.
    if (e.size - 8 != toolCfgScalarWidth(type)) fail(v - 8, "entry " + hex(e.id) + " has a value of the wrong width");
    int64_t value = 0;
    switch (type) {
      case TOOL_CFG_ENTRY_TYPE_UINT32:
        value = get32(v);
        // The limits are converted to the entry's own type before comparing; a stored -1 thus
        // means 4294967295 here and 65535 for uint16.
        intRange(e, v, value, static_cast<uint32_t>(row.min_value), static_cast<uint32_t>(row.max_value));
        break;
      case TOOL_CFG_ENTRY_TYPE_INT32:
        value = static_cast<int32_t>(get32(v));
        intRange(e, v, value, row.min_value, row.max_value);
        break;
      case TOOL_CFG_ENTRY_TYPE_UINT16:
        value = static_cast<uint16_t>(v[0] | v[1] << 8);
        intRange(e, v, value, static_cast<uint16_t>(row.min_value), static_cast<uint16_t>(row.max_value));
        break;
      case TOOL_CFG_ENTRY_TYPE_INT16:
        // Goes through uint16_t so that the sign bit lands right: the bytes FE FF become 0xFFFE,
        // then -2.
        value = static_cast<int16_t>(static_cast<uint16_t>(v[0] | v[1] << 8));
        intRange(e, v, value, static_cast<int16_t>(row.min_value), static_cast<int16_t>(row.max_value));
        break;
      case TOOL_CFG_ENTRY_TYPE_UINT8:
        value = v[0];
        intRange(e, v, value, static_cast<uint8_t>(row.min_value), static_cast<uint8_t>(row.max_value));
        break;
      case TOOL_CFG_ENTRY_TYPE_INT8:
        value = static_cast<int8_t>(v[0]);
        intRange(e, v, value, static_cast<int8_t>(row.min_value), static_cast<int8_t>(row.max_value));
        break;
      case TOOL_CFG_ENTRY_TYPE_BOOL:
        // Text knows just true and false, so a byte of 2 would not come back as 2.
        if (v[0] > 1) fail(v - 8, "entry " + hex(e.id) + " holds a boolean of " + std::to_string(v[0]));
        return v[0] ? "true" : "false";
      case TOOL_CFG_ENTRY_TYPE_FLOAT: {
        const uint32_t bits = get32(v);
        float f;
        std::memcpy(&f, &bits, 4);
        // Tested before the range, since comparisons with nan are false and it would pass both
        // limits.
        if (std::isnan(f)) fail(v - 8, "entry " + hex(e.id) + " holds nan, which build refuses");
        if (row.min_float > f || f > row.max_float)
          outside(e, v, floatText(f), floatText(row.min_float), floatText(row.max_float));
        return floatText(f);
      }
      default: fail(v - 8, "entry " + hex(e.id) + " has a type text cannot carry");
    }
    return std::to_string(value);
  }

  const std::string& file_;
  const SubPacketKind& kind_;
  // Offset of the payload within the packet, used in messages.
  size_t base_;
  const uint8_t* origin_ = nullptr;
  int depth_ = 0;
};

}  // namespace

// A dry run of the dump: true means that the payload can be written as text. error is set on
// failure and otherwise left untouched.
bool dumpPayload(const SubPacketKind& kind, std::span<const uint8_t> payload, std::string& error) {
  try {
    // A named variable, because Dumper keeps a reference to it; a temporary would be gone before
    // lines runs.
    const std::string noFile;
    Dumper d(noFile, kind, 0);
    (void)d.lines(payload.data(), payload.size());
  } catch (const DumpError& e) {
    // Drop the "FILE: byte N: [table] " head; the caller names the sub-packet.
    const size_t at = e.text.find("] ");
    error = at == std::string::npos ? e.text : e.text.substr(at + 2);
    return false;
  }
  return true;
}

// tomlText is cleared first and filled at the very end, so after a failure it is empty, never half
// a dump.
bool dumpPacket(std::span<const uint8_t> blob, const std::string& fileName, std::string& tomlText, std::string& error,
                std::span<const SubPacketKind> kinds) {
  tomlText.clear();
  // The parser works on this copy, not on the caller's bytes. The table's config pointers lead
  // into it, so it has to live through the loop, and offsets are measured from its start.
  std::vector<uint8_t> copy(blob.begin(), blob.end());
  void* h = nullptr;
  if (ParserCreateInstance(&h, copy.data(), copy.size()) != PARSER_STATUS_SUCCESS) {
    error = fileName + ": cannot read the packet";
    return false;
  }
  parserConfigSubPktTableType* table = nullptr;
  size_t rows = 0;
  // From here on the instance exists, and each return below destroys it by hand; a new return must
  // do the same.
  const parserStatusType st = ParserGetSubPktTable(h, &table, &rows);
  if (st != PARSER_STATUS_SUCCESS) {
    ParserDestroyInstance(h);
    error = fileName + ": not a valid configuration packet (parser status " + std::to_string(st) + ")";
    return false;
  }
  std::ostringstream os;
  os << "# Dumped by touchcfg from " << fileName << "\n";
  try {
    for (size_t i = 0; i < rows; ++i) {
      const SubPacketKind* kind = findKindById(table[i].id, kinds);
      const size_t offset = static_cast<size_t>(static_cast<uint8_t*>(table[i].config) - copy.data());
      if (kind == nullptr)
        throw DumpError{fileName + ": byte " + std::to_string(offset) + ": sub-packet " + hex(table[i].id) +
                        " has no registered table"};
      // TOML allows a table to be defined once, so a repeated id could not be written as two
      // tables.
      for (size_t j = 0; j < i; ++j)
        if (table[j].id == table[i].id)
          throw DumpError{fileName + ": byte " + std::to_string(offset) + ": sub-packet [" + kind->table +
                          "] appears twice"};
      Dumper d(fileName, *kind, offset);
      // The keys that follow are relative to this header. A dotted name such as afe.sensor makes a
      // nested table.
      os << "\n[" << kind->table << "]\n";
      for (const std::string& line : d.lines(static_cast<const uint8_t*>(table[i].config), table[i].size))
        os << line << "\n";
    }
  } catch (const DumpError& e) {
    ParserDestroyInstance(h);
    error = e.text;
    return false;
  }
  ParserDestroyInstance(h);
  tomlText = os.str();
  return true;
}

}  // namespace touchcfg

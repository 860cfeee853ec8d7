// TOML -> configuration packet.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <map>
#include <set>
#include <sstream>

#include <toml++/toml.h>

#include "touchcfg.h"

namespace touchcfg {
namespace {

constexpr uint32_t kPacketId = PARSER_PKT_ID_CFG;

struct BuildError {
  std::string text;
};

void put32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void patch32(std::vector<uint8_t>& out, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// Opens an entry; close() back-patches its size.
size_t openEntry(std::vector<uint8_t>& out, uint32_t id, toolCfgEntryType_type type) {
  const size_t at = out.size();
  out.push_back(static_cast<uint8_t>(id));
  out.push_back(static_cast<uint8_t>(id >> 8));
  out.push_back(static_cast<uint8_t>(id >> 16));
  out.push_back(type);
  put32(out, 0);
  return at;
}
void closeEntry(std::vector<uint8_t>& out, size_t at, const std::string& where) {
  const size_t size = out.size() - at;
  if (size > UINT32_MAX) throw BuildError{where + ": entry larger than 4 GiB"};
  patch32(out, at + 4, static_cast<uint32_t>(size));
}

const char* typeName(toolCfgEntryType_type t) {
  static const char* const names[] = {"BLOB",   "UINT32", "INT32", "UINT16", "INT16", "FLOAT",  "BOOL",
                                      "STRING", "MAP",    "ARRAY", "UINT8",  "INT8",  "UNKNOWN"};
  return t <= TOOL_CFG_ENTRY_TYPE_UNKNOWN ? names[t] : "UNKNOWN";
}

class Builder {
 public:
  Builder(const std::string& file, const SubPacketKind& kind) : file_(file), kind_(kind) {}

  std::vector<uint8_t> payload(const toml::table& tbl) {
    std::vector<uint8_t> out;
    std::set<const toml::node*> consumed;
    const std::string prefix = std::string(kind_.table) + ".";
    level(tbl, TOOL_CFG_PARENT_TOP, prefix, out, consumed);
    unknownKeys(tbl, consumed, prefix, TOOL_CFG_PARENT_TOP, "");
    return out;
  }

 private:
  std::string where(const toml::source_region& r) const {
    return file_ + ":" + std::to_string(r.begin.line);
  }
  std::string where(const toml::node& n) const { return where(n.source()); }

  const toolCfgEntryDefine_type& rowOf(const cfgFieldName& name) const {
    const toolCfgEntryDefine_type* row = ToolCfgFindRow(kind_.rows.data(), kind_.rows.size(), name.ID);
    if (row == nullptr)
      throw BuildError{file_ + ": [" + kind_.table + "] name '" + name.key + "' has no entry row"};
    return *row;
  }

  // Entries of one level: the names whose parent is `parent`, in table order.
  void level(const toml::table& tbl, uint32_t parent, const std::string& prefix, std::vector<uint8_t>& out,
             std::set<const toml::node*>& consumed) {
    Depth d(depth_, file_ + ": [" + kind_.table + "] '" + prefix + "' nests deeper than the engine walks");
    for (const cfgFieldName& name : kind_.names) {
      if (name.parentID != parent) continue;
      const toolCfgEntryDefine_type& row = rowOf(name);
      if (row.entry_type == TOOL_CFG_ENTRY_TYPE_MAP && name.key[0] == '\0') {
        // A transparent map: its members sit in this same table.
        std::vector<uint8_t> inner;
        level(tbl, name.ID, prefix, inner, consumed);
        if (inner.empty()) continue;
        const size_t at = openEntry(out, row.ID, TOOL_CFG_ENTRY_TYPE_MAP);
        out.insert(out.end(), inner.begin(), inner.end());
        closeEntry(out, at, file_);
        continue;
      }
      const toml::node* node = tbl.at_path(name.key).node();
      if (node == nullptr) continue;
      consumed.insert(node);
      entry(*node, prefix + name.key, row, out);
    }
  }

  // True when some field of the level under `parent` has a key below `rel`
  // ("sVersionInfo" for "sVersionInfo.majorVersion").
  bool groupsFields(uint32_t parent, const std::string& rel) const {
    for (const cfgFieldName& name : kind_.names) {
      if (name.parentID != parent) continue;
      if (name.key[0] == '\0') {
        const toolCfgEntryDefine_type* row = ToolCfgFindRow(kind_.rows.data(), kind_.rows.size(), name.ID);
        if (row != nullptr && row->entry_type == TOOL_CFG_ENTRY_TYPE_MAP && groupsFields(name.ID, rel)) return true;
        continue;
      }
      if (std::string_view(name.key).starts_with(rel + ".")) return true;
    }
    return false;
  }

  // Keys of tbl that no name consumed; rel is tbl's path inside the level of
  // `parent`.
  void unknownKeys(const toml::table& tbl, const std::set<const toml::node*>& consumed, const std::string& prefix,
                   uint32_t parent, const std::string& rel) {
    for (auto&& [k, v] : tbl) {
      if (consumed.count(&v)) continue;
      const std::string key(k.str());
      const std::string path = prefix + key;
      if (v.is_table()) {
        unknownKeys(*v.as_table(), consumed, path + ".", parent, rel + key + ".");
        continue;
      }
      const std::string at = where(k.source().begin.line ? k.source() : v.source());
      if (groupsFields(parent, rel + key)) throw BuildError{at + ": '" + path + "' must be a table"};
      throw BuildError{at + ": unknown key '" + path + "'"};
    }
  }

  void entry(const toml::node& node, const std::string& key, const toolCfgEntryDefine_type& row,
             std::vector<uint8_t>& out) {
    switch (row.entry_type) {
      case TOOL_CFG_ENTRY_TYPE_STRING: {
        const toml::value<std::string>* s = node.as_string();
        if (s == nullptr) throw BuildError{where(node) + ": '" + key + "' must be a string"};
        const std::string& text = s->get();
        const int64_t lo = static_cast<int64_t>(row.min_size) - 8;
        const int64_t hi = static_cast<int64_t>(row.max_size) - 8;
        const int64_t len = static_cast<int64_t>(text.size());
        if (len < lo || len > hi)
          throw BuildError{where(node) + ": '" + key + "' must have " + std::to_string(lo) + " to " +
                           std::to_string(hi) + " characters, has " + std::to_string(len)};
        const size_t at = openEntry(out, row.ID, TOOL_CFG_ENTRY_TYPE_STRING);
        out.insert(out.end(), text.begin(), text.end());
        closeEntry(out, at, where(node));
        return;
      }
      case TOOL_CFG_ENTRY_TYPE_MAP: {
        const toml::table* t = node.as_table();
        if (t == nullptr) throw BuildError{where(node) + ": '" + key + "' must be a table"};
        mapEntry(*t, row.ID, row.ID, key, out);
        return;
      }
      case TOOL_CFG_ENTRY_TYPE_ARRAY:
        arrayEntry(node, key, row, out);
        return;
      default:
        scalarEntry(node, key, row, row.entry_type, row.ID, out);
        return;
    }
  }

  void mapEntry(const toml::table& t, uint32_t entryId, uint32_t parent, const std::string& key,
                std::vector<uint8_t>& out) {
    const size_t at = openEntry(out, entryId, TOOL_CFG_ENTRY_TYPE_MAP);
    std::set<const toml::node*> consumed;
    level(t, parent, key + ".", out, consumed);
    unknownKeys(t, consumed, key + ".", parent, "");
    closeEntry(out, at, where(t));
  }

  void arrayEntry(const toml::node& node, const std::string& key, const toolCfgEntryDefine_type& row,
                  std::vector<uint8_t>& out) {
    const toml::array* arr = node.as_array();
    if (arr == nullptr) throw BuildError{where(node) + ": '" + key + "' must be an array"};
    const uint64_t slots = row.element_max_size != 0 && row.max_size > 8
                               ? (static_cast<uint64_t>(row.max_size) - 8) / row.element_max_size
                               : 0;
    if (arr->size() > slots)
      throw BuildError{where(node) + ": '" + key + "' has " + std::to_string(arr->size()) + " elements, at most " +
                       std::to_string(slots)};
    const size_t at = openEntry(out, row.ID, TOOL_CFG_ENTRY_TYPE_ARRAY);
    for (size_t i = 0; i < arr->size(); ++i) {
      const toml::node& el = *arr->get(i);
      const std::string elKey = key + "[" + std::to_string(i) + "]";
      const size_t before = out.size();
      if (row.array_type == TOOL_CFG_ENTRY_TYPE_MAP) {
        const toml::table* t = el.as_table();
        if (t == nullptr) throw BuildError{where(el) + ": '" + elKey + "' must be a table"};
        mapEntry(*t, 0, row.ID, elKey, out);
      } else {
        scalarEntry(el, elKey, row, row.array_type, 0, out);
      }
      const size_t elSize = out.size() - before;
      if (elSize < row.element_min_size || elSize > row.element_max_size)
        throw BuildError{where(el) + ": '" + elKey + "' takes " + std::to_string(elSize) + " bytes, the entry allows " +
                         std::to_string(row.element_min_size) + " to " + std::to_string(row.element_max_size)};
    }
    closeEntry(out, at, where(node));
    if (out.size() - at > row.max_size)
      throw BuildError{where(node) + ": '" + key + "' is larger than its entry allows"};
  }

  // A scalar of type t (the row's type, or an array's element type) with the
  // row's range.
  void scalarEntry(const toml::node& node, const std::string& key, const toolCfgEntryDefine_type& row,
                   toolCfgEntryType_type t, uint32_t id, std::vector<uint8_t>& out) {
    std::vector<uint8_t> value;
    switch (t) {
      case TOOL_CFG_ENTRY_TYPE_BOOL: {
        const toml::value<bool>* b = node.as_boolean();
        if (b == nullptr) throw BuildError{where(node) + ": '" + key + "' must be true or false"};
        value.push_back(b->get() ? 1 : 0);
        break;
      }
      case TOOL_CFG_ENTRY_TYPE_FLOAT: {
        if (!node.is_number()) throw BuildError{where(node) + ": '" + key + "' must be a number"};
        const double d = node.value<double>().value_or(0.0);
        if (!std::isnan(d) && (d < -FLT_MAX || d > FLT_MAX) && !std::isinf(d))
          throw BuildError{where(node) + ": '" + key + "' does not fit a 32-bit float"};
        const float f = static_cast<float>(d);
        if (row.min_float > f || f > row.max_float) {
          std::ostringstream os;
          os << where(node) << ": '" << key << "' = " << d << " is outside " << row.min_float << " .. "
             << row.max_float;
          throw BuildError{os.str()};
        }
        uint32_t bits;
        std::memcpy(&bits, &f, 4);
        put32(value, bits);
        break;
      }
      case TOOL_CFG_ENTRY_TYPE_UINT32:
      case TOOL_CFG_ENTRY_TYPE_INT32:
      case TOOL_CFG_ENTRY_TYPE_UINT16:
      case TOOL_CFG_ENTRY_TYPE_INT16:
      case TOOL_CFG_ENTRY_TYPE_UINT8:
      case TOOL_CFG_ENTRY_TYPE_INT8: {
        const toml::value<int64_t>* iv = node.as_integer();
        if (iv == nullptr) throw BuildError{where(node) + ": '" + key + "' must be an integer"};
        const int64_t v = iv->get();
        int64_t lo = 0;
        int64_t hi = 0;
        switch (t) {
          case TOOL_CFG_ENTRY_TYPE_UINT32:
            lo = static_cast<uint32_t>(row.min_value);
            hi = static_cast<uint32_t>(row.max_value);
            break;
          case TOOL_CFG_ENTRY_TYPE_INT32:
            lo = row.min_value;
            hi = row.max_value;
            break;
          case TOOL_CFG_ENTRY_TYPE_UINT16:
            lo = static_cast<uint16_t>(row.min_value);
            hi = static_cast<uint16_t>(row.max_value);
            break;
          case TOOL_CFG_ENTRY_TYPE_INT16:
            lo = static_cast<int16_t>(row.min_value);
            hi = static_cast<int16_t>(row.max_value);
            break;
          case TOOL_CFG_ENTRY_TYPE_UINT8:
            lo = static_cast<uint8_t>(row.min_value);
            hi = static_cast<uint8_t>(row.max_value);
            break;
          default:
            lo = static_cast<int8_t>(row.min_value);
            hi = static_cast<int8_t>(row.max_value);
            break;
        }
        if (v < lo || v > hi)
          throw BuildError{where(node) + ": '" + key + "' = " + std::to_string(v) + " is outside " +
                           std::to_string(lo) + " .. " + std::to_string(hi)};
        const uint32_t width = toolCfgScalarWidth(t);
        const uint64_t bits = static_cast<uint64_t>(v);
        for (uint32_t i = 0; i < width; ++i) value.push_back(static_cast<uint8_t>(bits >> (8 * i)));
        break;
      }
      default:
        throw BuildError{where(node) + ": '" + key + "' has an entry type (" + typeName(t) +
                         ") that text cannot carry"};
    }
    const size_t at = openEntry(out, id, t);
    out.insert(out.end(), value.begin(), value.end());
    closeEntry(out, at, where(node));
    const size_t size = out.size() - at;
    if (id != 0 && (size < row.min_size || size > row.max_size))
      throw BuildError{where(node) + ": '" + key + "' takes " + std::to_string(size) + " bytes, the entry allows " +
                       std::to_string(row.min_size) + " to " + std::to_string(row.max_size)};
  }

  // Counts nesting levels; the engine refuses more than TOOL_CFG_MAX_NESTING.
  struct Depth {
    Depth(int& d, const std::string& what) : d_(d) {
      if (++d_ > TOOL_CFG_MAX_NESTING + 1) throw BuildError{what};
    }
    ~Depth() { --d_; }
    int& d_;
  };

  const std::string& file_;
  const SubPacketKind& kind_;
  int depth_ = 0;
};

// The node at a dotted table path, or null.
const toml::node* tableAt(const toml::table& root, const char* path) { return root.at_path(path).node(); }

// Rejects top-level keys that are no registered table nor a prefix of one.
void unknownTables(const toml::table& tbl, const std::string& prefix, const std::string& file,
                   std::span<const SubPacketKind> kinds) {
  for (auto&& [k, v] : tbl) {
    const std::string path = prefix + std::string(k.str());
    bool known = false;
    bool isPrefix = false;
    for (const SubPacketKind& kind : kinds) {
      if (path == kind.table) known = true;
      if (std::string(kind.table).rfind(path + ".", 0) == 0) isPrefix = true;
    }
    if (known) continue;
    if (isPrefix && v.is_table()) {
      unknownTables(*v.as_table(), path + ".", file, kinds);
      continue;
    }
    const toml::source_region& r = k.source().begin.line ? k.source() : v.source();
    const std::string at = file + ":" + std::to_string(r.begin.line);
    if (isPrefix) throw BuildError{at + ": '" + path + "' must be a table"};
    throw BuildError{at + (v.is_table() ? ": unknown table '" : ": unknown key '") + path + "'"};
  }
}

}  // namespace

bool parsesAsToml(std::string_view text) {
  try {
    (void)toml::parse(text);
    return true;
  } catch (const toml::parse_error&) {
    return false;
  }
}

bool buildPacket(std::string_view tomlText, const std::string& fileName, std::vector<uint8_t>& packet,
                 std::string& error, std::span<const SubPacketKind> kinds) {
  packet.clear();
  try {
    toml::table root;
    try {
      root = toml::parse(tomlText, fileName);
    } catch (const toml::parse_error& e) {
      error = fileName + ":" + std::to_string(e.source().begin.line) + ": " + std::string(e.description());
      return false;
    }
    unknownTables(root, "", fileName, kinds);

    struct Part {
      uint32_t line;
      const SubPacketKind* kind;
      const toml::table* tbl;
    };
    std::vector<Part> parts;
    for (const SubPacketKind& kind : kinds) {
      const toml::node* n = tableAt(root, kind.table);
      if (n == nullptr) continue;
      const toml::table* t = n->as_table();
      if (t == nullptr)
        throw BuildError{fileName + ":" + std::to_string(n->source().begin.line) + ": '" + kind.table +
                         "' must be a table"};
      parts.push_back({t->source().begin.line, &kind, t});
    }
    if (parts.empty()) throw BuildError{fileName + ": no configuration table to build"};
    // Sub-packets in the order their tables appear in the file.
    std::stable_sort(parts.begin(), parts.end(), [](const Part& a, const Part& b) { return a.line < b.line; });

    std::vector<uint8_t> out;
    put32(out, PARSER_BLOB_MAGIC);
    const size_t pkt = out.size();
    put32(out, kPacketId);
    put32(out, 0);  // packet number
    put32(out, 0);  // size, patched below
    for (const Part& p : parts) {
      Builder b(fileName, *p.kind);
      const std::vector<uint8_t> payload = b.payload(*p.tbl);
      // Every owner refuses an empty payload, and one that ends the blob is
      // not even seen.
      if (payload.empty())
        throw BuildError{fileName + ":" + std::to_string(p.line) + ": [" + p.kind->table + "] has no entries"};
      const size_t sub = out.size();
      put32(out, p.kind->subPacketId);
      put32(out, 0);
      out.insert(out.end(), payload.begin(), payload.end());
      if (out.size() - sub > UINT32_MAX) throw BuildError{fileName + ": sub-packet larger than 4 GiB"};
      patch32(out, sub + 4, static_cast<uint32_t>(out.size() - sub));
    }
    if (out.size() - pkt > static_cast<size_t>(INT32_MAX)) throw BuildError{fileName + ": packet too large"};
    patch32(out, pkt + 8, static_cast<uint32_t>(out.size() - pkt));
    packet = std::move(out);
    return true;
  } catch (const BuildError& e) {
    error = e.text;
    return false;
  }
}

}  // namespace touchcfg

// TOML -> configuration packet.
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <memory>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <map>
#include <set>
#include <sstream>

#include <toml++/toml.h>

#include "touchcfg.h"
#include "vsl.h"

namespace touchcfg {
namespace {

// Turns TOML text into a binary configuration packet: a magic word, a packet header, then a
// sub-packet for each registered table found, in the order of the text. buildPacket() parses the
// text, reports unknown tables and runs one Builder per table present. The Builder walks the
// kind's list of names, looks them up in the table and writes nested entries recursively into byte
// vectors. Problems gather as "FILE:LINE: ..." strings in one shared list, and a thrown BuildError
// unwinds only to the nearest catch, so that later keys and tables are still checked. A payload
// built without new errors then goes through the owner's handler and cross check. The packet is
// assembled only when the list is still empty.
constexpr uint32_t kPacketId = PARSER_PKT_ID_CFG;

// Thrown when one entry cannot be built. Builder::level() catches it per key and buildPacket() per
// table; both add the text to the error list and go on.
struct BuildError {
  std::string text;
};

// Appends by shifting, so the bytes are little-endian on any host: 0x01020304 is written as 04 03
// 02 01.
void put32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
// Overwrites bytes that are already there. It does not grow the vector, so at + 4 must not exceed
// out.size().
void patch32(std::vector<uint8_t>& out, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// Opens an entry; close() back-patches its size.
size_t openEntry(std::vector<uint8_t>& out, uint32_t id, toolCfgEntryType_type type) {
  // An entry header takes 8 bytes: three for the id, one for the type and four for the size. Id
  // 0x012345 is written as 45 23 01. The result is an offset and not a pointer, because the vector
  // may reallocate before closeEntry() uses it.
  const size_t at = out.size();
  out.push_back(static_cast<uint8_t>(id));
  out.push_back(static_cast<uint8_t>(id >> 8));
  out.push_back(static_cast<uint8_t>(id >> 16));
  out.push_back(type);
  put32(out, 0);
  return at;
}
// The size counts the 8 header bytes too, so a string of 5 bytes gets size 13. Call it once the
// whole content is appended, inner entries before the one around them.
void closeEntry(std::vector<uint8_t>& out, size_t at, const std::string& where) {
  const size_t size = out.size() - at;
  if (size > UINT32_MAX) throw BuildError{where + ": entry larger than 4 GiB"};
  patch32(out, at + 4, static_cast<uint32_t>(size));
}

// Line of a "FILE:LINE: ..." message, 0 when it has none (for sorting).
uint32_t lineOf(const std::string& file, const std::string& text) {
  // The colon belongs to the compared prefix. "a.toml:12: x" gives 12; "a.toml: packet too large"
  // passes the test as well, but strtoul finds no digits after the colon and returns 0.
  if (text.compare(0, file.size() + 1, file + ":") != 0) return 0;
  return static_cast<uint32_t>(std::strtoul(text.c_str() + file.size() + 1, nullptr, 10));
}

// Edit distance (any case), or limit + 1 once it must exceed limit.
size_t editDistance(std::string_view a, std::string_view b, size_t limit) {
  // One row of the edit table is enough: after step i, row[j] is the distance between the first i
  // characters of a and the first j of b.
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    size_t diag = row[0];
    row[0] = i;
    size_t least = row[0];
    for (size_t j = 1; j <= b.size(); ++j) {
      // The old row[j] must be saved before it is overwritten, since it is the diagonal neighbour
      // of the next column.
      const size_t up = row[j];
      const bool same =
          std::tolower(static_cast<unsigned char>(a[i - 1])) == std::tolower(static_cast<unsigned char>(b[j - 1]));
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diag + (same ? 0 : 1)});
      least = std::min(least, row[j]);
      diag = up;
    }
    // The smallest value of a row cannot drop in later rows, so once it is above the limit the
    // final distance is too.
    if (least > limit) return limit + 1;
  }
  return row[b.size()];
}

// " (did you mean 'x'?)" for the nearest candidate close enough, else "".
std::string didYouMean(const std::string& word, const std::set<std::string>& candidates, const std::string& prefix) {
  const std::string* best = nullptr;
  size_t bestDistance = SIZE_MAX;
  // Longer words may differ more: 6 characters allow 2 edits, 12 allow 3, and 16 or more allow 4.
  const size_t limit = std::clamp<size_t>(word.size() / 4, 2, 4);
  for (const std::string& c : candidates) {
    // The distance is at least the difference of the lengths.
    const size_t gap = c.size() > word.size() ? c.size() - word.size() : word.size() - c.size();
    // A candidate must be strictly nearer than the best so far, so among equals the first in set
    // order stays.
    if (gap > limit || gap >= bestDistance) continue;
    // The bound shrinks with the best distance found, which lets editDistance() give up earlier on
    // later candidates.
    const size_t d = editDistance(word, c, std::min(limit, bestDistance));
    if (d < bestDistance) {
      bestDistance = d;
      best = &c;
    }
  }
  // The first candidate measured is stored even when editDistance() answered limit + 1, so having
  // a best is not enough and the limit is tested again.
  if (best == nullptr || bestDistance > limit) return "";
  return " (did you mean '" + prefix + *best + "'?)";
}

// Every key and every dotted prefix of one.
void addWithPrefixes(std::set<std::string>& out, const std::string& key) {
  out.insert(key);
  // "a.b.c" also adds "a" and "a.b".
  for (size_t at = key.find('.'); at != std::string::npos; at = key.find('.', at + 1)) out.insert(key.substr(0, at));
}

// The enum value is the index, so the strings must stay in the order of toolCfgEntryType_type. A
// value above UNKNOWN is caught before the lookup.
const char* typeName(toolCfgEntryType_type t) {
  static const char* const names[] = {"BLOB",   "UINT32", "INT32", "UINT16", "INT16", "FLOAT",  "BOOL",
                                      "STRING", "MAP",    "ARRAY", "UINT8",  "INT8",  "UNKNOWN"};
  return t <= TOOL_CFG_ENTRY_TYPE_UNKNOWN ? names[t] : "UNKNOWN";
}

// Builds the payload of one sub-packet kind. It keeps references to the file name, the kind and
// the error list, so these must outlive it. The count of suggestions is kept per Builder and so
// starts anew for each table.
class Builder {
 public:
  Builder(const std::string& file, const SubPacketKind& kind, std::vector<std::string>& errors)
      : file_(file), kind_(kind), errors_(errors) {}

  // Returns bytes even when errors were added on the way; the caller has to compare the size of
  // the error list before and after to know whether they are usable.
  std::vector<uint8_t> payload(const toml::table& tbl) {
    std::vector<uint8_t> out;
    std::set<const toml::node*> consumed;
    const std::string prefix = std::string(kind_.table) + ".";
    level(tbl, TOOL_CFG_PARENT_TOP, prefix, out, consumed);
    // Has to follow level(), which fills consumed. The set holds node addresses, so the table must
    // not change between the two calls.
    unknownKeys(tbl, consumed, prefix, TOOL_CFG_PARENT_TOP, "");
    return out;
  }

 private:
  std::string where(const toml::source_region& r) const { return file_ + ":" + std::to_string(r.begin.line); }
  std::string where(const toml::node& n) const { return where(n.source()); }

  // A name without a row means that the kind's two tables disagree. level() calls this outside its
  // per-key try, so the exception ends that whole level and not just one key.
  const toolCfgEntryDefine_type& rowOf(const cfgFieldName& name) const {
    const toolCfgEntryDefine_type* row = ToolCfgFindRow(kind_.rows.data(), kind_.rows.size(), name.ID);
    if (row == nullptr) throw BuildError{file_ + ": [" + kind_.table + "] name '" + name.key + "' has no entry row"};
    return *row;
  }

  // Where a value starts in the text; a table starts at its first member
  // (tables made by dotted keys carry no position of their own).
  using Pos = std::pair<uint32_t, uint32_t>;
  static Pos firstPos(const toml::node& n) {
    Pos best{UINT32_MAX, UINT32_MAX};
    if (const toml::table* t = n.as_table()) {
      // Pairs compare by line first and by column second, so the minimum is the earliest place in
      // the text.
      for (auto&& [k, v] : *t) best = std::min(best, firstPos(v));
    } else if (const toml::array* a = n.as_array(); a != nullptr && !a->empty()) {
      for (const toml::node& el : *a) best = std::min(best, firstPos(el));
    }
    if (best.first == UINT32_MAX && n.source().begin.line != 0) best = {n.source().begin.line, n.source().begin.column};
    return best;
  }

  // Entries of one level: the names whose parent is `parent`, in the order of
  // the text, so that a dumped packet builds back to the same bytes. Returns
  // where the first of them starts.
  Pos level(const toml::table& tbl, uint32_t parent, const std::string& prefix, std::vector<uint8_t>& out,
            std::set<const toml::node*>& consumed) {
    Depth d(depth_, file_ + ": [" + kind_.table + "] '" + prefix + "' nests deeper than the engine walks");
    // Entries are found in the order of kind_.names but written in the order of the text, so each
    // is built in a buffer of its own and placed after sorting.
    struct Piece {
      Pos pos;
      std::vector<uint8_t> bytes;
    };
    std::vector<Piece> pieces;
    for (const cfgFieldName& name : kind_.names) {
      if (name.parentID != parent) continue;
      const toolCfgEntryDefine_type& row = rowOf(name);
      if (row.entry_type == TOOL_CFG_ENTRY_TYPE_MAP && name.key[0] == '\0') {
        // A transparent map: its members sit in this same table.
        std::vector<uint8_t> inner;
        // The call gets the same table, prefix and consumed set, so keys taken by the transparent
        // map's members are not reported as unknown by the enclosing level.
        const Pos pos = level(tbl, name.ID, prefix, inner, consumed);
        // When none of its members occur in the text, the map is left out instead of being written
        // as an empty entry.
        if (inner.empty()) continue;
        Piece p{pos, {}};
        const size_t at = openEntry(p.bytes, row.ID, TOOL_CFG_ENTRY_TYPE_MAP);
        p.bytes.insert(p.bytes.end(), inner.begin(), inner.end());
        closeEntry(p.bytes, at, file_);
        pieces.push_back(std::move(p));
        continue;
      }
      // The key may be dotted, in which case at_path() goes down through the tables in between.
      const toml::node* node = tbl.at_path(name.key).node();
      // A key that the text leaves out is no error here; it simply gets no entry.
      if (node == nullptr) continue;
      // Marked before the value is converted, so that a bad value is reported once and not again
      // as an unknown key.
      consumed.insert(node);
      Piece p{firstPos(*node), {}};
      // One bad entry does not hide the others.
      try {
        entry(*node, prefix + name.key, row, p.bytes);
      } catch (const BuildError& e) {
        errors_.push_back(e.text);
      }
      // After a failure the bytes may be incomplete. That does no harm, because the recorded error
      // keeps buildPacket() from assembling a packet.
      pieces.push_back(std::move(p));
    }
    // Stable, so that entries with equal positions keep the order of kind_.names.
    std::stable_sort(pieces.begin(), pieces.end(), [](const Piece& a, const Piece& b) { return a.pos < b.pos; });
    // Stays at the maximum when the level has no entries; the transparent map case above drops the
    // result then.
    Pos first{UINT32_MAX, UINT32_MAX};
    for (const Piece& p : pieces) {
      out.insert(out.end(), p.bytes.begin(), p.bytes.end());
      first = std::min(first, p.pos);
    }
    return first;
  }

  // True when some field of the level under `parent` has a key below `rel`
  // ("sVersionInfo" for "sVersionInfo.majorVersion").
  bool groupsFields(uint32_t parent, const std::string& rel) const {
    for (const cfgFieldName& name : kind_.names) {
      if (name.parentID != parent) continue;
      if (name.key[0] == '\0') {
        const toolCfgEntryDefine_type* row = ToolCfgFindRow(kind_.rows.data(), kind_.rows.size(), name.ID);
        // The fields of a transparent map lie in the same table as its neighbours, so the search
        // goes on inside it with the same rel.
        if (row != nullptr && row->entry_type == TOOL_CFG_ENTRY_TYPE_MAP && groupsFields(name.ID, rel)) return true;
        continue;
      }
      // The added dot makes the match end at a whole key part: "sVersion" does not match
      // "sVersionInfo.majorVersion", while "sVersionInfo" does.
      if (std::string_view(name.key).starts_with(rel + ".")) return true;
    }
    return false;
  }

  // A suggestion for the first unknown keys; a file of nothing but unknown
  // keys is not worth a search for each.
  std::string suggest(const std::string& word, const std::set<std::string>& known, const std::string& prefix) {
    // The count rises before the test, so the first 16 calls on this Builder search for a
    // candidate and later ones return at once.
    if (++suggestions_ > kMaxSuggestions) return "";
    return didYouMean(word, known, prefix);
  }

  // Keys of the level under `parent`, transparent maps flattened.
  void levelKeys(uint32_t parent, std::set<std::string>& out) const {
    for (const cfgFieldName& name : kind_.names) {
      if (name.parentID != parent) continue;
      if (name.key[0] == '\0') {
        levelKeys(name.ID, out);
        continue;
      }
      // The prefixes are added so that a misspelt group name, and not only a misspelt full key,
      // can find its neighbour.
      addWithPrefixes(out, name.key);
    }
  }

  // Keys of tbl that no name consumed; rel is tbl's path inside the level of
  // `parent`. A table that no field lies in is reported at its header.
  void unknownKeys(const toml::table& tbl, const std::set<const toml::node*>& consumed, const std::string& prefix,
                   uint32_t parent, const std::string& rel) {
    std::set<std::string> known;  // filled at the first unknown key
    for (auto&& [k, v] : tbl) {
      // A consumed table or array is skipped with its contents, because mapEntry() runs its own
      // unknownKeys() on a map's table.
      if (consumed.count(&v)) continue;
      const std::string key(k.str());
      const std::string path = prefix + key;
      if (known.empty()) levelKeys(parent, known);
      if (v.is_table()) {
        // A table that only groups dotted keys is not in consumed itself, only its members are. So
        // the walk goes down with rel extended, from "" to "sVersionInfo.", while parent stays the
        // same because the fields still belong to this level.
        if (groupsFields(parent, rel + key)) {
          unknownKeys(*v.as_table(), consumed, path + ".", parent, rel + key + ".");
          continue;
        }
        // A table made by dotted keys may have no position of its own; the line of its key is used
        // then.
        const std::string at = where(v.source().begin.line ? v.source() : k.source());
        // The candidates are relative to the level while prefix already ends with rel, so rel is
        // cut off before the suggestion is put together. Prefix "t.sVersionInfo." with rel
        // "sVersionInfo." leaves "t.".
        errors_.push_back(at + ": unknown table '" + path + "'" +
                          suggest(rel + key, known, prefix.substr(0, prefix.size() - rel.size())));
        continue;
      }
      const std::string at = where(k.source().begin.line ? k.source() : v.source());
      // The name is right but holds a plain value where fields are expected below it, so the
      // message asks for a table and makes no suggestion.
      if (groupsFields(parent, rel + key)) {
        errors_.push_back(at + ": '" + path + "' must be a table");
        continue;
      }
      errors_.push_back(at + ": unknown key '" + path + "'" +
                        suggest(rel + key, known, prefix.substr(0, prefix.size() - rel.size())));
    }
  }

  // Appends the entry for one node, choosing the form by the row's type. A node of the wrong type
  // or range throws, and level() turns that into an error line.
  void entry(const toml::node& node, const std::string& key, const toolCfgEntryDefine_type& row,
             std::vector<uint8_t>& out) {
    switch (row.entry_type) {
      case TOOL_CFG_ENTRY_TYPE_STRING: {
        const toml::value<std::string>* s = node.as_string();
        if (s == nullptr) throw BuildError{where(node) + ": '" + key + "' must be a string"};
        const std::string& text = s->get();
        if (text.find('\0') != std::string::npos)
          throw BuildError{where(node) + ": '" + key + "' holds a NUL character, which ends the engine's string"};
        // The row's sizes include the 8-byte header: min_size 8 and max_size 40 allow 0 to 32
        // bytes of text. The arithmetic is signed, so a size below 8 gives a negative bound and
        // does not wrap to a huge one.
        const int64_t lo = static_cast<int64_t>(row.min_size) - 8;
        const int64_t hi = static_cast<int64_t>(row.max_size) - 8;
        const int64_t len = static_cast<int64_t>(text.size());
        if (len < lo || len > hi)
          throw BuildError{where(node) + ": '" + key + "' must have " + std::to_string(lo) + " to " +
                           std::to_string(hi) + " characters, has " + std::to_string(len)};
        const size_t at = openEntry(out, row.ID, TOOL_CFG_ENTRY_TYPE_STRING);
        // No terminating NUL is written; the length follows from the entry's size. It counts UTF-8
        // bytes, so a character outside ASCII uses up more than one.
        out.insert(out.end(), text.begin(), text.end());
        closeEntry(out, at, where(node));
        return;
      }
      case TOOL_CFG_ENTRY_TYPE_MAP: {
        const toml::table* t = node.as_table();
        if (t == nullptr) throw BuildError{where(node) + ": '" + key + "' must be a table"};
        // For a plain map the id written and the id that its fields name as parent are the same;
        // arrayEntry() passes two different ones.
        mapEntry(*t, row.ID, row.ID, key, out);
        return;
      }
      case TOOL_CFG_ENTRY_TYPE_ARRAY: arrayEntry(node, key, row, out); return;
      default: scalarEntry(node, key, row, row.entry_type, row.ID, out); return;
    }
  }

  // entryId goes into the header, while parent selects the names that belong inside. The map gets
  // its own consumed set, because unknownKeys() below looks at this table alone. level() records
  // bad keys without throwing them on, so the unknown keys of the same table are usually reported
  // in the same run.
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
    // Counts how many elements of the largest size fit after the header: max_size 72 and
    // element_max_size 16 give 64 / 16 = 4. The conditions avoid a division by zero and an
    // unsigned wrap; they give 0 slots, so that only an empty array passes.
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
      // Remembered so that the element can be measured with its own header once it is written.
      const size_t before = out.size();
      if (row.array_type == TOOL_CFG_ENTRY_TYPE_MAP) {
        const toml::table* t = el.as_table();
        if (t == nullptr) throw BuildError{where(el) + ": '" + elKey + "' must be a table"};
        // Elements carry id 0, and their fields are the names whose parent is the array's id.
        mapEntry(*t, 0, row.ID, elKey, out);
      } else {
        // The array's row supplies the value range for its elements. Id 0 tells scalarEntry() to
        // leave out the test against the row's sizes, which describe the whole array; the element
        // sizes are tested just below.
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
    // The value is converted first and its header written later, so a wrong type or range throws
    // before anything is appended to out.
    std::vector<uint8_t> value;
    switch (t) {
      case TOOL_CFG_ENTRY_TYPE_BOOL: {
        const toml::value<bool>* b = node.as_boolean();
        if (b == nullptr) throw BuildError{where(node) + ": '" + key + "' must be true or false"};
        value.push_back(b->get() ? 1 : 0);
        break;
      }
      case TOOL_CFG_ENTRY_TYPE_FLOAT: {
        // Integers count as numbers too, so 1 may be written for 1.0.
        if (!node.is_number()) throw BuildError{where(node) + ": '" + key + "' must be a number"};
        const double d = node.value<double>().value_or(0.0);
        if (std::isnan(d)) throw BuildError{where(node) + ": '" + key + "' is nan, which passes no range check"};
        // Converting a finite double beyond the float range is undefined behaviour, so 1e39 is
        // refused here. An infinity converts cleanly and is left to the row's range below.
        if (!std::isnan(d) && (d < -FLT_MAX || d > FLT_MAX) && !std::isinf(d))
          throw BuildError{where(node) + ": '" + key + "' does not fit a 32-bit float"};
        const float f = static_cast<float>(d);
        // The rounded value is compared, because it is the one written. Against a minimum held as
        // the float 0.1, which is slightly above the double 0.1, comparing d would refuse a text
        // of exactly 0.1.
        if (row.min_float > f || f > row.max_float) {
          std::ostringstream os;
          os << where(node) << ": '" << key << "' = " << d << " is outside " << row.min_float << " .. "
             << row.max_float;
          throw BuildError{os.str()};
        }
        // Carries the bit pattern over unchanged, so 1.0 ends up as the bytes 00 00 80 3F.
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
        // The limits are widened to 64 bits like the value itself, so signed and unsigned types
        // share one comparison and a large input cannot wrap into range.
        int64_t lo = 0;
        int64_t hi = 0;
        // The row's limits are read in the entry's own type before they are widened. A stored
        // max_value of -1 therefore means 4294967295 for UINT32, 65535 for UINT16 and 255 for
        // UINT8, but stays -1 for the signed types.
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
        // Lowest byte first. Negative numbers keep their two's complement form: -2 in two bytes
        // becomes FE FF.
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
    // Here size is the header plus the value, so a FLOAT takes 12 bytes. Id 0 marks an array
    // element, which arrayEntry() measures against the element sizes.
    if (id != 0 && (size < row.min_size || size > row.max_size))
      throw BuildError{where(node) + ": '" + key + "' takes " + std::to_string(size) + " bytes, the entry allows " +
                       std::to_string(row.min_size) + " to " + std::to_string(row.max_size)};
  }

  // Counts nesting levels; the engine refuses more than TOOL_CFG_MAX_NESTING.
  struct Depth {
    Depth(int& d, const std::string& what) : d_(d) {
      // The top level() call already counts as one, so the + 1 leaves room for
      // TOOL_CFG_MAX_NESTING further calls inside it.
      if (++d_ > TOOL_CFG_MAX_NESTING + 1) throw BuildError{what};
    }
    ~Depth() { --d_; }
    int& d_;
  };

  const std::string& file_;
  const SubPacketKind& kind_;
  std::vector<std::string>& errors_;
  int depth_ = 0;
  static constexpr int kMaxSuggestions = 16;
  int suggestions_ = 0;
};

// The node at a dotted table path, or null.
const toml::node* tableAt(const toml::table& root, const char* path) { return root.at_path(path).node(); }

// Top-level keys that are no registered table nor a prefix of one.
void unknownTables(const toml::table& tbl, const std::string& prefix, const std::string& file,
                   std::span<const SubPacketKind> kinds, std::vector<std::string>& errors) {
  std::set<std::string> tables;
  // Used for suggestions only; whether a path is known is decided against the kinds themselves
  // below.
  for (const SubPacketKind& kind : kinds) addWithPrefixes(tables, kind.table);
  for (auto&& [k, v] : tbl) {
    const std::string path = prefix + std::string(k.str());
    bool known = false;
    bool isPrefix = false;
    for (const SubPacketKind& kind : kinds) {
      if (path == kind.table) known = true;
      // rfind() with position 0 tests for a leading match. The dot keeps "tou" from passing as a
      // prefix of "touch.panel", which "touch" is.
      if (std::string(kind.table).rfind(path + ".", 0) == 0) isPrefix = true;
    }
    // The keys inside a registered table are left to Builder::unknownKeys(), which knows the
    // kind's names.
    if (known) continue;
    if (isPrefix && v.is_table()) {
      unknownTables(*v.as_table(), path + ".", file, kinds, errors);
      continue;
    }
    // A table is best reported at its header and a plain value at its key; the value's own
    // position is the last resort.
    const toml::source_region& r = v.is_table() && v.source().begin.line ? v.source()
                                   : k.source().begin.line               ? k.source()
                                                                         : v.source();
    const std::string at = file + ":" + std::to_string(r.begin.line);
    if (isPrefix) {
      errors.push_back(at + ": '" + path + "' must be a table");
      continue;
    }
    // The candidates are table paths, so a suggestion is looked up for tables and not for stray
    // keys.
    errors.push_back(at + (v.is_table() ? ": unknown table '" : ": unknown key '") + path + "'" +
                     (v.is_table() ? didYouMean(path, tables, "") : ""));
  }
}

// A zeroed record of `size` bytes, aligned for any field.
struct ScratchRecord {
  // Rounds up to whole max_align_t elements and adds one more. With 16-byte elements, 20 bytes
  // give 35 / 16 + 1 = 3, and a size of 0 still gets one element.
  explicit ScratchRecord(size_t size)
      : words((size + sizeof(std::max_align_t) - 1) / sizeof(std::max_align_t) + 1),
        data(new std::max_align_t[words]()) {}
  // Must stay declared before data: members are initialised in the order of declaration, and the
  // allocation reads words.
  size_t words;
  std::unique_ptr<std::max_align_t[]> data;
};

// The longest known key of the kind that the text names, or "".
std::string keyNamedIn(const std::string& text, const SubPacketKind& kind) {
  std::string best;
  for (const cfgFieldName& n : kind.names) {
    const std::string key = n.key;
    // Only a longer key can replace the best one, which also skips names with an empty key.
    if (key.size() <= best.size()) continue;
    for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + 1)) {
      // The dot counts as part of a word, so "a" is not found inside "a.b"; a hit within a longer
      // name is passed over and the search goes on behind it.
      const auto word = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.'; };
      const bool startOk = at == 0 || !word(text[at - 1]);
      const bool endOk = at + key.size() == text.size() || !word(text[at + key.size()]);
      if (startOk && endOk) {
        best = key;
        break;
      }
    }
  }
  return best;
}

// What the engine makes of a sub-packet it would receive: the owner's own
// reader (with its limits) and the checks across fields that the engine
// relies on. Errors name the line of the key they are about.
void engineVerdict(const std::string& file, const SubPacketKind& kind, const toml::table& root, uint32_t tableLine,
                   std::span<const uint8_t> payload, std::vector<std::string>& errors) {
  // Falls back to the table's line when the message names no key, or a key that the text does not
  // contain.
  auto lineOfKey = [&](const std::string& key) -> uint32_t {
    const toml::node* n = key.empty() ? nullptr : root.at_path(std::string(kind.table) + "." + key).node();
    return n != nullptr && n->source().begin.line ? n->source().begin.line : tableLine;
  };
  ScratchRecord rec(kind.recordSize);
  if (kind.handler != nullptr) {
    // A capture someone else runs (a test) stays as it is: read what the
    // handler adds to it.
    const bool own = host_log_capture_active() == 0;
    if (own) host_log_capture_begin();
    // Taken after a capture of our own has begun, so the loop below starts at the first line this
    // handler call adds.
    const size_t first = host_log_capture_count();
    const int verdict = kind.handler(payload.data(), payload.size(), rec.data.get());
    if (own) host_log_capture_end();
    if (verdict != 0) {
      bool said = false;
      for (size_t i = first; i < host_log_capture_count(); ++i) {
        int level = 0;
        const char* line = host_log_capture_line(i, &level);
        // Lines with a level above 3 are not taken as reasons for the refusal.
        if (line == nullptr || level > 3) continue;
        std::string text = line;
        while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
        const std::string key = keyNamedIn(text, kind);
        errors.push_back(file + ":" + std::to_string(lineOfKey(key)) + ": [" + kind.table + "] the engine refuses " +
                         (key.empty() ? "the table" : "'" + key + "'") + ": " + text);
        said = true;
      }
      // A refusal without a usable log line must still become an error, or the packet would be
      // built; the status is the only detail left.
      if (!said)
        errors.push_back(file + ":" + std::to_string(tableLine) + ": [" + kind.table +
                         "] the engine refuses the table (status " + std::to_string(verdict) + ")");
      // The handler may have stopped partway through filling the record, so the cross check is not
      // run on it.
      return;
    }
  }
  if (kind.crossCheck == nullptr) return;
  std::vector<CrossCheckError> found;
  // Reads the record that the handler filled above, so it has to come after the handler's success.
  kind.crossCheck(rec.data.get(), found);
  for (const CrossCheckError& e : found)
    errors.push_back(file + ":" + std::to_string(lineOfKey(e.key)) + ": [" + kind.table + "] '" + e.key + "' " +
                     e.message);
}

}  // namespace

// toml::parse() reports bad syntax by throwing, so the result is dropped and only the exception
// matters.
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
  // Both outputs are cleared first: on failure packet stays empty and error holds the messages, on
  // success error stays empty.
  packet.clear();
  error.clear();
  toml::table root;
  try {
    root = toml::parse(tomlText, fileName);
  } catch (const toml::parse_error& e) {
    // Without a parsed tree there is nothing further to check, so a syntax error is reported
    // alone.
    error = fileName + ":" + std::to_string(e.source().begin.line) + ": " + std::string(e.description());
    return false;
  }
  std::vector<std::string> errors;
  unknownTables(root, "", fileName, kinds, errors);

  // Holds pointers into kinds and root, so root must not be changed or moved while the parts are
  // in use.
  struct Part {
    uint32_t line;
    const SubPacketKind* kind;
    const toml::table* tbl;
    std::vector<uint8_t> payload;
  };
  std::vector<Part> parts;
  for (const SubPacketKind& kind : kinds) {
    const toml::node* n = tableAt(root, kind.table);
    // A registered table that the file leaves out is fine; it just gets no sub-packet.
    if (n == nullptr) continue;
    const toml::table* t = n->as_table();
    if (t == nullptr) {
      errors.push_back(fileName + ":" + std::to_string(n->source().begin.line) + ": '" + kind.table +
                       "' must be a table");
      continue;
    }
    parts.push_back({t->source().begin.line, &kind, t, {}});
  }
  // Said only when nothing else was found, since an earlier error already explains why no table is
  // left.
  if (parts.empty() && errors.empty()) errors.push_back(fileName + ": no configuration table to build");
  // Sub-packets in the order their tables appear in the file.
  std::stable_sort(parts.begin(), parts.end(), [](const Part& a, const Part& b) { return a.line < b.line; });

  for (Part& p : parts) {
    Builder b(fileName, *p.kind, errors);
    // Comparing against this count shows whether this part failed, so errors in one table do not
    // keep another from being checked.
    const size_t before = errors.size();
    try {
      p.payload = b.payload(*p.tbl);
    } catch (const BuildError& e) {
      errors.push_back(e.text);
    }
    // Every owner refuses an empty payload, and one that ends the blob is
    // not even seen.
    if (p.payload.empty() && errors.size() == before)
      errors.push_back(fileName + ":" + std::to_string(p.line) + ": [" + p.kind->table + "] has no entries");
    // The sub-packet's size field also counts its 8-byte header, so the sum must still fit 32
    // bits.
    if (errors.size() == before && p.payload.size() > UINT32_MAX - 8)
      errors.push_back(fileName + ": sub-packet larger than 4 GiB");
    // Only a payload that was built without errors reaches the engine's reader; otherwise it would
    // complain about the results of mistakes already reported.
    if (errors.size() == before) engineVerdict(fileName, *p.kind, root, p.line, p.payload, errors);
  }

  if (errors.empty()) {
    std::vector<uint8_t> out;
    put32(out, PARSER_BLOB_MAGIC);
    // The packet starts after the magic, and its size field counts from here. One sub-packet with
    // a 20-byte payload gives 12 + 8 + 20 = 40 in the field, while the whole output has 44 bytes.
    const size_t pkt = out.size();
    put32(out, kPacketId);
    put32(out, 0);  // packet number
    put32(out, 0);  // size, patched below
    for (const Part& p : parts) {
      put32(out, p.kind->subPacketId);
      put32(out, static_cast<uint32_t>(p.payload.size() + 8));
      out.insert(out.end(), p.payload.begin(), p.payload.end());
    }
    // When the packet is too large, packet is left empty and control falls through to the error
    // report below.
    if (out.size() - pkt > static_cast<size_t>(INT32_MAX)) {
      errors.push_back(fileName + ": packet too large");
    } else {
      // The size is the third word of the packet header, hence the offset of 8.
      patch32(out, pkt + 8, static_cast<uint32_t>(out.size() - pkt));
      packet = std::move(out);
      return true;
    }
  }
  // Every error, in the order of the file's lines.
  std::stable_sort(errors.begin(), errors.end(), [&](const std::string& a, const std::string& b) {
    return lineOf(fileName, a) < lineOf(fileName, b);
  });
  // The newline goes between messages, so the text does not end with one.
  for (size_t i = 0; i < errors.size(); ++i) error += (i ? "\n" : "") + errors[i];
  return false;
}

}  // namespace touchcfg

// Check of a packet with the engine's own parser and entry tables; files.
#include <cstdio>
#include <cstring>
#include <memory>
#include <sstream>

#include "tool_files.h"
#include "tool_cli.h"
#include "touchcfg.h"

namespace touchcfg {
namespace {

// Runs a finished packet through the engine's parser and through the checks of each kind it knows,
// then formats the outcome as text or as JSON lines. checkPacket() opens the blob, walks the
// parser's sub-packet table and makes one CheckRow per sub-packet. rowOk() is the one rule for a
// row's success; CheckReport::ok() and both formatters use it, so the verdict and the printed
// lines agree. Reading and writing files is passed on to touchtools.
std::string hex(uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%X", v);
  return buf;
}

// A sub-packet with an unknown id passes, since it is skipped and not refused. Skipped or
// out-of-range entries do not fail a row by themselves; they show only in the counts.
bool rowOk(const CheckRow& r) {
  if (!r.known) return true;
  return r.parse == PARSER_STATUS_SUCCESS && (!r.hasHandler || r.handler == 0) && !r.duplicate && r.textError.empty();
}

}  // namespace

bool CheckReport::ok() const {
  // Asks for plain success, so a packet with too many sub-packets fails even when the listed rows
  // are fine.
  if (container != PARSER_STATUS_SUCCESS) return false;
  for (const CheckRow& r : rows)
    if (!rowOk(r)) return false;
  return true;
}

CheckReport checkPacket(std::span<const uint8_t> blob, std::span<const SubPacketKind> kinds) {
  CheckReport report{PARSER_STATUS_FAILURE, {}};
  // The parser works on a copy and not on the caller's bytes. The copy has to live until
  // ParserDestroyInstance().
  std::vector<uint8_t> copy(blob.begin(), blob.end());
  void* h = nullptr;
  report.container = ParserCreateInstance(&h, copy.data(), copy.size());
  if (report.container != PARSER_STATUS_SUCCESS) return report;
  parserConfigSubPktTableType* table = nullptr;
  size_t n = 0;
  // The status is kept but does not end the function: the entries that were returned are still
  // checked, so a packet with too many sub-packets gets its rows too.
  report.container = ParserGetSubPktTable(h, &table, &n);
  for (size_t i = 0; i < n; ++i) {
    // Starts as an unknown sub-packet without errors; the rest is filled in only when a kind is
    // found for the id.
    CheckRow row{table[i].id, "", table[i].size, false, PARSER_STATUS_SUCCESS, {}, 0, false, false, {}};
    const SubPacketKind* kind = findKindById(table[i].id, kinds);
    if (kind != nullptr) {
      row.known = true;
      row.table = kind->table;
      // Scratch records, zeroed, aligned for any field.
      const size_t words = (kind->recordSize + sizeof(std::max_align_t) - 1) / sizeof(std::max_align_t) + 1;
      std::unique_ptr<std::max_align_t[]> rec(new std::max_align_t[words]());
      // A kind with its own counting function is walked by that; otherwise the general check runs
      // with the kind's rows.
      row.parse = kind->count != nullptr
                      ? kind->count(table[i].config, table[i].size, rec.get(), &row.stats)
                      : ParserCheckConfigEntries(rec.get(), kind->recordSize, table[i].config, table[i].size,
                                                 kind->rows.data(), kind->rows.size(), &row.stats);
      // Looks at earlier sub-packets only, so the first of two stays good: ids 5, 7, 5 mark just
      // the third.
      for (size_t j = 0; j < i; ++j) row.duplicate = row.duplicate || table[j].id == table[i].id;
      (void)dumpPayload(*kind, {static_cast<const uint8_t*>(table[i].config), table[i].size}, row.textError);
      if (kind->handler != nullptr) {
        // The handler gets a fresh zeroed record, so it does not start from what the walk above
        // may have left in rec.
        std::unique_ptr<std::max_align_t[]> rec2(new std::max_align_t[words]());
        row.hasHandler = true;
        row.handler = kind->handler(table[i].config, table[i].size, rec2.get());
      }
    }
    report.rows.push_back(row);
  }
  // Comes after the loop, which reads the table obtained from this instance.
  ParserDestroyInstance(h);
  return report;
}

std::string formatCheckText(const CheckReport& report, const std::string& fileName) {
  std::ostringstream os;
  // Ends here only when there are no rows; with rows present they are still listed despite the bad
  // status.
  if (report.container != PARSER_STATUS_SUCCESS && report.rows.empty()) {
    os << fileName << ": not a valid configuration packet (parser status " << static_cast<int>(report.container)
       << ")\n";
    return os.str();
  }
  if (report.container == PARSER_STATUS_BUFFULL)
    os << fileName << ": more than " << PARSER_MAX_SUBPKTS << " sub-packets; the rest are dropped\n";
  for (const CheckRow& r : report.rows) {
    os << fileName << ": sub-packet " << hex(r.subPacketId);
    if (!r.known) {
      os << " (no table): " << r.payloadSize << " bytes skipped\n";
      continue;
    }
    // The counts come first, then one clause for each reason that applies, so a failed row can
    // name several.
    os << " [" << r.table << "]: " << r.stats.accepted << " accepted, " << r.stats.skipped << " skipped, "
       << r.stats.outOfRange << " out of range";
    if (r.parse != PARSER_STATUS_SUCCESS) os << "; walk failed (parser status " << static_cast<int>(r.parse) << ")";
    if (r.hasHandler && r.handler != 0) os << "; refused by its owner (status " << r.handler << ")";
    if (r.duplicate) os << "; a second [" << r.table << "] sub-packet (the engine takes one)";
    if (!r.textError.empty()) os << "; text cannot carry it: " << r.textError;
    os << (rowOk(r) ? "\n" : " -- FAILED\n");
  }
  return os.str();
}

std::string formatCheckJson(const CheckReport& report, const std::string& fileName) {
  std::ostringstream os;
  // Writes one object per line, first the packet and then its sub-packets, so the output can be
  // read line by line.
  os << "{\"event\":\"packet\",\"file\":" << touchtools::jsonString(fileName)
     << ",\"status\":" << static_cast<int>(report.container) << ",\"subPackets\":" << report.rows.size()
     << ",\"ok\":" << (report.ok() ? "true" : "false") << "}\n";
  for (const CheckRow& r : report.rows) {
    os << "{\"event\":\"subPacket\",\"id\":" << r.subPacketId << ",\"table\":" << touchtools::jsonString(r.table)
       << ",\"known\":" << (r.known ? "true" : "false") << ",\"bytes\":" << r.payloadSize
       << ",\"accepted\":" << r.stats.accepted << ",\"skipped\":" << r.stats.skipped
       << ",\"outOfRange\":" << r.stats.outOfRange << ",\"status\":" << static_cast<int>(r.parse);
    // Written only when the kind has a handler, so a missing field differs from a status of 0. The
    // next two fields likewise appear only when they apply.
    if (r.hasHandler) os << ",\"handler\":" << r.handler;
    if (r.duplicate) os << ",\"duplicate\":true";
    if (!r.textError.empty()) os << ",\"textError\":" << touchtools::jsonString(r.textError);
    os << ",\"ok\":" << (rowOk(r) ? "true" : "false") << "}\n";
  }
  return os.str();
}

// The limit kMaxConfigBytes is handed to the reader along with the path.
bool readFile(const std::string& path, std::vector<uint8_t>& data, std::string& error) {
  return touchtools::readWholeFile(path, touchtools::kMaxConfigBytes, data, error);
}

bool writeFileAtomically(const std::string& path, std::span<const uint8_t> data, std::string& error) {
  return touchtools::writeWholeFile(path, data, error);
}

}  // namespace touchcfg

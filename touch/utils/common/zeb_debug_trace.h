// Debug trace: 32-bit trace words in fixed rings, one set for the big image
// and one for the island image, each with an error, an information and a data
// ring. A trace call takes one lock and stores one or two words; it never
// formats text and never allocates.
//
// Trace word: area << 24 | file << 16 | code. Bit 7 of the area marks an
// information word.
#pragma once

#include <cstddef>
#include <cstdint>

// Areas (error values; add ZEB_TRACE_INFO for information words).
constexpr uint8_t ZEB_TRACE_AREA_FWK = 1;
constexpr uint8_t ZEB_TRACE_AREA_PLATFORM = 3;
constexpr uint8_t ZEB_TRACE_AREA_AUE = 4;
constexpr uint8_t ZEB_TRACE_AREA_AFE = 17;
constexpr uint8_t ZEB_TRACE_AREA_STROKE = 33;
constexpr uint8_t ZEB_TRACE_INFO = 0x80;

// Ring sizes in 32-bit words.
constexpr uint32_t ZEB_DEBUG_ERR_BUF_WORDS = 2048;
constexpr uint32_t ZEB_DEBUG_INFO_BUF_WORDS = 1024;
constexpr uint32_t ZEB_DEBUG_DATA_BUF_WORDS = 2048;
constexpr uint32_t ZEB_DEBUG_ERR_BUF_WORDS_TIMG = 512;
constexpr uint32_t ZEB_DEBUG_INFO_BUF_WORDS_TIMG = 512;
constexpr uint32_t ZEB_DEBUG_DATA_BUF_WORDS_TIMG = 1024;

// Dump block layout: an 8-word header, then the error, information and data
// rings as they lie in memory, slot 0 first.
constexpr size_t ZEB_DEBUG_DUMP_HEADER_BYTES = 32;
enum ZebDebugDumpHeaderWord : uint32_t {
  ZEB_DUMP_WORD_INITIALIZED = 0,
  ZEB_DUMP_WORD_ERR_PRESENT = 1,
  ZEB_DUMP_WORD_ERR_HEAD = 2,
  ZEB_DUMP_WORD_INFO_PRESENT = 3,
  ZEB_DUMP_WORD_INFO_HEAD = 4,
  ZEB_DUMP_WORD_DATA_PRESENT = 5,
  ZEB_DUMP_WORD_DATA_HEAD = 6,
  ZEB_DUMP_WORD_RESERVED = 7,
};
constexpr size_t ZEB_DEBUG_DUMP_BIMG_BYTES =
    ZEB_DEBUG_DUMP_HEADER_BYTES + 4u * (ZEB_DEBUG_ERR_BUF_WORDS + ZEB_DEBUG_INFO_BUF_WORDS + ZEB_DEBUG_DATA_BUF_WORDS);
constexpr size_t ZEB_DEBUG_DUMP_TIMG_BYTES =
    ZEB_DEBUG_DUMP_HEADER_BYTES +
    4u * (ZEB_DEBUG_ERR_BUF_WORDS_TIMG + ZEB_DEBUG_INFO_BUF_WORDS_TIMG + ZEB_DEBUG_DATA_BUF_WORDS_TIMG);
constexpr size_t ZEB_DEBUG_DUMP_TOTAL_BYTES = ZEB_DEBUG_DUMP_BIMG_BYTES + ZEB_DEBUG_DUMP_TIMG_BYTES;
static_assert(ZEB_DEBUG_DUMP_BIMG_BYTES == 20512, "big-image dump block");
static_assert(ZEB_DEBUG_DUMP_TIMG_BYTES == 8224, "island dump block");
static_assert(ZEB_DEBUG_DUMP_TOTAL_BYTES == 28736, "trace area");

constexpr uint32_t ZebDebugTraceWord(uint8_t area, uint8_t file, uint16_t code) {
  return (static_cast<uint32_t>(area) << 24) | (static_cast<uint32_t>(file) << 16) | static_cast<uint32_t>(code);
}

// Creates the locks and clears the rings of both images (the heads keep
// their values). Safe against concurrent tracers and a concurrent lazy
// initialisation: it runs once at a time, and an image that is already set up
// keeps its locks.
void ZebDebugTraceInit(void);
// Releases the four locks and clears both ready flags, after every tracer
// that may still take a lock has left.
void ZebDebugTraceDeInit(void);

// Big image: initialise lazily on first use.
void ZebDebugTrace(uint8_t area, uint8_t file, uint16_t code);
void ZebDebugData(uint8_t area, uint8_t file, uint16_t code, uint32_t data);
// Island image: dropped while the island rings are not initialised.
void ZebDebugTrace_tImg(uint8_t area, uint8_t file, uint16_t code);
void ZebDebugData_tImg(uint8_t area, uint8_t file, uint16_t code, uint32_t data);

// Copies the big-image block into pTraceBuf and the island block into
// pTraceBufIsland (sizes in bytes). Returns the bytes both blocks occupy,
// headers included; 0 for a missing or too small buffer.
size_t ZebDebugTraceDump(uint32_t* pTraceBuf, size_t nTraceBufSize, uint32_t* pTraceBufIsland,
                         size_t nTraceBufIslandSize);

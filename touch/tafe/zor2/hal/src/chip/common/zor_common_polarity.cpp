// The multi-drive codes and their decoding rows, the polarity RAM image the
// controller drives the TX lines from, and the decoding matrix the frame
// decode applies.
//
// Each cycle drives every panel TX line in phase (2) or inverted (1)
// according to an n-bit code, rotated by one line per cycle; lines that take
// no part carry 3. With s = +-1 the code's signs and M[r][k] = s[(k + r) mod n]
// the cycles measure M * C, and inverse_table holds floor(65536 * M^-1[0]);
// M^-1 is circulant too, so every matrix row is a rotation of that row.
#include <cstring>

#include "vsl.h"
#include "zeb_debug_trace.h"
#include "zor_common.h"

// Produces the two matching halves of a coded measurement. zor_com_generate_polarity_ram expands
// the code for n lines into packed drive rows, one per cycle, and zor_com_gen_inv_matrix expands
// the inverse row for the same n into the decoding matrix. Both derive n by taking
// common_param.split_count off the line count, and both ask zor_com_single_drive, so those
// settings must not change between the two calls or the matrix no longer undoes the drive pattern.
// The matrix is valid only together with common_param.inverse_matrix_shift, which is set along
// with it.
const uint16_t drive_table[ZOR_DRIVE_TABLE_WORDS] = {
    0x00B2, 0x011D, 0x01C9, 0x08B9, 0x04E5, 0x09CD, 0x2475,                  // 10 .. 16
    0xCE89, 0x0000, 0xC4BA, 0x0000, 0x93B4, 0x0002, 0x4BA2, 0x0003,          // 17 .. 20
    0xE923, 0x0002, 0x5C6D, 0x0004, 0x3725, 0x000A, 0xDC59, 0x0012,          // 21 .. 24
    0xE963, 0x0022, 0x45D7, 0x004A, 0x5C6D, 0x008A, 0xC9C5, 0x012D,          // 25 .. 28
    0xE2B7, 0x0248, 0xD8ED, 0x0458, 0x8E5D, 0x08B4, 0x8EE9, 0x1293,          // 29 .. 32
    0x16B7, 0x2389, 0x0000, 0x1CE9, 0x495D, 0x0000, 0x16C7, 0x915B, 0x0000,  // 33 .. 35
    0x72D7, 0x12E4, 0x0001, 0x6769, 0x9171, 0x0002, 0xB5B7, 0x7448, 0x0004,  // 36 .. 38
    0x75A7, 0xE891, 0x0008, 0xDD2D, 0x1CE8, 0x0011,                          // 39 .. 40
};

// Rows lie back to back, n entries for n lines. The row for 11 lines shows the scale: its nonzero
// entries are -1/6, and -65536 / 6 = -10922.67 is rounded down to -10923. They sit exactly where
// the bits of the code 0x011D are clear.
const int16_t inverse_table[ZOR_INVERSE_TABLE_ENTRIES] = {
    // n = 10, from 0
    -6703,
    744,
    -3724,
    -14150,
    5213,
    6702,
    -745,
    3723,
    -18619,
    -5214,
    // n = 11, from 10
    0,
    -10923,
    0,
    0,
    0,
    -10923,
    -10923,
    -10923,
    0,
    -10923,
    -10923,
    // n = 12, from 21
    2457,
    -9012,
    -6554,
    819,
    -5735,
    -4916,
    5734,
    819,
    6553,
    -9012,
    -2458,
    -11469,
    // n = 13, from 33
    1007,
    -11079,
    -9209,
    2985,
    -72,
    791,
    -8705,
    -2554,
    -4677,
    -14100,
    -8741,
    -2159,
    -9029,
    // n = 14, from 46
    2621,
    -7562,
    1937,
    -6248,
    -5630,
    3264,
    3803,
    5288,
    -2609,
    -7588,
    -533,
    -9060,
    -7785,
    -2674,
    // n = 15, from 60
    1272,
    -6452,
    -444,
    345,
    -9371,
    -5455,
    601,
    -2289,
    3600,
    -6442,
    -7734,
    -3088,
    -12163,
    -6925,
    -10999,
    // n = 16, from 75
    1349,
    -4948,
    -65,
    -3406,
    5204,
    2762,
    4433,
    -5333,
    -9574,
    -4948,
    -65,
    -3406,
    -5719,
    2762,
    -6490,
    -5333,
    // n = 17, from 91
    -371,
    -6966,
    -5258,
    -2015,
    -10559,
    -7787,
    -7961,
    -619,
    -5807,
    1986,
    1121,
    -140,
    -5832,
    -9264,
    -1484,
    1518,
    -6106,
    // n = 18, from 108
    -5842,
    792,
    -1141,
    778,
    4263,
    2882,
    -5566,
    3800,
    -6392,
    -3628,
    1677,
    -7340,
    -4978,
    -4593,
    -660,
    2848,
    -5942,
    -3735,
    // n = 19, from 126
    -8501,
    -8640,
    -551,
    -3587,
    651,
    -1421,
    -6233,
    373,
    2072,
    935,
    -6681,
    -7635,
    -3055,
    -6436,
    -6406,
    266,
    -3368,
    724,
    -8052,
    // n = 20, from 145
    -4947,
    1941,
    -3378,
    -5885,
    -5280,
    208,
    -1974,
    1998,
    1999,
    2127,
    -3143,
    2369,
    -3041,
    -4627,
    677,
    -4036,
    3620,
    1440,
    -6384,
    -6464,
    // n = 21, from 165
    2887,
    2844,
    -4348,
    -2976,
    -4546,
    2191,
    -2230,
    -5303,
    -554,
    -5439,
    -2151,
    3756,
    -1848,
    3275,
    1820,
    3833,
    -406,
    1789,
    -5153,
    -4641,
    -4657,
    // n = 22, from 186
    2128,
    -3225,
    543,
    2919,
    -5892,
    5239,
    198,
    -1621,
    -3797,
    -3582,
    2289,
    1616,
    1981,
    -3910,
    279,
    -4268,
    -5108,
    -3327,
    -811,
    -4187,
    -4103,
    -6140,
    // n = 23, from 208
    2046,
    -2179,
    1676,
    -3103,
    -5960,
    434,
    -3326,
    -1754,
    2749,
    2698,
    3281,
    -1194,
    3872,
    2106,
    -3397,
    -5252,
    -4591,
    401,
    -2217,
    2578,
    -3597,
    -4776,
    -2351,
    // n = 24, from 231
    184,
    -5241,
    -3260,
    593,
    2248,
    -1763,
    1261,
    -6010,
    -3583,
    -4341,
    2490,
    3130,
    2831,
    -3082,
    -902,
    3879,
    -3289,
    1242,
    -4799,
    -2313,
    -579,
    -4294,
    -3531,
    -3652,
    // n = 25, from 255
    1432,
    1434,
    -3990,
    -1517,
    -2506,
    526,
    1865,
    -2179,
    2647,
    -4456,
    -2445,
    2500,
    -1905,
    2494,
    4084,
    3436,
    -3027,
    1735,
    -2988,
    -3443,
    -4643,
    -314,
    -3201,
    -4639,
    -2758,
    // n = 26, from 280
    1338,
    2465,
    1268,
    -2053,
    -652,
    -2160,
    810,
    3937,
    1095,
    -3722,
    447,
    -3485,
    -4137,
    -4331,
    -173,
    -3778,
    -2719,
    3126,
    -1843,
    1618,
    -4123,
    -3640,
    1099,
    -3990,
    -4704,
    -4472,
    // n = 27, from 306
    2215,
    -2172,
    2792,
    3256,
    -1590,
    1418,
    1637,
    -2182,
    -4583,
    -3749,
    1936,
    1861,
    1888,
    -1797,
    2221,
    -1554,
    -2173,
    1763,
    -2168,
    1415,
    -4255,
    -4959,
    -2806,
    -562,
    -3852,
    -3379,
    -2479,
    // n = 28, from 333
    780,
    -3482,
    1020,
    -3855,
    -2743,
    -3023,
    1428,
    2242,
    1723,
    -3261,
    -3683,
    -4,
    -4127,
    -2445,
    796,
    1338,
    1827,
    -901,
    2201,
    2504,
    -3171,
    275,
    -3678,
    -3685,
    246,
    -3551,
    -3548,
    -4006,
    // n = 29, from 361
    2387,
    1020,
    2711,
    -396,
    1778,
    1447,
    -1004,
    1476,
    -3605,
    1950,
    -3534,
    -3720,
    -727,
    1041,
    1285,
    2376,
    -2069,
    -3062,
    -3359,
    1151,
    -3225,
    -3559,
    2159,
    -3050,
    -3694,
    1058,
    -2884,
    -3715,
    -2095,
    // n = 30, from 390
    902,
    -2603,
    2684,
    1974,
    -2792,
    2291,
    1930,
    379,
    -2305,
    -2564,
    -2558,
    -384,
    2202,
    -3113,
    2162,
    49,
    -2432,
    -2286,
    -3619,
    1007,
    1331,
    -3073,
    215,
    -3357,
    -2588,
    -3864,
    -364,
    -4580,
    -2967,
    -4458,
    // n = 31, from 420
    2375,
    -1886,
    2208,
    1773,
    1603,
    99,
    1454,
    -1243,
    -1942,
    1566,
    3614,
    2903,
    -2703,
    -1925,
    -2842,
    1652,
    -2576,
    -4089,
    1285,
    -2953,
    1443,
    -122,
    -3039,
    378,
    -3768,
    -3621,
    -2231,
    -294,
    -2630,
    -3698,
    -2651,
    // n = 32, from 451
    -387,
    -3775,
    -3295,
    760,
    -905,
    819,
    705,
    2978,
    -1839,
    2965,
    -545,
    608,
    -3388,
    -4186,
    -3838,
    845,
    1089,
    2188,
    -2699,
    -2591,
    420,
    -3671,
    -2521,
    1441,
    -1048,
    805,
    -2200,
    -3148,
    1687,
    -3886,
    -3086,
    -3082,
    // n = 33, from 483
    935,
    1230,
    2435,
    -1063,
    2164,
    502,
    -2134,
    1248,
    -1518,
    1543,
    924,
    -2516,
    2593,
    -1492,
    -4143,
    -3266,
    1394,
    -1703,
    -2586,
    478,
    -3239,
    -3286,
    -1258,
    2291,
    1009,
    1847,
    -2510,
    -1971,
    -3989,
    1244,
    -2702,
    -2551,
    -1771,
    // n = 34, from 516
    -914,
    -3218,
    -1886,
    368,
    -2613,
    1331,
    1116,
    1709,
    -2548,
    -1882,
    1370,
    2517,
    98,
    -3199,
    -2874,
    -3540,
    1341,
    -3322,
    1328,
    3260,
    1626,
    -817,
    -227,
    -3048,
    -395,
    -2613,
    -4125,
    983,
    -2402,
    -2475,
    866,
    -2936,
    -2057,
    -3606,
    // n = 35, from 550
    593,
    1601,
    1776,
    -2926,
    -1473,
    -1753,
    1393,
    2280,
    -1014,
    1432,
    1868,
    -1288,
    249,
    -2114,
    -2235,
    -2011,
    1377,
    1117,
    -1004,
    2188,
    2142,
    -1581,
    2277,
    -2065,
    1125,
    -3067,
    -3873,
    -3625,
    38,
    -3572,
    -2740,
    381,
    -3085,
    -1841,
    -2432,
    // n = 36, from 585
    1025,
    747,
    1766,
    -2237,
    1718,
    -1873,
    1750,
    835,
    -2044,
    1364,
    -1512,
    -2601,
    2405,
    1805,
    740,
    -799,
    -3084,
    -2716,
    -871,
    -1940,
    -2580,
    901,
    1332,
    -32,
    -2691,
    1108,
    -3688,
    -3787,
    -296,
    -3034,
    -2661,
    -3077,
    81,
    -3766,
    -2322,
    -2749,
    // n = 37, from 621
    922,
    -2283,
    -3396,
    1041,
    -741,
    1999,
    1734,
    -1275,
    2196,
    1885,
    1823,
    -1403,
    -2700,
    790,
    651,
    -2017,
    685,
    -3372,
    -3049,
    -2392,
    1606,
    2495,
    1589,
    -1092,
    1057,
    -2168,
    -1394,
    -2019,
    -101,
    -2062,
    -1631,
    670,
    -1745,
    796,
    -2949,
    -3119,
    -2893,
    // n = 38, from 658
    1459,
    1269,
    701,
    -1774,
    329,
    374,
    -963,
    1320,
    290,
    -1903,
    1177,
    -3125,
    490,
    1759,
    -1777,
    1146,
    -3011,
    -3045,
    -3842,
    696,
    -1276,
    -2097,
    476,
    -2447,
    -3426,
    -2298,
    442,
    -2309,
    2265,
    1738,
    680,
    -3440,
    -2338,
    -2309,
    -236,
    -1179,
    -3738,
    -2865,
    // n = 39, from 696
    2229,
    983,
    1938,
    -1998,
    -1949,
    2145,
    -2455,
    1808,
    1050,
    -1457,
    2160,
    -1876,
    985,
    1982,
    1318,
    -734,
    811,
    -2116,
    -2503,
    -2623,
    283,
    -1508,
    -2546,
    430,
    -3322,
    -2512,
    -1412,
    878,
    -1247,
    16,
    2029,
    258,
    -1524,
    -2642,
    -2053,
    533,
    -2252,
    -2361,
    -2610,
    // n = 40, from 735
    1078,
    -2791,
    2000,
    1038,
    -2884,
    1186,
    -2395,
    -2373,
    1595,
    -2432,
    967,
    1107,
    1216,
    -1379,
    -27,
    938,
    -2477,
    -2441,
    -2428,
    -905,
    -1265,
    954,
    1588,
    668,
    -2574,
    -925,
    1040,
    1123,
    1080,
    -2211,
    -1839,
    -3500,
    127,
    -2444,
    -2974,
    -2258,
    -399,
    -2301,
    -2363,
    -2910,
};

namespace {

constexpr uint8_t kTraceFile = 16;
constexpr uint8_t kCodeMin = 10;
constexpr uint8_t kCodeMax = 40;
constexpr size_t kLines = 64;  // work arrays: the widest chip record

void trace(uint16_t code) { ZebDebugTrace(ZEB_TRACE_AREA_AFE, kTraceFile, code); }

// First word of the code for n lines.
size_t code_offset(uint8_t n) {
  // Codes up to 16 lines take one word, up to 32 two and up to 40 three. The constants join the
  // blocks without a gap: n = 16 is word 6 and 17 word 7, 32 starts at word 37 and 33 at word 39.
  // layout_fits has made sure that min_tx_cnt is 10.
  if (n <= 16) return static_cast<size_t>(n - common_param.min_tx_cnt);
  if (n <= 32) return static_cast<size_t>(2 * n - 27);
  return static_cast<size_t>(3 * n - 60);
}

// Fills pol_data with the states of the first cycle, indexed by panel line; later cycles are
// rotations of it. In single drive only the last line is driven and the others carry 3, the state
// for taking no part.
void convert_drive_table(uint8_t* pol_data, uint8_t tx_cnt, const uint16_t* table) {
  const bool single = zor_com_single_drive();
  const uint8_t zero_value = single ? 3 : 1;
  const uint16_t* code = table + code_offset(tx_cnt);
  const size_t tx_max = static_cast<size_t>(common_param.tsc_tx_max);
  for (size_t k = 0; k < tx_max; ++k) {
    if (k >= tx_cnt) {
      // The value is a filler: generate_polarity_row puts 3 in place of lines from tx_cnt on.
      pol_data[k] = 0;
      continue;
    }
    const bool one = single ? (k == static_cast<size_t>(tx_cnt - 1)) : ((code[k / 16] >> (k % 16)) & 1u) != 0;
    pol_data[k] = one ? 2 : zero_value;
  }
}

void arrange_polarity(uint8_t* arb_ch_map, const uint8_t* pol_data, const uint8_t* tx_array) {
  const uint8_t tx_max = static_cast<uint8_t>(common_param.tsc_tx_max);
  for (uint8_t i = 0; i < tx_max; ++i) {
    // Moves the states from panel-line order to chip-channel order; tx_array[i] is the line wired
    // to channel i. The modulo keeps the index inside the work array, and a line number that it
    // folds is replaced by 3 when the row is packed.
    arb_ch_map[i] = tx_array[i] == AFE_CFG_UNMAPPED ? 0 : pol_data[tx_array[i] % tx_max];
  }
}

// Packs one cycle at two bits per channel, the lowest channels into the last word. With 36
// channels, 8 per word and 5 words, channels 0..3 fill word 4, channels 4..11 word 3 and channels
// 28..35 word 0. Within a word the higher channel takes the higher bits.
void generate_polarity_row(const uint8_t* arb_ch_map, size_t index, const uint8_t* tx_array, uint8_t tx_cnt) {
  const int tx_max = common_param.tsc_tx_max;
  const int per_word = common_param.tsc_pol_chan_per_word;
  const int words = common_param.tsc_pol_word_per_cycle;
  uint16_t acc = 0;
  uint16_t weight = 1;
  for (int i = 0; i < tx_max; ++i) {
    // Tests the line number rather than the mapped state, so unmapped channels and the lines a
    // split leaves out carry 3 in each row.
    const uint8_t value = (tx_array[i] == AFE_CFG_UNMAPPED || tx_array[i] >= tx_cnt) ? 3 : arb_ch_map[i];
    acc = static_cast<uint16_t>(acc + value * weight);
    // After eight channels the weight wraps to 0 in 16 bits, just when the word is full and the
    // weight starts again at 1. More than eight channels per word would lose states, which
    // layout_fits rules out.
    weight = static_cast<uint16_t>(weight * 4u);
    const int j = tx_max - 1 - i;
    // True when channel i completes its word. Counting from the top channel down leaves any short
    // group at the low channels, which are packed first.
    if (j % per_word == 0) {
      const int q = j / per_word;
      // The short group is moved up against the top of its word. In the example above four
      // channels use 8 bits and the shift is 2 * (40 - 36) = 8.
      if (q == words - 1) acc = static_cast<uint16_t>(acc << (2 * (per_word * words - tx_max)));
      common_param.mut_pol_ram[static_cast<size_t>(q) + index * static_cast<size_t>(words)] = static_cast<int16_t>(acc);
      acc = 0;
      weight = 1;
    }
  }
}

// One step turns a b c into b c a, which is the step from s[(k + r) mod n] to the next cycle. Only
// the n coded entries take part, so the period is n and not the channel count.
void left_rotate(uint8_t* array, uint8_t count) {
  // Without this, count - 1 would wrap to a huge length for memmove.
  if (count == 0) return;
  const uint8_t first = array[0];
  std::memmove(array, array + 1, count - 1u);
  array[count - 1] = first;
}

// The block's layout values must fit the chip layer's images before they
// steer any index.
bool layout_fits(void) {
  const sZorCommonParam& p = common_param;
  // Eight two-bit states fill a 16-bit word. Enough slots for all channels keep the alignment
  // shift from going negative, and tsc_tx_max rows of the given width must end inside MUT_POL_RAM.
  // The start offsets of the code table hold for a minimum of 10 lines only.
  return p.mut_pol_ram != nullptr && p.tsc_tx_max > 0 && static_cast<size_t>(p.tsc_tx_max) <= kLines &&
         p.tsc_pol_chan_per_word > 0 && p.tsc_pol_chan_per_word <= 8 && p.tsc_pol_word_per_cycle > 0 &&
         p.tsc_pol_chan_per_word * p.tsc_pol_word_per_cycle >= p.tsc_tx_max &&
         p.tsc_tx_max * p.tsc_pol_word_per_cycle <= p.tsc_polarity_ram_size &&
         static_cast<size_t>(p.tsc_polarity_ram_size) <= sizeof MUT_POL_RAM / sizeof MUT_POL_RAM[0] &&
         p.min_tx_cnt == kCodeMin;
}

}  // namespace

bool zor_com_single_drive(void) {
  // Needs both the V/H-sync scan type and the enabled flag. Drive rows and decoding matrix both
  // follow this answer, so the two must be rebuilt together when it changes.
  return sensor_config.semi_incell.scan_type == E_SEMI_INCELL_V_H_SYNC && sensor_config.semi_incell.enabled != 0;
}

void zor_com_generate_polarity_ram(const uint16_t* table, uint8_t max_tx, uint8_t* tx_array) {
  // tx_array is read for all tsc_tx_max channels, even when max_tx is smaller, so it must have
  // that many entries. A null pointer or a layout that does not fit leaves the image untouched
  // without a message.
  if (table == nullptr || tx_array == nullptr || !layout_fits()) return;
  if (max_tx > common_param.tsc_tx_max) {
    TOUCH_LOG(3, "[ZOR400X] maximum TX for this chip is %u", static_cast<unsigned>(common_param.tsc_tx_max));
    trace(33);
    return;
  }
  // A split larger than max_tx wraps around in eight bits, 10 - 12 becoming 254, and is then
  // caught by the upper limit.
  const uint8_t n = static_cast<uint8_t>(max_tx - common_param.split_count);
  if (n < kCodeMin || n > kCodeMax) {
    TOUCH_LOG(3, "[ZOR400X] minimum TX >= %d, maximum TX <= 40", common_param.min_tx_cnt);
    trace(34);
    return;
  }
  uint8_t pol_data[kLines] = {};
  uint8_t arb_ch_map[kLines] = {};
  convert_drive_table(pol_data, n, table);
  // There are max_tx rows but only n different ones: 36 lines with a split of 16 give n = 20, and
  // rows 20..35 repeat rows 0..15.
  for (size_t r = 0; r < max_tx; ++r) {
    arrange_polarity(arb_ch_map, pol_data, tx_array);
    generate_polarity_row(arb_ch_map, r, tx_array, n);
    // Rotated after the row is packed, so row 0 carries the code as it stands in the table.
    left_rotate(pol_data, n);
  }
}

void zor_com_gen_inv_matrix(int16_t* iptr, const int16_t* tptr, uint8_t min_row, uint8_t max_row) {
  // Set ahead of the checks, so the shift is defined even when the function returns without
  // building a matrix.
  common_param.inverse_matrix_shift = 16;
  if (iptr == nullptr || tptr == nullptr) return;
  // The same n as in zor_com_generate_polarity_ram. A split larger than max_row wraps to a high
  // value here too and fails the range test.
  const uint8_t n = static_cast<uint8_t>(max_row - common_param.split_count);
  // The table has rows for 10 .. 40 lines only, and the work area holds
  // tsc_tx_max rows of tsc_tx_max entries.
  if (n < kCodeMin || n > kCodeMax || min_row != kCodeMin || max_row > common_param.tsc_tx_max ||
      static_cast<size_t>(max_row) * n > sizeof inverse_matrix / sizeof inverse_matrix[0]) {
    return;
  }
  int16_t single[kCodeMax] = {};
  const int16_t* source = tptr;
  if (zor_com_single_drive()) {
    // Only the last entry is nonzero, so row r picks column n - 1 - r, wrapping at n, which is the
    // one line that cycle r drives in phase. Doubled, 0x3FFF becomes 32766 and still fits 16 bits.
    single[n - 1] = 0x3FFF;
    source = single;
  } else {
    for (uint8_t m = min_row; m < n; ++m) source += m;
  }
  // Doubled entries that do not fit 16 bits (n = 10 holds -18619) are kept
  // undoubled and the decode shifts one bit less: the same result, exactly.
  bool doubled_fits = true;
  // One entry out of range decides for the whole row, because all entries share a single shift.
  for (uint8_t k = 0; k < n; ++k) {
    const int v = 2 * source[k];
    if (v > INT16_MAX || v < INT16_MIN) doubled_fits = false;
  }
  const int factor = doubled_fits ? 2 : 1;
  // The decode has to use this shift with the matrix built below: -37238 with shift 16 and -18619
  // with shift 15 stand for the same number.
  common_param.inverse_matrix_shift = doubled_fits ? 16 : 15;
  // Entries lie n to a row without padding, so the stride is n, not tsc_tx_max: 36 rows of 20 take
  // 720 entries of iptr. Rows from n on repeat the first ones, in step with the repeated drive
  // rows.
  for (size_t r = 0; r < max_row; ++r) {
    for (size_t c = 0; c < n; ++c) {
      iptr[r * n + c] = static_cast<int16_t>(factor * source[(c + r) % n]);
    }
  }
}

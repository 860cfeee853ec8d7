#include "kora_mlev.h"
#include "kora_sat.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstring>

#include "mmOSAL.h"
#include "vsl.h"

namespace {

// The class maps of the state in use, reached by the union-find routines.
uint8_t** s_classMaps = nullptr;
int32_t s_classMapLevels = 0;

// Per-class accumulators of the feature pass.
// Per-class running sums and extremes of the feature pass, kept together in
// one 64-bit block so that the element loop stores through no byte pointer
// (which the compiler must assume aliases everything).
enum {
  ACC_M00,
  ACC_M01,
  ACC_M10,
  ACC_M02,
  ACC_M20,
  ACC_M11,
  ACC_SX,
  ACC_SY,
  ACC_N,
  ACC_MINX,
  ACC_MAXX,
  ACC_MINY,
  ACC_MAXY,
  ACC_PEAKV,
  ACC_PEAKX,
  ACC_PEAKY,
  ACC_COUNT
};

bool initialised(const mlev_t* ml) { return ml != nullptr && ml->initialized_flag == MLEV_INITIALIZED_FLAG; }

// -1 for an uninitialised state, -2 for a level outside 0 .. L-1, logged
// with the caller's name.
int32_t check_level(const mlev_t* ml, int32_t level, const char* fn) {
  if (!initialised(ml)) {
    TOUCH_LOG(3, "%s: uninitialized", fn);
    return -1;
  }
  if (level < 0 || level >= ml->L) {
    TOUCH_LOG(3, "%s: l=%d but L=%d", fn, level, ml->L);
    return -2;
  }
  return 0;
}

uint8_t find_root(uint8_t* map, uint8_t a) {
  uint8_t r = a;
  while (map[r] != r) r = map[r];
  while (map[a] != r) {
    const uint8_t next = map[a];
    map[a] = r;
    a = next;
  }
  return r;
}

void free_all(mlev_t* ml) {
  if (ml->ppucMap != nullptr) {
    if (ml->ppucMap[0] != nullptr) MM_FREE(ml->ppucMap[0]);
    MM_FREE(ml->ppucMap);
  }
  if (ml->pucReclass != nullptr) MM_FREE(ml->pucReclass);
  if (ml->pNClass != nullptr) MM_FREE(ml->pNClass);
  if (ml->ppucClassMaps != nullptr) {
    if (ml->ppucClassMaps[0] != nullptr) MM_FREE(ml->ppucClassMaps[0]);
    MM_FREE(ml->ppucClassMaps);
  }
  if (ml->piNElems != nullptr) MM_FREE(ml->piNElems);
  if (ml->pcElemXY != nullptr) MM_FREE(ml->pcElemXY);
  if (ml->maxX != nullptr) MM_FREE(ml->maxX);
  if (ml->peakX != nullptr) MM_FREE(ml->peakX);
  if (ml->peakVals != nullptr) MM_FREE(ml->peakVals);
  if (ml->pLinkage != nullptr) MM_FREE(ml->pLinkage);
  if (ml->mm2area_at_maxVal_8_lev != nullptr) MM_FREE(ml->mm2area_at_maxVal_8_lev);
  if (ml->area_at_maxVal_8_lev != nullptr) MM_FREE(ml->area_at_maxVal_8_lev);
  if (ml->pAcc != nullptr) MM_FREE(ml->pAcc);
  if (ml->pRuns != nullptr) MM_FREE(ml->pRuns);
  if (ml->pRunSum != nullptr) MM_FREE(ml->pRunSum);
  if (ml->pRunTop != nullptr) MM_FREE(ml->pRunTop);
  if (ml->pRunTopX != nullptr) MM_FREE(ml->pRunTopX);
  if (ml->pMomX != nullptr) MM_FREE(ml->pMomX);
  if (s_classMaps == ml->ppucClassMaps) {
    s_classMaps = nullptr;
    s_classMapLevels = 0;
  }
  std::memset(ml, 0, sizeof(*ml));
}

void* zalloc(size_t bytes) {
  if (bytes > static_cast<size_t>(INT32_MAX)) return nullptr;
  void* p = MM_MALLOC(bytes);
  if (p != nullptr) std::memset(p, 0, bytes);
  return p;
}

// A labelling that cannot finish leaves no classes, runs or labels behind.
void clear_frame(mlev_t* ml) {
  for (int32_t k = 0; k < ml->L; ++k) {
    ml->pNClass[k] = 0;
    ml->piNElems[k] = 0;
    if (k < MLEV_MAX_LEVELS) ml->nRuns[k] = 0;
    if (k < MLEV_MAX_LEVELS) ml->elemsPending[k] = 0;
    if (k < MLEV_MAX_LEVELS) ml->labelsPending[k] = 0;
  }
}

// Every class its own root; halfsize is at most 256.
constexpr std::array<uint8_t, MLEV_MAX_HALFSIZE> kIdentityMap = [] {
  std::array<uint8_t, MLEV_MAX_HALFSIZE> m{};
  for (int32_t i = 0; i < MLEV_MAX_HALFSIZE; ++i) m[static_cast<size_t>(i)] = static_cast<uint8_t>(i);
  return m;
}();
static_assert(MLEV_MAX_HALFSIZE <= 256);

// Start of a labelling pass: labels, counts, runs, identity class maps, and
// the per-frame counts and volumes at the 8-connected level.
void begin_pass(mlev_t* ml) {
  s_classMaps = ml->ppucClassMaps;
  s_classMapLevels = ml->nLevs;
  ml->momentsBuilt = 0;
  const int32_t WH = ml->W * ml->H;
  // A label is written only at a level the pixel reaches, so only the pixels
  // on the runs of level 0 hold any: clearing their labelled levels (in
  // whole words, the storage levels beyond stay zero) leaves the whole map
  // zero, as clearing all of it would.
  if (ml->labelsCopied) {
    std::memset(ml->ppucMap[0], 0, static_cast<size_t>(WH) * ml->nLevs);
    ml->labelsCopied = 0;
  } else if (ml->L > 0) {
    const int32_t words = (ml->L + 7) / 8;
    const size_t nl = static_cast<size_t>(ml->nLevs);
    const uint64_t zero = 0;
    uint8_t* const labels = ml->ppucMap[0];
    const mlev_run_t* runs = ml->pRuns;
    for (int32_t r = 0; r < ml->nRuns[0]; ++r) {
      const int32_t x0 = runs[r].x0, x1 = runs[r].x1;
      uint8_t* q = labels + (static_cast<size_t>(runs[r].y) * ml->W + x0) * nl;
      if (words == 2) {
        for (int32_t x = x0; x <= x1; ++x, q += nl) {
          std::memcpy(q, &zero, 8);
          std::memcpy(q + 8, &zero, 8);
        }
      } else {
        for (int32_t x = x0; x <= x1; ++x, q += nl)
          for (int32_t w = 0; w < words; ++w) std::memcpy(q + 8 * w, &zero, 8);
      }
    }
  }
  for (int32_t k = 0; k < ml->L; ++k) {
    ml->pNClass[k] = 0;
    ml->piNElems[k] = 0;
    if (k < MLEV_MAX_LEVELS) ml->nRuns[k] = 0;
    if (k < MLEV_MAX_LEVELS) ml->elemsPending[k] = 0;
    if (k < MLEV_MAX_LEVELS) ml->labelsPending[k] = 0;
  }
  for (int32_t k = 0; k < ml->L; ++k) std::memcpy(ml->ppucClassMaps[k], kIdentityMap.data(), ml->halfsize);
  // Volumes at the 8-connected level: only the levels written since.
  const size_t perLevel = static_cast<size_t>(ml->halfsize) * sizeof(int32_t);
  for (int32_t k = 0; k < ml->L && k < MLEV_MAX_LEVELS; ++k) {
    if (!ml->max8AreaWritten[k]) continue;
    std::memset(ml->mm2area_at_maxVal_8_lev + kora_mlev_idx(ml, k, 0), 0, perLevel);
    std::memset(ml->area_at_maxVal_8_lev + kora_mlev_idx(ml, k, 0), 0, perLevel);
    ml->max8AreaWritten[k] = 0;
  }
}

bool valid_label(const mlev_t* ml, int32_t level, int32_t cls) { return cls >= 1 && cls <= ml->pNClass[level]; }

// The labels of level k from its runs, if not written yet.
void write_labels(mlev_t* ml, int32_t k) {
  if (k < 0 || k >= ml->L || k >= MLEV_MAX_LEVELS || !ml->labelsPending[k]) return;
  const size_t nl = static_cast<size_t>(ml->nLevs);
  const int32_t W = ml->W;
  uint8_t* const labels = ml->ppucMap[0] + k;
  const mlev_run_t* runs = ml->pRuns + static_cast<size_t>(k) * static_cast<size_t>(ml->runCap);
  for (int32_t r = 0; r < ml->nRuns[k]; ++r) {
    // The run in locals: the byte stores may alias it.
    const mlev_run_t run = runs[r];
    uint8_t* q = labels + static_cast<size_t>(run.x0 + run.y * W) * nl;
    int32_t left = run.x1 - run.x0 + 1;
    // Four samples a step where the run is long.
    for (; left >= 4; left -= 4, q += 4 * nl) {
      q[0] = run.cls;
      q[nl] = run.cls;
      q[2 * nl] = run.cls;
      q[3 * nl] = run.cls;
    }
    for (; left > 0; --left, q += nl) *q = run.cls;
  }
  ml->labelsPending[k] = 0;
}

// Label of sample (x, y) at level k, from the runs while the labels are not
// written.
uint8_t label_at(const mlev_t* ml, int32_t k, int32_t x, int32_t y) {
  if (k >= MLEV_MAX_LEVELS || !ml->labelsPending[k]) return ml->ppucMap[x + y * ml->W][k];
  const mlev_run_t* runs = ml->pRuns + static_cast<size_t>(k) * static_cast<size_t>(ml->runCap);
  // The first run of row y or below, then the row's runs left to right.
  int32_t lo = 0, hi = ml->nRuns[k];
  while (lo < hi) {
    const int32_t mid = (lo + hi) / 2;
    if (runs[mid].y < y)
      lo = mid + 1;
    else
      hi = mid;
  }
  for (int32_t r = lo; r < ml->nRuns[k] && runs[r].y == y && runs[r].x0 <= x; ++r)
    if (x <= runs[r].x1) return runs[r].cls;
  return 0;
}

}  // namespace

int32_t kora_mlev_init(int32_t width, int32_t height, int32_t nLevs_multiLevel, int32_t nLevs, mlev_t* ml) {
  if (ml == nullptr) {
    TOUCH_LOG(3, "%s: invalid dimensions", "kora_mlev_init");
    return -1;
  }
  if (initialised(ml)) {
    TOUCH_LOG(3, "%s: already initialized", "kora_mlev_init");
    return -1;
  }
  // Byte coordinates and 8-bit labels bound the sensor, the level counts bound
  // the per-level tables.
  if (width <= 0 || height <= 0 || nLevs <= 0 || width > MLEV_MAX_DIM || height > MLEV_MAX_DIM ||
      nLevs > MLEV_MAX_LEVELS || nLevs_multiLevel < 2 || nLevs_multiLevel + MLEV_SPARE_LEVELS > nLevs) {
    TOUCH_LOG(3, "%s: invalid dimensions", "kora_mlev_init");
    return -1;
  }
  std::memset(ml, 0, sizeof(*ml));
  ml->W = width;
  ml->H = height;
  ml->L = nLevs_multiLevel;
  ml->nLevs = nLevs;
  const int32_t WH = width * height;
  ml->halfsize = std::min((WH + 1) / 2, MLEV_MAX_HALFSIZE);
  const size_t hs = static_cast<size_t>(ml->halfsize);
  const size_t nl = static_cast<size_t>(nLevs);

  bool ok = true;
  ml->ppucMap = static_cast<uint8_t**>(zalloc(sizeof(uint8_t*) * WH));
  uint8_t* labels = ml->ppucMap != nullptr ? static_cast<uint8_t*>(zalloc(static_cast<size_t>(WH) * nl)) : nullptr;
  if (labels == nullptr)
    ok = false;
  else
    for (int32_t p = 0; p < WH; ++p) ml->ppucMap[p] = labels + static_cast<size_t>(p) * nl;
  if (ok) ok = (ml->pucReclass = static_cast<uint8_t*>(zalloc(hs * 4))) != nullptr;
  if (ok) ok = (ml->pNClass = static_cast<int32_t*>(zalloc(sizeof(int32_t) * nl))) != nullptr;
  if (ok) ok = (ml->ppucClassMaps = static_cast<uint8_t**>(zalloc(sizeof(uint8_t*) * nl))) != nullptr;
  if (ok) {
    uint8_t* maps = static_cast<uint8_t*>(zalloc(hs * nl));
    ok = maps != nullptr;
    if (ok)
      for (size_t l = 0; l < nl; ++l) ml->ppucClassMaps[l] = maps + l * hs;
  }
  // Element lists exist for the labelled levels only (the spare levels are
  // never labelled).
  const size_t listed = static_cast<size_t>(nLevs_multiLevel);
  if (ok) {
    ml->piNElems = static_cast<int32_t*>(zalloc(sizeof(int32_t) * (static_cast<size_t>(WH) * listed + nl)));
    ok = ml->piNElems != nullptr;
    if (ok) ml->piElemLC = ml->piNElems + nl;
  }
  if (ok) ok = (ml->pcElemXY = static_cast<uint8_t*>(zalloc(static_cast<size_t>(WH) * listed * 2))) != nullptr;
  if (ok) {
    uint8_t* box = static_cast<uint8_t*>(zalloc(4 * nl * hs));
    ok = box != nullptr;
    if (ok) {
      ml->maxX = box;
      ml->maxY = box + nl * hs;
      ml->minX = box + 2 * nl * hs;
      ml->minY = box + 3 * nl * hs;
    }
  }
  if (ok) {
    int32_t* t = static_cast<int32_t*>(zalloc(sizeof(int32_t) * 24 * nl * hs));
    ok = t != nullptr;
    if (ok) {
      int32_t** tables[24] = {
          &ml->peakX,     &ml->peakY,        &ml->classNSamples, &ml->classWidth,     &ml->classHeight, &ml->area,
          &ml->z_feature, &ml->center_below, &ml->peakX_cache,   &ml->peakY_cache,    &ml->area_cache,  &ml->status,
          &ml->mm2Area,   &ml->meta_lumpsID, &ml->M_00,          &ml->M_01,           &ml->M_02,        &ml->M_10,
          &ml->M_11,      &ml->M_20,         &ml->orientation,   &ml->hasOrientation, &ml->major,       &ml->minor};
      for (size_t i = 0; i < 24; ++i) *tables[i] = t + i * nl * hs;
    }
  }
  if (ok) ok = (ml->peakVals = static_cast<int32_t*>(zalloc(sizeof(int32_t) * nl * hs))) != nullptr;
  if (ok) ok = (ml->pLinkage = static_cast<mlev_linkage_type*>(zalloc(sizeof(mlev_linkage_type) * nl * nl))) != nullptr;
  if (ok) ok = (ml->mm2area_at_maxVal_8_lev = static_cast<int32_t*>(zalloc(sizeof(int32_t) * nl * hs))) != nullptr;
  if (ok) ok = (ml->area_at_maxVal_8_lev = static_cast<int32_t*>(zalloc(sizeof(int32_t) * nl * hs))) != nullptr;
  if (ok) ok = (ml->pAcc = static_cast<int64_t*>(zalloc(sizeof(int64_t) * ACC_COUNT * hs))) != nullptr;
  // A row holds at most one run per two samples at a level.
  ml->runCap = (width + 1) / 2 * height;
  const size_t runs = static_cast<size_t>(ml->runCap) * static_cast<size_t>(nLevs_multiLevel);
  if (ok) ok = (ml->pRuns = static_cast<mlev_run_t*>(zalloc(sizeof(mlev_run_t) * runs))) != nullptr;
  if (ok) ok = (ml->pRunSum = static_cast<int64_t*>(zalloc(sizeof(int64_t) * runs))) != nullptr;
  if (ok) ok = (ml->pRunTop = static_cast<int32_t*>(zalloc(sizeof(int32_t) * runs))) != nullptr;
  if (ok) ok = (ml->pRunTopX = static_cast<uint8_t*>(zalloc(runs))) != nullptr;
  const size_t moments = static_cast<size_t>(width + 1) * static_cast<size_t>(height);
  if (ok) ok = (ml->pMomX = static_cast<int64_t*>(zalloc(sizeof(int64_t) * 2 * moments))) != nullptr;
  if (ok) ml->pMomXX = ml->pMomX + moments;
  if (!ok) {
    TOUCH_LOG(3, "%s: memory allocation failed", "kora_mlev_init");
    free_all(ml);
    return -1;
  }
  s_classMaps = ml->ppucClassMaps;
  s_classMapLevels = nLevs;
  ml->initialized_flag = MLEV_INITIALIZED_FLAG;
  return 0;
}

int32_t kora_mlev_destroy(mlev_t* ml) {
  if (!initialised(ml)) {
    TOUCH_LOG(3, "%s: uninitialized", "kora_mlev_destroy");
    return -1;
  }
  free_all(ml);
  return 0;
}

int32_t kora_mlev_list_elements(mlev_t* ml, int32_t level) {
  if (const int32_t r = check_level(ml, level, "kora_mlev_list_elements"); r != 0) return r;
  // The lists' readers read the level's labels too.
  write_labels(ml, level);
  if (level >= MLEV_MAX_LEVELS || !ml->elemsPending[level]) return 0;
  const int32_t W = ml->W, WH = W * ml->H;
  const mlev_run_t* runs = ml->pRuns + static_cast<size_t>(level) * static_cast<size_t>(ml->runCap);
  int32_t* elems = ml->piElemLC + static_cast<size_t>(level) * WH;
  uint8_t* xy = ml->pcElemXY + static_cast<size_t>(level) * WH * 2;
  int32_t ne = 0;
  for (int32_t r = 0; r < ml->nRuns[level]; ++r) {
    const int32_t y = runs[r].y, x0 = runs[r].x0, x1 = runs[r].x1;
    for (int32_t x = x0; x <= x1; ++x, ++ne) {
      elems[ne] = x + y * W;
      xy[2 * ne] = static_cast<uint8_t>(x);
      xy[2 * ne + 1] = static_cast<uint8_t>(y);
    }
  }
  ml->piNElems[level] = ne;
  ml->elemsPending[level] = 0;
  return 0;
}

int32_t kora_mlev_write_labels(mlev_t* ml, int32_t level) {
  if (const int32_t r = check_level(ml, level, "kora_mlev_write_labels"); r != 0) return r;
  write_labels(ml, level);
  return 0;
}

int32_t quantize(int32_t maxV, int32_t minV, int32_t noiseThresh, int32_t L, int32_t* tvec_out,
                 uint8_t* pMaxVal_8_level_out) {
  if (tvec_out == nullptr || L < 1) {
    TOUCH_LOG(3, "mlev usage incorrect");
    if (pMaxVal_8_level_out != nullptr) *pMaxVal_8_level_out = 255;
    return -1;
  }
  const int64_t range = static_cast<int64_t>(maxV) - minV;
  if (L == 16) {
    const int64_t step = (range + 8) >> 4;
    for (int32_t k = 0; k < L; ++k) tvec_out[k] = sat32(minV + k * step);
  } else {
    const double step = static_cast<double>(range) / L;
    for (int32_t k = 0; k < L; ++k) tvec_out[k] = sat32(minV + static_cast<int64_t>(sat_trunc(step * k + 0.5)));
  }
  int32_t m = -1;
  for (int32_t k = 0; k < L; ++k) {
    if (noiseThresh <= tvec_out[k]) {
      m = k;
      break;
    }
  }
  if (m < 0) m = L > 1 ? 1 : 0;
  tvec_out[m] = noiseThresh;
  if (pMaxVal_8_level_out != nullptr) *pMaxVal_8_level_out = static_cast<uint8_t>(m);
  return 0;
}

namespace {

// Joins the classes of a and b in one level's map under the smaller root.
[[gnu::always_inline]] inline uint8_t unite_classes(uint8_t* map, uint8_t a, uint8_t b) {
  const uint8_t r1 = find_root(map, a);
  const uint8_t r2 = find_root(map, b);
  if (r1 == r2) return r1;
  if (r1 < r2) {
    map[r2] = r1;
    return r1;
  }
  map[r1] = r2;
  return r2;
}

}  // namespace

uint8_t clink2(int32_t level, uint8_t class1, uint8_t class2) {
  if (class1 == class2) return class1;
  if (s_classMaps == nullptr || level < 0 || level >= s_classMapLevels) return 0;
  return unite_classes(s_classMaps[level], class1, class2);
}

namespace {

// The checks shared by every labelling.
int32_t check_labelling(const char* fn, const int32_t* input, const uint8_t* pucInp, const mlev_t* ml) {
  if (!initialised(ml)) {
    TOUCH_LOG(3, "%s: uninitialized", fn);
    return -1;
  }
  if (pucInp == nullptr || input == nullptr) {
    TOUCH_LOG(3, "%s: invalid input matrix", fn);
    return -2;
  }
  return 0;
}

// One level of the labelling while the rows are scanned: where its tables
// are, its counters, the row whose runs it is appending with that row's
// first run, the runs of the row above still to meet (an empty range when
// the row above has none at the level), and its open run.
struct LevelScan {
  mlev_run_t* runs;
  int64_t* runSum;
  int32_t* runTop;
  uint8_t* runTopX;
  uint8_t* map;
  int32_t nRuns;
  int32_t nClass;
  int32_t e;  // 1 where diagonal neighbours join
  int32_t row;
  int32_t begin;
  int32_t above;
  int32_t aboveEnd;
  int64_t sum0;  // the row's running sum before the open run's first sample
  int32_t top;
  int32_t x0;
  int32_t topX;
};

// Labels every level by runs: each sample's level count (stored in pucInp),
// each row's runs at every level and their classes from the runs of the row
// above; then each level's classes are renumbered in raster order of their
// first sample and written to the label map and the element lists. Level m
// (every level when eightAll) joins diagonal neighbours too.
//
// A run of level k opens where a row's count rises past k and closes where
// it falls back, so the runs of a level close left to right, as a
// sample-by-sample labelling meets them, and a closing run is joined to the
// row above at once; a run starts a provisional class where its first sample
// has no neighbour above at the level. A sample's count is found from its
// left neighbour's, so a row costs its samples and its runs, not its levels.
// Each run also gets the sum of its samples >> 4 (the difference of the
// row's running sum at its ends) and its first greatest sample: a sample
// takes the top of the run of its own top level only, and a closing run
// hands its top to the run of the level below it, which holds it (every
// sample of the inner run stands above every one of the outer run's own).
//
// The labelling's state is kept in locals, out of reach of the byte stores
// to the class maps and the runs.
int32_t label_runs(const int32_t* input, const int32_t* tvec, uint8_t* pucInp, mlev_t* ml, bool eightAll,
                   bool writeLabels, const char* fn) {
  begin_pass(ml);
  ml->runImage = input;
  const int32_t W = ml->W, H = ml->H, L = ml->L, m = ml->maxVal_8_lev;
  // The leading thresholds a sample meets are those of the running maximum,
  // here between sentinels no sample passes.
  int64_t thr[MLEV_MAX_LEVELS + 2];
  thr[0] = INT64_MIN;
  for (int32_t k = 0; k < L; ++k) thr[k + 1] = k == 0 ? tvec[0] : std::max<int64_t>(thr[k], tvec[k]);
  thr[L + 1] = INT64_MAX;
  const int32_t first = tvec[0];
  const int32_t limit = ml->halfsize - 1;
  const size_t cap = static_cast<size_t>(ml->runCap);
  // Every table of a level is reached through its own entry here, out of
  // reach of the byte stores to the class maps and the runs.
  LevelScan lv[MLEV_MAX_LEVELS];
  for (int32_t k = 0; k < L; ++k) {
    const size_t base = static_cast<size_t>(k) * cap;
    lv[k] = LevelScan{ml->pRuns + base,
                      ml->pRunSum + base,
                      ml->pRunTop + base,
                      ml->pRunTopX + base,
                      ml->ppucClassMaps[k],
                      0,
                      0,
                      eightAll || k == m ? 1 : 0,
                      -2,
                      0,
                      0,
                      0,
                      0,
                      0,
                      0,
                      0};
  }
  uint8_t counts[MLEV_MAX_DIM];
  bool emptyAbove = true;  // the row above reached no level
  for (int32_t y = 0; y < H; ++y) {
    const int32_t* const row = input + y * W;
    // Rows that reach no level come together, where no contact is: after
    // one, a pass on the vector lanes tells the next.
    if (emptyAbove) {
      int any = 0;  // an int: bool reductions stay off the vector lanes
#pragma omp simd reduction(| : any)
      for (int32_t x = 0; x < W; ++x) any |= row[x] >= first ? 1 : 0;
      if (any == 0) {
        std::memset(pucInp + y * W, 0, static_cast<size_t>(W));
        continue;
      }
    }
    std::memset(counts, 0, static_cast<size_t>(W));
    int64_t sum = 0;
    int32_t a = 0, x = 0, failAt = W;
    // Opens or closes the runs where the count changes from a to n at sample
    // at (W at the row's end).
    const auto change = [&](int32_t n, int32_t at) __attribute__((always_inline)) {
      if (n > a) {
        for (int32_t k = a; k < n; ++k) {
          LevelScan& c = lv[k];
          if (c.row != y) {
            // The level's first run in this row: the runs of the row above
            // are those appended since the cursor's row began.
            const bool joined = c.row == y - 1;
            c.above = joined ? c.begin : 0;
            c.aboveEnd = joined ? c.nRuns : 0;
            c.row = y;
            c.begin = c.nRuns;
          }
          c.sum0 = sum;
          c.top = INT32_MIN;
          c.x0 = at;
          c.topX = at;
        }
      } else if (n < a) {
        const int32_t x1 = at - 1;
        for (int32_t k = a - 1; k >= n; --k) {
          LevelScan& c = lv[k];
          if (k > 0 && c.top > lv[k - 1].top) {
            lv[k - 1].top = c.top;
            lv[k - 1].topX = c.topX;
          }
          const int32_t slot = c.nRuns;
          c.runSum[slot] = sum - c.sum0;
          c.runTop[slot] = c.top;
          c.runTopX[slot] = static_cast<uint8_t>(c.topX);
          // The class from the runs of the row above that touch it.
          const mlev_run_t* const level = c.runs;
          const int32_t ek = c.e, x0 = c.x0;
          const int32_t end = c.aboveEnd;
          int32_t j = c.above;
          while (j < end && level[j].x1 + ek < x0) ++j;
          int32_t q = j;
          int32_t cls;
          if (q < end && level[q].x0 <= x0 + ek) {
            cls = level[q++].cls;
          } else if (c.nClass < limit) {
            cls = ++c.nClass;
          } else {
            // The labelling ends with this row; only the first such sample counts.
            failAt = std::min(failAt, x0);
            cls = 0;
            q = end;
          }
          for (; q < end && level[q].x0 <= x1 + ek; ++q) {
            const uint8_t other = level[q].cls;
            if (other != cls) cls = unite_classes(c.map, static_cast<uint8_t>(cls), other);
          }
          if (q > j) j = q - 1;
          c.above = j;
          c.runs[slot] = mlev_run_t{static_cast<uint8_t>(y), static_cast<uint8_t>(x0), static_cast<uint8_t>(x1),
                                    static_cast<uint8_t>(cls)};
          c.nRuns = slot + 1;
        }
      }
    };
    for (;;) {
      if (a == 0) {
        // A stretch of count 0, four samples at a time where it is long.
        while (x + 4 <= W && std::max(std::max(row[x], row[x + 1]), std::max(row[x + 2], row[x + 3])) < first) x += 4;
        while (x < W && row[x] < first) ++x;
        if (x == W) break;
      }
      const int32_t v = row[x];
      int32_t n = a;
      while (thr[n + 1] <= v) ++n;
      while (thr[n] > v) --n;
      if (n != a) {
        change(n, x);
        a = n;
      }
      if (n > 0) {
        counts[x] = static_cast<uint8_t>(n);
        sum += v >> 4;
        LevelScan& o = lv[n - 1];
        if (v > o.top) {
          o.top = v;
          o.topX = x;
        }
      }
      if (++x == W) break;
    }
    // The row's end closes every run still open.
    if (a > 0) change(0, W);
    if (failAt < W) {
      // The counts stop at the sample that found the map full.
      std::memcpy(pucInp + y * W, counts, static_cast<size_t>(failAt + 1));
      TOUCH_LOG(3, "%s: very bad, nclass = %d", fn, limit + 1);
      clear_frame(ml);
      return -1;
    }
    std::memcpy(pucInp + y * W, counts, static_cast<size_t>(W));
    emptyAbove = lv[0].row != y;
  }
  uint8_t* const num = ml->pucReclass;
  for (int32_t k = 0; k < L; ++k) {
    const int32_t n = lv[k].nClass;
    uint8_t* const mk = lv[k].map;
    // A parent is always a smaller class: one pass in rising order flattens.
    int32_t roots = 0;
    num[0] = 0;
    for (int32_t i = 1; i <= n; ++i) {
      mk[i] = mk[mk[i]];
      if (mk[i] == i) num[i] = static_cast<uint8_t>(++roots);
    }
    for (int32_t i = 0; i <= n; ++i) mk[i] = num[mk[i]];
    ml->pNClass[k] = roots;
    ml->nRuns[k] = lv[k].nRuns;
    mlev_run_t* const level = lv[k].runs;
    for (int32_t r = 0; r < lv[k].nRuns; ++r) level[r].cls = mk[level[r].cls];
    ml->elemsPending[k] = 1;
    ml->labelsPending[k] = 1;
    if (writeLabels) write_labels(ml, k);
  }
  return 0;
}

}  // namespace

int32_t kora_mlev(const int32_t* input, int32_t minV, int32_t maxV, int32_t noiseThresh, int32_t* tvec, uint8_t* pucInp,
                  mlev_t* ml) {
  if (const int32_t r = check_labelling("kora_mlev", input, pucInp, ml); r != 0) return r;
  if (const int32_t r = quantize(maxV, minV, noiseThresh, ml->L, tvec, &ml->maxVal_8_lev); r != 0) return r;
  return label_runs(input, tvec, pucInp, ml, false, true, "kora_mlev");
}

int32_t kora_mlev8(const int32_t* input, int32_t minV, int32_t maxV, int32_t noiseThresh, int32_t* tvec,
                   uint8_t* pucInp, mlev_t* ml) {
  if (const int32_t r = check_labelling("kora_mlev8", input, pucInp, ml); r != 0) return r;
  if (const int32_t r = quantize(maxV, minV, noiseThresh, ml->L, tvec, &ml->maxVal_8_lev); r != 0) return r;
  return label_runs(input, tvec, pucInp, ml, true, true, "kora_mlev8");
}

int32_t kora_mlev_at_levels(const int32_t* input, const int32_t* tvec, int32_t m, uint8_t* pucInp, mlev_t* ml) {
  if (const int32_t r = check_labelling("kora_mlev_at_levels", input, pucInp, ml); r != 0) return r;
  if (tvec == nullptr || m < 0 || m >= ml->L) {
    TOUCH_LOG(3, "%s: invalid levels", "kora_mlev_at_levels");
    return -1;
  }
  for (int32_t k = 1; k < ml->L; ++k) {
    if (tvec[k] < tvec[k - 1]) {
      TOUCH_LOG(3, "%s: levels not rising at %d", "kora_mlev_at_levels", static_cast<int>(k));
      return -1;
    }
  }
  ml->maxVal_8_lev = static_cast<uint8_t>(m);
  return label_runs(input, tvec, pucInp, ml, false, false, "kora_mlev");
}

namespace {

// The running x-moments (sums of (v >> 4) * (x + 1) and of (v >> 4) * (x +
// 1)^2) of the labelled image along the runs of level 0, which hold every
// run of the other levels: entry x + y * (W + 1) holds the sums from the
// start of the level-0 run through sample x - 1. Built once per labelling.
bool build_moments(mlev_t* ml) {
  if (ml->momentsBuilt) return true;
  if (ml->runImage == nullptr || ml->pMomX == nullptr || ml->L < 1) return false;
  const int32_t W = ml->W;
  const mlev_run_t* runs = ml->pRuns;
  int64_t* const momX = ml->pMomX;
  int64_t* const momXX = ml->pMomXX;
  for (int32_t r = 0; r < ml->nRuns[0]; ++r) {
    const int32_t y = runs[r].y, x0 = runs[r].x0, x1 = runs[r].x1;
    const int32_t* v = ml->runImage + y * W;
    int64_t* px = momX + static_cast<size_t>(y) * static_cast<size_t>(W + 1);
    int64_t* pxx = momXX + static_cast<size_t>(y) * static_cast<size_t>(W + 1);
    int64_t s1 = 0, s2 = 0;
    px[x0] = 0;
    pxx[x0] = 0;
    for (int32_t x = x0; x <= x1; ++x) {
      const int64_t wx = static_cast<int64_t>(v[x] >> 4) * (x + 1);
      s1 += wx;
      s2 += wx * (x + 1);
      px[x + 1] = s1;
      pxx[x + 1] = s2;
    }
  }
  ml->momentsBuilt = 1;
  return true;
}

}  // namespace

int32_t kora_mlev_remap_sophisticated(int32_t level, const int32_t* input, int32_t computeflag, mlev_t* ml) {
  if (!initialised(ml)) {
    TOUCH_LOG(3, "%s: uninitialized", "kora_mlev_remap_sophisticated");
    return -1;
  }
  if (level < 0 || level >= ml->L + MLEV_SPARE_LEVELS || level >= ml->nLevs) {
    TOUCH_LOG(3, "%s: l=%d but L=%d", "kora_mlev_remap_sophisticated", level, ml->L);
    return -2;
  }
  const bool full = computeflag != 0;
  // The shapes read the level's labels, and so do the readers of a level
  // with shapes.
  if (full) write_labels(ml, level);
  if (ml->bSophisticatedComputed[level] && (!full || ml->bShapeComputed[level])) return 0;
  const int32_t n = ml->pNClass[level];
  if (n > 0 && input == nullptr) {
    TOUCH_LOG(3, "%s: invalid input matrix", "kora_mlev_remap_sophisticated");
    return -2;
  }
  // Completing a level: its counts, volumes and peaks are this frame's
  // already, only the shapes are summed.
  const bool completing = full && ml->bSophisticatedComputed[level];
  ml->bSophisticatedComputed[level] = 1;
  ml->bShapeComputed[level] = full ? 1 : 0;
  if (n == 0) return 0;

  const int32_t W = ml->W, H = ml->H;
  int64_t* acc = ml->pAcc;
  // Counts, volumes and peaks alone need only their own accumulators.
  for (int32_t c = 0; c < n; ++c) {
    int64_t* a = acc + ACC_COUNT * c;
    if (full) {
      std::memset(a, 0, sizeof(int64_t) * ACC_N);
      a[ACC_MINX] = a[ACC_MINY] = 255;
      a[ACC_MAXX] = a[ACC_MAXY] = 0;
    } else {
      a[ACC_M00] = 0;
    }
    a[ACC_N] = 0;
    a[ACC_PEAKV] = -32767;
    a[ACC_PEAKX] = a[ACC_PEAKY] = -1;
  }
  const mlev_run_t* runs = ml->pRuns + static_cast<size_t>(level) * static_cast<size_t>(ml->runCap);
  const int32_t nRuns = level < ml->L && level < MLEV_MAX_LEVELS ? ml->nRuns[level] : 0;
  // Every run lies in one class, whose label it carries (kora_mlev_remap
  // keeps it with the samples'). The runs come in raster order, so
  // a class's sums come out as sample by sample (integer sums, the same in
  // any order), and a run's first greatest sample takes the class's peak
  // only by standing above it, as one sample after the other would.
  if (!completing && input == ml->runImage) {
    // The image the runs were labelled on: their sums and peaks are known.
    const size_t first = static_cast<size_t>(level) * static_cast<size_t>(ml->runCap);
    const int64_t* runSum = ml->pRunSum + first;
    const int32_t* runTop = ml->pRunTop + first;
    const uint8_t* runTopX = ml->pRunTopX + first;
    for (int32_t r = 0; r < nRuns; ++r) {
      const int32_t y = runs[r].y, x0 = runs[r].x0;
      const int32_t lbl = runs[r].cls;
      if (lbl < 1 || lbl > n) continue;
      int64_t* ac = acc + ACC_COUNT * (lbl - 1);
      ac[ACC_M00] += runSum[r];
      if (ac[ACC_N] == 0) {
        ac[ACC_PEAKX] = x0;
        ac[ACC_PEAKY] = y;
      }
      ac[ACC_N] += runs[r].x1 - x0 + 1;
      if (runTop[r] > ac[ACC_PEAKV]) {
        ac[ACC_PEAKV] = runTop[r];
        ac[ACC_PEAKX] = runTopX[r];
        ac[ACC_PEAKY] = y;
      }
    }
  } else if (!completing) {
    for (int32_t r = 0; r < nRuns; ++r) {
      const int32_t y = runs[r].y, x0 = runs[r].x0, x1 = runs[r].x1;
      const int32_t* v = input + y * W;
      const int32_t lbl = runs[r].cls;
      if (lbl < 1 || lbl > n) continue;
      int32_t top = v[x0], at = x0;
      int64_t w0 = 0;
      for (int32_t x = x0; x <= x1; ++x) {
        w0 += v[x] >> 4;
        if (v[x] > top) {
          top = v[x];
          at = x;
        }
      }
      int64_t* ac = acc + ACC_COUNT * (lbl - 1);
      ac[ACC_M00] += w0;
      if (ac[ACC_N] == 0) {
        ac[ACC_PEAKX] = x0;
        ac[ACC_PEAKY] = y;
      }
      ac[ACC_N] += x1 - x0 + 1;
      if (top > ac[ACC_PEAKV]) {
        ac[ACC_PEAKV] = top;
        ac[ACC_PEAKX] = at;
        ac[ACC_PEAKY] = y;
      }
    }
  }
  if (full) {
    // On the labelled image a run's first and second x-moments are the
    // differences of the row's running moments at its ends.
    const int64_t* momX = nullptr;
    const int64_t* momXX = nullptr;
    if (input == ml->runImage && level < ml->L && build_moments(ml)) {
      momX = ml->pMomX;
      momXX = ml->pMomXX;
    }
    const int64_t* runSum =
        momX != nullptr ? ml->pRunSum + static_cast<size_t>(level) * static_cast<size_t>(ml->runCap) : nullptr;
    const bool centreTest = level == ml->maxVal_8_lev;
    for (int32_t r = 0; r < nRuns; ++r) {
      const int32_t y = runs[r].y, x0 = runs[r].x0, x1 = runs[r].x1;
      const int32_t lbl = runs[r].cls;
      if (lbl < 1 || lbl > n) continue;
      int64_t w0 = 0, w1 = 0, w2 = 0;
      if (momX != nullptr) {
        const size_t at = static_cast<size_t>(y) * static_cast<size_t>(W + 1);
        w0 = runSum[r];
        w1 = momX[at + x1 + 1] - momX[at + x0];
        w2 = momXX[at + x1 + 1] - momXX[at + x0];
      } else {
        const int32_t* v = input + y * W;
        for (int32_t x = x0; x <= x1; ++x) {
          const int64_t w = v[x] >> 4;
          const int64_t wx = w * (x + 1);
          w0 += w;
          w1 += wx;
          w2 += wx * (x + 1);
        }
      }
      const int64_t len = x1 - x0 + 1, y1 = y + 1;
      int64_t* ac = acc + ACC_COUNT * (lbl - 1);
      ac[ACC_M01] += w1;
      ac[ACC_M10] += w0 * y1;
      ac[ACC_M02] += w2;
      ac[ACC_M20] += w0 * y1 * y1;
      ac[ACC_M11] += w1 * y1;
      // The sample sums place the centre test, made at the 8-connected level
      // only; (x0 + x1) * len is even and not negative.
      if (centreTest) {
        ac[ACC_SX] += static_cast<int64_t>(static_cast<uint64_t>(x0 + x1) * static_cast<uint64_t>(len) >> 1);
        ac[ACC_SY] += y * len;
      }
      ac[ACC_MINX] = std::min<int64_t>(ac[ACC_MINX], x0);
      ac[ACC_MAXX] = std::max<int64_t>(ac[ACC_MAXX], x1);
      ac[ACC_MINY] = std::min<int64_t>(ac[ACC_MINY], y);
      ac[ACC_MAXY] = y;  // the runs come in raster order
    }
  }
  for (int32_t c = 0; c < n && completing; ++c) ml->center_below[kora_mlev_idx(ml, level, c)] = 0;
  for (int32_t c = 0; c < n && !completing; ++c) {
    const int32_t i = kora_mlev_idx(ml, level, c);
    const int64_t* a = acc + ACC_COUNT * c;
    ml->classNSamples[i] = static_cast<int32_t>(a[ACC_N]);
    ml->peakVals[i] = static_cast<int32_t>(a[ACC_PEAKV]);
    ml->peakX[i] = static_cast<int32_t>(a[ACC_PEAKX]);
    ml->peakY[i] = static_cast<int32_t>(a[ACC_PEAKY]);
    ml->center_below[i] = 0;
    ml->mm2Area[i] = ml->classNSamples[i];
    ml->M_00[i] = sat32(a[ACC_M00]);
    ml->area[i] = ml->M_00[i] >> 4;
  }
  if (!full) return 0;
  const int32_t m = ml->maxVal_8_lev;
  const size_t nl = static_cast<size_t>(ml->nLevs);
  const uint8_t* const labels = ml->ppucMap[0] + level;
  // The 8-neighbours in raster order, as steps in the samples and in the labels.
  static constexpr int8_t kDx[8] = {-1, 0, 1, -1, 1, -1, 0, 1};
  static constexpr int8_t kDy[8] = {-1, -1, -1, 0, 0, 1, 1, 1};
  int32_t sampleStep[8];
  ptrdiff_t labelStep[8];
  for (int32_t k = 0; k < 8; ++k) {
    sampleStep[k] = kDx[k] + kDy[k] * W;
    labelStep[k] = static_cast<ptrdiff_t>(sampleStep[k]) * static_cast<ptrdiff_t>(nl);
  }
  for (int32_t c = 0; c < n; ++c) {
    const int32_t i = kora_mlev_idx(ml, level, c);
    const int64_t* a = acc + ACC_COUNT * c;
    const int32_t count = ml->classNSamples[i];
    ml->minX[i] = static_cast<uint8_t>(a[ACC_MINX]);
    ml->maxX[i] = static_cast<uint8_t>(a[ACC_MAXX]);
    ml->minY[i] = static_cast<uint8_t>(a[ACC_MINY]);
    ml->maxY[i] = static_cast<uint8_t>(a[ACC_MAXY]);
    ml->M_01[i] = sat32(a[ACC_M01]);
    ml->M_10[i] = sat32(a[ACC_M10]);
    ml->M_02[i] = sat32(a[ACC_M02]);
    ml->M_20[i] = sat32(a[ACC_M20]);
    ml->M_11[i] = sat32(a[ACC_M11]);
    if (count == 0) {
      ml->classWidth[i] = ml->classHeight[i] = 0;
      ml->z_feature[i] = 0;
      continue;
    }
    ml->classWidth[i] = ml->maxX[i] - ml->minX[i] + 1;
    ml->classHeight[i] = ml->maxY[i] - ml->minY[i] + 1;

    if (level == m) {
      const int32_t cx = static_cast<int32_t>(a[ACC_SX] / count);
      const int32_t cy = static_cast<int32_t>(a[ACC_SY] / count);
      int32_t below = 0;
      for (int32_t yy = cy - 1; yy <= cy + 1; ++yy) {
        for (int32_t xx = cx - 1; xx <= cx + 1; ++xx) {
          if (xx < 0 || yy < 0 || xx >= W || yy >= H) continue;
          const int32_t q = xx + yy * W;
          const int32_t lq = labels[static_cast<size_t>(q) * nl];
          if (input[q] <= MLEV_CENTER_BELOW_Q && (lq == 0 || lq == c + 1)) ++below;
        }
      }
      ml->center_below[i] = below;
    }

    // The two strongest pixels of the class next to the peak (8-neighbourhood).
    // The neighbours in raster order; a peak away from the border needs no
    // bounds test.
    const int32_t px = ml->peakX[i], py = ml->peakY[i];
    const bool inside = px >= 1 && py >= 1 && px + 1 < W && py + 1 < H;
    int64_t best[2] = {0, 0};
    int32_t found = 0;
    const auto consider = [&best, &found](int64_t val) {
      if (found == 0 || val > best[0]) {
        if (found > 0) best[1] = best[0];
        best[0] = val;
      } else if (found == 1 || val > best[1]) {
        best[1] = val;
      }
      ++found;
    };
    if (inside) {
      const int32_t p = px + py * W;
      const uint8_t* const centre = labels + static_cast<size_t>(p) * nl;
#pragma GCC unroll 8
      for (int32_t k = 0; k < 8; ++k)
        if (centre[labelStep[k]] == c + 1) consider(input[p + sampleStep[k]]);
    } else {
      for (int32_t k = 0; k < 8; ++k) {
        const int32_t xx = px + kDx[k], yy = py + kDy[k];
        if (xx < 0 || yy < 0 || xx >= W || yy >= H) continue;
        const int32_t q = xx + yy * W;
        if (labels[static_cast<size_t>(q) * nl] == c + 1) consider(input[q]);
      }
    }
    ml->z_feature[i] = sat32((static_cast<int64_t>(ml->peakVals[i]) + best[0] + best[1]) >> 4);
  }
  return 0;
}

int32_t kora_mlev_complete_features(int32_t level, const int32_t* input, mlev_t* ml) {
  if (!initialised(ml) || level < 0 || level >= ml->L + MLEV_SPARE_LEVELS || level >= ml->nLevs) return -1;
  write_labels(ml, level);
  if (!ml->bSophisticatedComputed[level]) return 0;
  return kora_mlev_remap_sophisticated(level, input, 1, ml);
}

int32_t kora_mlev_build_linkage(mlev_t* ml) {
  if (!initialised(ml)) {
    TOUCH_LOG(3, "%s: uninitialized", "kora_mlev_build_linkage");
    return -1;
  }
  const int32_t L = ml->L;
  // Only the 8-connected level's links are read (the counts at that level and
  // the debounce's), so only its row and column of records are built: record
  // (a, b) of a > b holds, per class of a, the classes of b under its peak,
  // (b, a) the other way; every record is written while its upper level is
  // walked, in the same order as a build of all of them.
  const int32_t m = ml->maxVal_8_lev;
  if (m >= L) return 0;
  // The peaks above m are looked up in m's labels, those of m in the runs of
  // the levels below.
  write_labels(ml, m);
  const uint8_t* const labelsAtM = ml->ppucMap[0] + m;
  const size_t nl = static_cast<size_t>(ml->nLevs);
  for (int32_t b = 0; b < L; ++b) {
    std::memset(ml->pLinkage[m * L + b].nLinkages, 0, sizeof(ml->pLinkage[0].nLinkages));
    std::memset(ml->pLinkage[b * L + m].nLinkages, 0, sizeof(ml->pLinkage[0].nLinkages));
  }
  auto append = [](mlev_linkage_type* rec, int32_t cls, int32_t value) {
    if (rec->nLinkages[cls] < MLEV_LINK_TARGETS) {
      rec->targBlodID[cls][rec->nLinkages[cls]] = static_cast<uint8_t>(value);
      rec->nLinkages[cls] += 1;
    }
  };
  for (int32_t l = L - 1; l >= m; --l) {
    // Peaks of a level are known only once its features are computed.
    if (ml->pNClass[l] <= 0 || !ml->bSophisticatedComputed[l]) continue;
    const int32_t nc = std::min(ml->pNClass[l], MLEV_LINK_CLASSES);
    // Above m the one lower level of interest is m; at m, every lower level.
    const int32_t lowest = l == m ? 0 : m, highest = l == m ? m - 1 : m;
    for (int32_t c = 0; c < nc; ++c) {
      if (l == m) {
        mlev_linkage_type* self = &ml->pLinkage[m * L + m];
        self->nLinkages[c] = 1;
        self->targBlodID[c][0] = static_cast<uint8_t>(c);
      }
      const int32_t i = kora_mlev_idx(ml, l, c);
      const int32_t px = ml->peakX[i], py = ml->peakY[i];
      if (px < 0 || py < 0) continue;
      for (int32_t b = highest; b >= lowest; --b) {
        const int32_t t = (b == m ? labelsAtM[static_cast<size_t>(px + py * ml->W) * nl] : label_at(ml, b, px, py)) - 1;
        if (t < 0) continue;
        append(&ml->pLinkage[l * L + b], c, t);
        if (t < MLEV_LINK_CLASSES) append(&ml->pLinkage[b * L + l], t, c);
      }
    }
  }
  return 0;
}

namespace {

// The class (index) of level b that holds the peak of class c of level a, -1
// when none does.
int32_t parent_at(const mlev_t* ml, int32_t a, int32_t c, int32_t b) {
  const int32_t i = kora_mlev_idx(ml, a, c);
  if (ml->peakX[i] < 0 || ml->peakY[i] < 0 || ml->peakX[i] >= ml->W || ml->peakY[i] >= ml->H) return -1;
  return label_at(ml, b, ml->peakX[i], ml->peakY[i]) - 1;
}

}  // namespace

int32_t kora_mlev_calculate_mm2Area_on_max8_lev(mlev_t* ml, int32_t currentLevel) {
  if (!initialised(ml)) {
    TOUCH_LOG(3, "%s: uninitialized", "kora_mlev_calculate_mm2Area_on_max8_lev");
    return -1;
  }
  const int32_t L = ml->L, l = currentLevel, m = ml->maxVal_8_lev;
  if (l < 0 || l >= L || m >= L) {
    TOUCH_LOG(3, "%s: l=%d but L=%d", "kora_mlev_calculate_mm2Area_on_max8_lev", l, L);
    return -2;
  }
  if (!ml->bSophisticatedComputed[l] || !ml->bSophisticatedComputed[m]) {
    TOUCH_LOG(3, "cannot calculate mm2Area because sophisticated parameters not initialized");
    return -1;
  }
  int32_t* P = ml->mm2area_at_maxVal_8_lev;
  int32_t* V = ml->area_at_maxVal_8_lev;
  // The pass start leaves a level not yet written here at zero.
  if (ml->max8AreaWritten[l]) {
    for (int32_t c = 0; c < ml->halfsize; ++c) {
      P[kora_mlev_idx(ml, l, c)] = 0;
      V[kora_mlev_idx(ml, l, c)] = 0;
    }
  }
  ml->max8AreaWritten[l] = 1;
  const int32_t nl = ml->pNClass[l];
  const int32_t nm = std::min(ml->pNClass[m], MLEV_LINK_CLASSES);
  if (l == m) {
    for (int32_t c = 0; c < nl; ++c) {
      const int32_t i = kora_mlev_idx(ml, l, c);
      P[i] = ml->mm2Area[i];
      V[i] = ml->M_00[i];
    }
    return 0;
  }
  const mlev_linkage_type* rec = &ml->pLinkage[m * L + l];
  if (l < m) {
    for (int32_t k = 0; k < nm; ++k) {
      if (rec->nLinkages[k] == 0) continue;
      const int32_t p = rec->targBlodID[k][0];
      if (p < nl) P[kora_mlev_idx(ml, l, p)] = ml->mm2Area[kora_mlev_idx(ml, m, k)];
    }
    // The linkage holds the first classes of m only; a class of l above a
    // later one takes its area from the class of m at its own peak.
    for (int32_t k = nm; k < ml->pNClass[m]; ++k) {
      const int32_t p = parent_at(ml, m, k, l);
      if (p >= 0 && p < nl && P[kora_mlev_idx(ml, l, p)] == 0)
        P[kora_mlev_idx(ml, l, p)] = ml->mm2Area[kora_mlev_idx(ml, m, k)];
    }
    for (int32_t c = 0; c < nl; ++c) V[kora_mlev_idx(ml, l, c)] = ml->M_00[kora_mlev_idx(ml, l, c)];
    return 0;
  }
  // The linkage holds the first classes of each level and the first children
  // of each class; a noisy frame's many small blobs come first in raster
  // order. Any class of l it leaves out finds its class of m at its own peak
  // and shares that class's area with the classes of l that lie in it.
  bool linked[MLEV_MAX_HALFSIZE] = {};
  int32_t nLinked = 0;
  const auto share = [&](int32_t i, int32_t k, int64_t sumP, int64_t sumV, int32_t valid) {
    const int32_t parentP = ml->mm2Area[kora_mlev_idx(ml, m, k)];
    const int32_t parentV = ml->M_00[kora_mlev_idx(ml, m, k)];
    if (valid == 1) {
      P[i] = parentP;
      V[i] = parentV;
      return;
    }
    // Shares in proportion to the children; equal shares when they sum to nothing.
    P[i] = sumP > 0 ? sat_trunc(static_cast<double>(parentP) / static_cast<double>(sumP) * ml->mm2Area[i] + 0.5)
                    : sat_trunc(static_cast<double>(parentP) / valid + 0.5);
    V[i] = sumV > 0 ? sat_trunc(static_cast<double>(parentV) / static_cast<double>(sumV) * ml->M_00[i] + 0.5)
                    : sat_trunc(static_cast<double>(parentV) / valid + 0.5);
  };
  for (int32_t k = 0; k < nm; ++k) {
    const int32_t nch = rec->nLinkages[k];
    if (nch == 0) continue;
    int64_t sumP = 0, sumV = 0;
    int32_t valid = 0;
    for (int32_t j = 0; j < nch; ++j) {
      const int32_t cj = rec->targBlodID[k][j];
      if (cj >= nl) continue;
      sumP += ml->mm2Area[kora_mlev_idx(ml, l, cj)];
      sumV += ml->M_00[kora_mlev_idx(ml, l, cj)];
      ++valid;
    }
    for (int32_t j = 0; j < nch; ++j) {
      const int32_t ci = rec->targBlodID[k][j];
      if (ci >= nl) continue;
      nLinked += linked[ci] ? 0 : 1;
      linked[ci] = true;
      share(kora_mlev_idx(ml, l, ci), k, sumP, sumV, valid);
    }
  }
  for (int32_t c = 0; nLinked < nl && c < nl && c < MLEV_MAX_HALFSIZE; ++c) {
    if (linked[c]) continue;
    const int32_t k = parent_at(ml, l, c, m);
    if (k < 0 || k >= ml->pNClass[m]) continue;
    int64_t sumP = 0, sumV = 0;
    int32_t valid = 0;
    for (int32_t j = 0; j < nl; ++j) {
      if (parent_at(ml, l, j, m) != k) continue;
      sumP += ml->mm2Area[kora_mlev_idx(ml, l, j)];
      sumV += ml->M_00[kora_mlev_idx(ml, l, j)];
      ++valid;
    }
    share(kora_mlev_idx(ml, l, c), k, sumP, sumV, valid);
  }
  return 0;
}

int32_t kora_mlev_resetStatus(mlev_t* ml) {
  if (!initialised(ml)) {
    TOUCH_LOG(3, "%s: uninitialized", "kora_mlev_resetStatus");
    return -1;
  }
  // Status bits are set only through kora_mlev_mark_status, which records
  // how far each level was written.
  for (int32_t l = 0; l < ml->L && l < MLEV_MAX_LEVELS; ++l) {
    const int32_t used = std::min(ml->statusUsed[l], ml->halfsize);
    if (used > 0) std::memset(ml->status + kora_mlev_idx(ml, l, 0), 0, sizeof(int32_t) * static_cast<size_t>(used));
    ml->statusUsed[l] = 0;
  }
  return 0;
}

int32_t kora_mlev_copy(mlev_t* target, const mlev_t* source) {
  if (!initialised(target) || !initialised(source)) {
    TOUCH_LOG(3, "%s: not initialized", "kora_mlev_copy");
    return -1;
  }
  if (target->W != source->W || target->H != source->H || target->L != source->L || target->nLevs != source->nLevs) {
    TOUCH_LOG(3, "%s: copying 2 different sizes", "kora_mlev_copy");
    return -1;
  }
  if (target == source) return 0;
  const size_t WH = static_cast<size_t>(source->W) * source->H;
  const size_t nl = static_cast<size_t>(source->nLevs), hs = static_cast<size_t>(source->halfsize);
  std::memcpy(target->ppucMap[0], source->ppucMap[0], WH * nl);
  target->labelsCopied = 1;
  std::memcpy(target->pucReclass, source->pucReclass, hs * 4);
  std::memcpy(target->pNClass, source->pNClass, sizeof(int32_t) * nl);
  std::memcpy(target->ppucClassMaps[0], source->ppucClassMaps[0], hs * nl);
  std::memcpy(target->maxX, source->maxX, 4 * nl * hs);
  std::memcpy(target->peakX, source->peakX, sizeof(int32_t) * 24 * nl * hs);
  std::memcpy(target->peakVals, source->peakVals, sizeof(int32_t) * nl * hs);
  const size_t runs = static_cast<size_t>(source->runCap) * static_cast<size_t>(source->L);
  std::memcpy(target->pRuns, source->pRuns, sizeof(mlev_run_t) * runs);
  std::memcpy(target->pRunSum, source->pRunSum, sizeof(int64_t) * runs);
  std::memcpy(target->pRunTop, source->pRunTop, sizeof(int32_t) * runs);
  std::memcpy(target->pRunTopX, source->pRunTopX, runs);
  target->runImage = source->runImage;
  target->momentsBuilt = 0;
  std::memcpy(target->nRuns, source->nRuns, sizeof(target->nRuns));
  std::memcpy(target->labelsPending, source->labelsPending, sizeof(target->labelsPending));
  // The copy's element lists come from its runs when asked for.
  for (int32_t k = 0; k < target->L && k < MLEV_MAX_LEVELS; ++k) {
    target->piNElems[k] = 0;
    target->elemsPending[k] = 1;
  }
  return 0;
}

int32_t kora_mlev_remap(int32_t level, mlev_t* ml) {
  if (!initialised(ml)) {
    TOUCH_LOG(3, "%s: uninitialized", "kora_mlev_remap");
    return -1;
  }
  if (level < 0 || level >= ml->L) {
    TOUCH_LOG(3, "%s: invalid level (%d).  FYI L=%d", "kora_mlev_remap", level, ml->L);
    return -2;
  }
  // Labels from before a manual renumbering may exceed the new class count:
  // every entry of the map is applied, then the whole map becomes the identity.
  write_labels(ml, level);
  uint8_t* map = ml->ppucClassMaps[level];
  const int32_t hs = ml->halfsize;
  mlev_run_t* runs = ml->pRuns != nullptr ? ml->pRuns + static_cast<size_t>(level) * ml->runCap : nullptr;
  const int32_t nRuns = runs != nullptr && level < MLEV_MAX_LEVELS ? ml->nRuns[level] : 0;
  // The runs keep their labels with the map's.
  for (int32_t r = 0; r < nRuns; ++r)
    if (runs[r].cls < hs) runs[r].cls = map[runs[r].cls];
  if (map[0] == 0 && runs != nullptr) {
    // Only the samples on the level's runs hold labels, one per run.
    const size_t nl = static_cast<size_t>(ml->nLevs);
    uint8_t* const labels = ml->ppucMap[0] + level;
    for (int32_t r = 0; r < nRuns; ++r) {
      const int32_t x0 = runs[r].x0, x1 = runs[r].x1;
      const uint8_t lab = runs[r].cls;
      uint8_t* q = labels + static_cast<size_t>(x0 + runs[r].y * ml->W) * nl;
      for (int32_t x = x0; x <= x1; ++x, q += nl) *q = lab;
    }
  } else {
    const int32_t WH = ml->W * ml->H;
    for (int32_t p = 0; p < WH; ++p) {
      uint8_t* lab = &ml->ppucMap[p][level];
      if (*lab < hs) *lab = map[*lab];
    }
    // Samples off the runs may hold labels now: the next pass clears them all.
    ml->labelsCopied = 1;
  }
  kora_mlev_identity_class_map(level, ml);
  return 0;
}

void kora_mlev_identity_class_map(int32_t level, mlev_t* ml) {
  std::memcpy(ml->ppucClassMaps[level], kIdentityMap.data(), static_cast<size_t>(ml->halfsize));
}

int32_t kora_mlev_mergeClass_manual_step1(int32_t level, int32_t class1, int32_t class2, mlev_t* ml) {
  if (const int32_t r = check_level(ml, level, "kora_mlev_mergeClass_manual_step1"); r != 0) return r;
  const int32_t n = ml->pNClass[level];
  if (!valid_label(ml, level, class1)) {
    TOUCH_LOG(3, "%s: invalid class: %d (nclass=%d)", "kora_mlev_mergeClass_manual_step1", class1, n);
    return -3;
  }
  if (!valid_label(ml, level, class2)) {
    TOUCH_LOG(3, "%s: invalid class: %d (nclass=%d)", "kora_mlev_mergeClass_manual_step1", class2, n);
    return -3;
  }
  uint8_t* map = ml->ppucClassMaps[level];
  const int32_t lo = std::min(class1, class2), hi = std::max(class1, class2);
  map[hi] = static_cast<uint8_t>(lo);
  return 0;
}

int32_t mlev_removeClass_manual_step1(int32_t level, int32_t cls, mlev_t* ml) {
  if (const int32_t r = check_level(ml, level, "mlev_removeClass_manual_step1"); r != 0) return r;
  if (!valid_label(ml, level, cls)) {
    TOUCH_LOG(3, "%s: invalid class: %d (nclass=%d)", "mlev_removeClass_manual_step1", cls, ml->pNClass[level]);
    return -3;
  }
  ml->ppucClassMaps[level][cls] = 0;
  return 0;
}

int32_t kora_mlev_mergeClass_manual_step2(int32_t level, mlev_t* ml) {
  if (const int32_t r = check_level(ml, level, "kora_mlev_mergeClass_manual_step2"); r != 0) return r;
  uint8_t* map = ml->ppucClassMaps[level];
  uint8_t* num = ml->pucReclass;
  const int32_t n = std::min(ml->pNClass[level], ml->halfsize - 1);
  // Flatten: every class points at its root (or 0 when removed). Entries
  // always point at smaller labels, so n steps reach the end of any chain.
  for (int32_t i = 1; i <= n; ++i) {
    int32_t r = map[i];
    for (int32_t s = 0; s < n && r != 0 && map[r] != r; ++s) r = map[r];
    map[i] = static_cast<uint8_t>(r);
  }
  int32_t roots = 0;
  num[0] = 0;
  for (int32_t i = 1; i <= n; ++i) {
    if (map[i] == i) num[i] = static_cast<uint8_t>(++roots);
  }
  for (int32_t i = 1; i <= n; ++i) map[i] = map[i] == 0 ? 0 : num[map[i]];
  ml->pNClass[level] = roots;
  return 0;
}

int32_t kora_mlev_remap_shortestDistance(int32_t* result_distX, int32_t* result_distY, int32_t level, int32_t class1,
                                         int32_t class2, mlev_t* ml) {
  if (!initialised(ml) || level < 0 || level >= ml->L || !ml->bShapeComputed[level] ||
      !valid_label(ml, level, class1) || !valid_label(ml, level, class2)) {
    return -1;
  }
  const int32_t i1 = kora_mlev_idx(ml, level, class1 - 1);
  const int32_t i2 = kora_mlev_idx(ml, level, class2 - 1);
  if (ml->minX[i1] > ml->maxX[i1] || ml->minX[i2] > ml->maxX[i2]) return -1;
  const int32_t W = ml->W;
  int32_t best = INT32_MAX, bx = 0, by = 0;
  for (int32_t y1 = ml->minY[i1]; y1 <= ml->maxY[i1]; ++y1) {
    for (int32_t x1 = ml->minX[i1]; x1 <= ml->maxX[i1]; ++x1) {
      if (ml->ppucMap[x1 + y1 * W][level] != class1) continue;
      for (int32_t y2 = ml->minY[i2]; y2 <= ml->maxY[i2]; ++y2) {
        for (int32_t x2 = ml->minX[i2]; x2 <= ml->maxX[i2]; ++x2) {
          if (ml->ppucMap[x2 + y2 * W][level] != class2) continue;
          const int32_t dx = std::abs(x1 - x2), dy = std::abs(y1 - y2);
          if (dx + dy < best) {
            best = dx + dy;
            bx = dx;
            by = dy;
          }
        }
      }
    }
  }
  if (best == INT32_MAX) return -1;
  if (result_distX != nullptr) *result_distX = bx;
  if (result_distY != nullptr) *result_distY = by;
  return best;
}

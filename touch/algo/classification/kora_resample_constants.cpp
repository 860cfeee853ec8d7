// Compile-time generation of the resampling DFT tables.
#include "kora_resample_constants.h"

namespace {

struct ResampleTables {
  float cosArr[KORA_RESAMPLE_TABLE_ROWS][KORA_RESAMPLE_TABLE_COLS];
  float sinArr[KORA_RESAMPLE_TABLE_ROWS][KORA_RESAMPLE_TABLE_COLS];
};

constexpr long double kHalfPi = 1.57079632679489661923132169163975144L;

// Taylor series on [0, pi/2); 14 terms leave an error far below float precision.
constexpr long double taylorSin(long double x) {
  long double term = x;
  long double sum = x;
  for (int i = 1; i < 14; ++i) {
    // Each term comes from the previous one, so no large power or factorial is ever formed; i = 1
    // turns x into -x^3 / 6.
    term *= -x * x / static_cast<long double>((2 * i) * (2 * i + 1));
    sum += term;
  }
  return sum;
}

constexpr long double taylorCos(long double x) {
  long double term = 1.0L;
  long double sum = 1.0L;
  for (int i = 1; i < 14; ++i) {
    term *= -x * x / static_cast<long double>((2 * i - 1) * (2 * i));
    sum += term;
  }
  return sum;
}

// cos and sin of 2*pi*m/N with the quadrant taken exactly in integers, so that
// multiples of pi/2 give exact 0 and +-1.
constexpr void unitCircle(int m, int n, long double& c, long double& s) {
  // Reduces the angle to a quarter turn plus remainder. For m = 3, n = 8, q4 is 12, quadrant 1 and
  // rem 4, so a = pi/4 and the result is c = -sin(pi/4), s = cos(pi/4).
  const int q4 = 4 * (m % n);
  const int quadrant = q4 / n;
  const int rem = q4 % n;
  const long double a = kHalfPi * static_cast<long double>(rem) / static_cast<long double>(n);
  const long double ca = (rem == 0) ? 1.0L : taylorCos(a);
  const long double sa = (rem == 0) ? 0.0L : taylorSin(a);
  switch (quadrant) {
    case 0:
      c = ca;
      s = sa;
      break;
    case 1:
      c = -sa;
      s = ca;
      break;
    case 2:
      c = -ca;
      s = -sa;
      break;
    default:
      c = sa;
      s = -ca;
      break;
  }
}

constexpr ResampleTables buildTables() {
  // Value initialization supplies the zeros behind each n x n matrix; n = 2 fills 4 of the 576
  // columns, n = 24 fills them all.
  ResampleTables t{};
  for (int j = 0; j < KORA_RESAMPLE_TABLE_ROWS; ++j) {
    const int n = j + KORA_RESAMPLE_MIN_LEN;
    for (int k = 0; k < n; ++k) {
      for (int i = 0; i < n; ++i) {
        long double c = 0.0L;
        long double s = 0.0L;
        unitCircle(k * i, n, c, s);
        t.cosArr[j][k * n + i] = static_cast<float>(c);
        // Negating a zero sine would store -0.0f, so zero is written explicitly.
        t.sinArr[j][k * n + i] = (s == 0.0L) ? 0.0f : static_cast<float>(-s);
      }
    }
  }
  return t;
}

// constinit makes the build fail if the tables could not be computed at compile time, so no
// start-up code runs and other static initializers can already read them.
constinit const ResampleTables kTables = buildTables();

}  // namespace

// These references give other files access to the arrays inside kTables, which itself has internal
// linkage.
const float (&resample_cosArray)[KORA_RESAMPLE_TABLE_ROWS][KORA_RESAMPLE_TABLE_COLS] = kTables.cosArr;
const float (&resample_sinArray)[KORA_RESAMPLE_TABLE_ROWS][KORA_RESAMPLE_TABLE_COLS] = kTables.sinArr;

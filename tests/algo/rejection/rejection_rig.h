// Shared set-up of the rejection tests: the legacy runtime geometry, a heap
// configuration record and a reference connected-component labelling.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "kora_config.h"
#include "kora_legacy.h"

// Clears the legacy records and sets a rows x cols panel.
inline void rig_set_panel(uint16_t rows, uint16_t cols, uint16_t background = 0) {
  kora_legacy_clear();
  tr.Row = rows;
  tr.Col = cols;
  tr.numBackgroundScanLine = background;
  tr.PixelNum = static_cast<uint16_t>(rows * cols);
}

// The configuration record is about half a megabyte: keep it off the stack.
inline std::unique_ptr<kora_config_type> rig_config(int32_t tx, int32_t rx) {
  auto cfg = std::make_unique<kora_config_type>();
  cfg->lcd.numTxLine = tx;
  cfg->lcd.numRxLine = rx;
  return cfg;
}

// Reference labelling by flood fill: components numbered in the order of
// their first pixel in row-major order; 8-connectivity when eight is set.
struct RefLabels {
  std::vector<int> label;  // 0 outside every component
  std::vector<int> size;   // size[k] = pixels of component k + 1
};

inline RefLabels rig_flood_fill(const std::vector<bool>& on, int rows, int cols, bool eight) {
  RefLabels out;
  out.label.assign(on.size(), 0);
  std::vector<int> stack;
  int next = 0;
  for (int start = 0; start < rows * cols; ++start) {
    if (!on[start] || out.label[start] != 0) continue;
    ++next;
    out.size.push_back(0);
    stack.push_back(start);
    out.label[start] = next;
    while (!stack.empty()) {
      const int i = stack.back();
      stack.pop_back();
      ++out.size.back();
      const int r = i / cols, c = i % cols;
      for (int dr = -1; dr <= 1; ++dr)
        for (int dc = -1; dc <= 1; ++dc) {
          if ((dr == 0 && dc == 0) || (!eight && dr != 0 && dc != 0)) continue;
          const int rr = r + dr, cc = c + dc;
          if (rr < 0 || cc < 0 || rr >= rows || cc >= cols) continue;
          const int j = rr * cols + cc;
          if (on[j] && out.label[j] == 0) {
            out.label[j] = next;
            stack.push_back(j);
          }
        }
    }
  }
  return out;
}

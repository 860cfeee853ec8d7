// The selection lists and the choice of a model by its product id.
#include "zor_models.h"

zor_chip* const supported_chips[ZOR_CHIP_MODELS] = {&zor400a, &zor400b, &zor401a};
zor_chip_timg* const supported_chips_timg[ZOR_CHIP_MODELS] = {&zor400a_timg, nullptr, nullptr};

int zor_chip_find(uint16_t product_id) {
  if (product_id == 0) return -1;  // 0 ends every id list
  for (size_t m = 0; m < ZOR_CHIP_MODELS; ++m) {
    for (uint16_t id : supported_chips[m]->chip_ids) {
      if (id == 0) break;
      if (id == product_id) return static_cast<int>(m);
    }
  }
  return -1;
}

bool zor_chip_select(uint16_t product_id) {
  const int m = zor_chip_find(product_id);
  if (m < 0) {
    zor_chip_release();
    return false;
  }
  chip = supported_chips[m];
  chip_timg = supported_chips_timg[m];
  return true;
}

// Island-image half of the touch-driver access: the device handle and the
// SPI operations, so the touch-to-wake path can transfer from the island.
#include "touch_platform_internal.h"

std::atomic<int> hTouchDriver{TOUCH_NDI_NOT_OPEN};

eTouchAfeErr touch_spi_open(TouchSpiCfg* cfg) { return touch_ndi_call(TOUCH_M_SPI_OPEN, cfg); }

eTouchAfeErr touch_spi_close(TouchSpiCfg* cfg) { return touch_ndi_call(TOUCH_M_SPI_CLOSE, cfg); }

eTouchAfeErr touch_spi_xfer(uint8_t* tx_buf, size_t tx_buf_len, uint8_t* rx_buf, size_t rx_buf_len) {
  return touch_ndi_call(TOUCH_M_SPI_XFER, tx_buf, tx_buf_len, rx_buf, rx_buf_len);
}

eTouchAfeErr touch_spi_suspend(void) { return touch_ndi_call(TOUCH_M_SPI_SUSPEND); }

eTouchAfeErr touch_platform_init_timg(void) { return RET_TS_PLATFORM_OK; }

eTouchAfeErr touch_timage_exit(void) { return RET_TS_PLATFORM_OK; }

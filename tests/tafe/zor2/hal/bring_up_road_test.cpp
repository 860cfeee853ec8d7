// From the platform sub-packet to the simulated controller: the wiring the
// host configures names the pins the chip layer drives, and the product id
// read over SPI selects the model, also when the controller is slow to come
// up or answers with an id no model has.
#include <gtest/gtest.h>

#include <vector>

#include "afe_config_tables.h"
#include "afe_hal.h"
#include "chip_rig.h"
#include "packet_builder.h"

namespace {

class BringUpRoad : public ChipRig {
 protected:
  // The wiring as the host sends it: interrupt on GPIO 21, reset on 22.
  void configure_platform() override {
    std::vector<uint8_t> p = EntryList()
                                 .u32(0x0, 2)
                                 .u32(0x1, 4)
                                 .map(0xA0000, EntryList().u32(0x10000, 21))
                                 .map(0xA0001, EntryList().u32(0x10001, 22))
                                 .u32(0x40000, 2)
                                 .data();
    ASSERT_EQ(afe_hal_set_config(AFE_CFG_ID_PLATFORM, p.data(), p.size()), AFE_HAL_OK);
  }

  static constexpr SimPins kPins{.irq_gpio = 21, .reset_gpio = 22};

  // Pin reset, the wait, the reset bit cleared, then up to 20 product id
  // reads until one selects a model; the number of reads, or 0.
  static int detect() {
    if (chip_reset_pin(false) != 0) return 0;
    chip_delay(20);
    if (chip_reset_pin(true) != 0) return 0;
    chip_delay(20000);
    uint16_t clear = 0x8000;
    chip_write(0x6001, &clear, 1);  // plain frame: ignored by a CRC model, which keeps the bit
    for (int attempt = 1; attempt <= 20; ++attempt) {
      uint16_t id = 0;
      if (chip_read(0x6000, &id, 1) == 0 && zor_chip_select(id)) return attempt;
    }
    return 0;
  }
};

TEST_F(BringUpRoad, TheConfiguredPinsResetTheControllerAndItsIdSelectsTheModel) {
  SimVirtualClock clock;
  SimController& sim = plug_sim(SimModel::ZOR400A, kPins);
  ASSERT_EQ(detect(), 1);
  EXPECT_STREQ(chip->hal_info.product_name, "ZOR400A");
  EXPECT_EQ(sim.boots(), 2u) << "the pin reset rebooted it";
  uint8_t level = 0;
  ASSERT_EQ(chip->access.chip.irq_state(&level), 0);
  EXPECT_EQ(level, 1) << "the reset bit was cleared";
  sim.raise_status(sim_reg::kStatusReadyA);
  ASSERT_EQ(chip->access.chip.irq_state(&level), 0);
  EXPECT_EQ(level, 0);
}

TEST_F(BringUpRoad, AControllerSlowToComeUpIsFoundOnALaterRead) {
  SimVirtualClock clock;
  SimController& sim = plug_sim(SimModel::ZOR401A, kPins);
  sim.identity_not_ready(3);
  // The id is read with the plain frame before the model is known; a CRC
  // model answers it without its CRC word.
  EXPECT_EQ(detect(), 4);
  EXPECT_EQ(sim.frame_errors(), 1u) << "only the plain status write, which a CRC model drops";
  EXPECT_STREQ(chip->hal_info.product_name, "ZOR401A");
  uint16_t id = 0;
  EXPECT_EQ(chip->access.chip.read(0x6000, &id, 1), 0);
  EXPECT_EQ(id, 0xB3);
}

TEST_F(BringUpRoad, AnIdNoModelHasSelectsNothing) {
  SimVirtualClock clock;
  SimController& sim = plug_sim(SimModel::ZOR400B, kPins);
  sim.wrong_identity(0x00B7);
  EXPECT_EQ(detect(), 0);
  EXPECT_EQ(chip, nullptr);
}

}  // namespace

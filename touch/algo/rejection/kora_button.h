// Capacitive keys: up to 4 keys outside the touch area, read from the key
// region of the raw frame, turned into debounced pressed/released states with
// noise-dependent thresholds, an adapting key baseline and suppression of
// presses that begin while the touch area is in use.
//
// Per frame: kora_process_frame extracts the raw values, signal conditioning
// computes the key signals at its end, and kora_process_frame runs the state
// machine after the pipeline has filled the touch output.
#pragma once

#include <cstdint>

#include "kora_config.h"
#include "kora_types.h"

inline constexpr int KORA_MAX_BUTTONS = 4;
// A key signal without a value yet.
inline constexpr int16_t KORA_BUTTON_NO_VALUE = 0x4FFF;

struct kora_button_detect_type {
  int16_t pButton[KORA_MAX_BUTTONS];          // conditioned key signal
  int16_t pButton_raw[KORA_MAX_BUTTONS];      // raw key value of the frame
  int16_t pButton_history[KORA_MAX_BUTTONS];  // signal of the previous processed frame
  int16_t pButton_baseline[KORA_MAX_BUTTONS];
  uint16_t pButton_detect_debounce[KORA_MAX_BUTTONS];   // frames above press while released
  uint16_t pButton_release_debounce[KORA_MAX_BUTTONS];  // frames below lift while pressed
  uint16_t pButton_debounce_thd;                        // debounce time in ms in force (0 until the first press)
  uint8_t buttonStatus_history;                         // bit k: key k pressed
  uint8_t buttonReport_mask;                            // bit k: a press of key k is not reported
  uint16_t n2D_region_lift_count;                       // frames since the touch area last had a touch
};

// The algorithm's key record.
extern kora_button_detect_type button_input;

// Starts ButtonNum keys released with no value. 0, or 1 for a null record or
// more than 4 keys.
int kora_button_init(kora_button_detect_type* keys, uint8_t ButtonNum);

// Raw key values from the frame's key region (Buttons.PrimaryCap): key k is
// the mean of PixelNumPerButton samples from sample offset / 2 + k x
// PixelNumPerButton. Only keys whose samples lie inside the region are read;
// the others keep their last raw values (logged). An absent region logs
// "Button data not found" when keys are configured.
void button_input_extraction(const kora_input_type* input, kora_button_detect_type* keys,
                             const kora_config_button_type* cfg, uint8_t PixelNumPerButton);

// Key signals (raw - baseline, times buttonGain in Q4) and baseline
// adaptation while every key is quiet. A gain of 0 freezes the baseline.
void button_signal_conditioning(kora_button_detect_type* keys, const kora_config_button_type* cfg);

// The state machine. Writes the reported key bits to *pbuttonStatus and
// returns the number of keys above the press threshold this frame; when it
// is above 0 pTouchOutput->frame[0].hasTouch = 1.
uint8_t kora_button_process(kora_button_detect_type* keys, uint8_t Noise_Level, const kora_config_button_type* cfg,
                            uint8_t* pbuttonStatus, uint16_t reportRate, kora_touch_output_type* pTouchOutput);

// Sets cfg->buttonRecoveryThreshold to 300 and pulls every key baseline that
// exceeds its raw value by more than that down to the raw value.
void button_baseline_recovery(kora_button_detect_type* keys, kora_config_button_type* cfg);

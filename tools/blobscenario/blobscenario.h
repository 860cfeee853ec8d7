// Built-in blob scenarios: a finger-like contact pressed, held or swiped on
// the blob use case's 30 Tx x 20 Rx frame, run through the blob controller
// on a virtual clock (one frame every 16 ms). Every event the controller
// hands out is kept.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace blobscenario {

struct Event {
  std::string scenario;
  int frame;             // from 0
  uint32_t tMs;          // clock at the frame
  uint32_t eventTimeMs;  // time of the contact's latest down, move or up
  int eventType;         // bit 0 gesture, bit 1 motion
  int action;            // BlobAction
  int id;
  int historySize;
  float ul[2], ur[2], lr[2], ll[2];  // newest box, pixels
  float rotation;                    // newest box, degrees
  int gesture;                       // BlobGestureType
  int orientation;                   // BlobToolOrientation
  float distX, distY;
};

std::span<const std::string_view> scenarioNames();
// Runs one scenario ("press", "long-press", "swipe") into events; false and
// a message for an unknown name or a controller that cannot be created.
bool runScenario(std::string_view name, std::vector<Event>& events, std::string& error);

std::string formatText(const Event& e);
std::string formatJson(const Event& e);

}  // namespace blobscenario

// The console command "sensorTuning frequency mask [iteration]" on a rig's
// framework: its status, result and report (the reply up to its zero).
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "sim_rig.h"
#include "zeb.h"
#include "zeb_cmd.h"

struct Tuning {
  zebStatus status;
  int32_t result;
  std::string report;
};

inline Tuning sensor_tuning(SimRig& rig, const std::vector<int32_t>& args, int out_size = 256 * 1024) {
  std::vector<char> out(static_cast<size_t>(out_size), '\0');
  Tuning t{};
  uint32_t used = 0;
  const char name[] = "sensorTuning";
  t.status = Zeb_HandleCommand(rig.h, &t.result, name, sizeof name, args.data(), static_cast<int>(args.size()),
                               out.data(), out_size, &used, 0);
  t.report.assign(out.data(), strnlen(out.data(), used));
  return t;
}

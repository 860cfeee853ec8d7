// The simulated controller a run plugs in: named on the command line, or the
// model whose product id the configuration's sensor block names.
#include <toml++/toml.h>

#include "touchsim.h"

namespace touchsim {

namespace {

struct Known {
  const char* name;
  SimModel model;
};

constexpr Known kModels[] = {
    {"zor400a", SimModel::ZOR400A}, {"zor400b", SimModel::ZOR400B}, {"zor401a", SimModel::ZOR401A}};

}  // namespace

const char* modelNames() { return "zor400a, zor400b, zor401a"; }

bool modelByName(const std::string& name, SimModel& out, std::string& error) {
  for (const Known& k : kModels) {
    if (name == k.name) {
      out = k.model;
      return true;
    }
  }
  error = "unknown controller model '" + name + "' (known: " + modelNames() + ")";
  return false;
}

bool modelOfConfig(const std::string& toml, const std::string& name, SimModel& out, std::string& error) {
  toml::table root;
  try {
    root = toml::parse(toml, name);
  } catch (const toml::parse_error& e) {
    error = name + ": " + std::string(e.description());
    return false;
  }
  const std::optional<int64_t> id = root["afe"]["sensor"]["info"]["tsc_id"].value<int64_t>();
  if (!id) {
    out = SimModel::ZOR400A;
    return true;
  }
  for (const Known& k : kModels) {
    const uint16_t product = sim_model_info(k.model).product_id;
    // ZOR400A also answers to its second id.
    if (*id == product || (k.model == SimModel::ZOR400A && *id == 0xB2)) {
      out = k.model;
      return true;
    }
  }
  error = name + ": afe.sensor info.tsc_id " + std::to_string(*id) + " is no simulated controller (give --model)";
  return false;
}

}  // namespace touchsim

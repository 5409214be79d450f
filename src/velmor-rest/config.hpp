#pragma once
// The configuration map, loaded once at start-up from conf/ and read-only afterwards.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velmor-rest/json/describe.hpp"

namespace velmor_rest {

// One entry of the parameter file.
struct Param {
  std::string Key;
  std::string Value;
};
BOOST_DESCRIBE_STRUCT(Param, (), (Key, Value))

// The selection file: names the parameter file as ConfSelect + ConfPostFix.
struct ConfSelectRecord {
  std::string ConfSelect;
  std::string ConfPostFix;
};
BOOST_DESCRIBE_STRUCT(ConfSelectRecord, (), (ConfSelect, ConfPostFix))

using ConfigMap = std::map<std::string, std::string, std::less<>>;

// Written only by GetXConfig before any request thread exists.
extern ConfigMap XConfig;

// Loads prefix + "conf/config_select.json" and the parameter file it names into XConfig and
// prints the banner when due. Every failure ends the process with status 100.
void GetXConfig(const std::vector<std::string>& params = {});

// The value of key, or the empty text when it is missing.
const std::string& ConfigValue(std::string_view key);
// A switch is on only when its value is exactly "Yes".
bool ConfigFlag(std::string_view key);

}  // namespace velmor_rest

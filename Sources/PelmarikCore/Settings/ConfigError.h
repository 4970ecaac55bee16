#pragma once
// Why the settings file could not be read.

#include <string>

namespace pelmarik {

struct ConfigError {
  std::string path;
  std::string reason;

  // "cannot read settings at <path>: <reason>"
  std::string description() const { return "cannot read settings at " + path + ": " + reason; }

  bool operator==(const ConfigError&) const = default;
};

}  // namespace pelmarik

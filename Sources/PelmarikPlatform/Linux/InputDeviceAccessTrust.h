#pragma once
// Trust on Linux: the process may read an evdev node and write /dev/uinput, which
// the event tap needs. There is no request to show; a user gains it through the
// 'input' group or the packaged udev rule.

#include <string>
#include <utility>

#include "PelmarikCore/MouseEngine/AccessibilityTrust.h"

namespace pelmarik {

class InputDeviceAccessTrust final : public AccessibilityTrust {
 public:
  explicit InputDeviceAccessTrust(std::string inputDir = "/dev/input", std::string uinputPath = "/dev/uinput")
      : inputDir(std::move(inputDir)), uinputPath(std::move(uinputPath)) {}

  bool isTrusted(bool prompt) const override;

 private:
  const std::string inputDir;
  const std::string uinputPath;
};

}  // namespace pelmarik

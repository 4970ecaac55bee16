/*
 * Trust is decided only by whether the input directory and uinput path are accessible; prompt is
 * ignored.
 */
#include "PelmarikPlatform/Linux/InputDeviceAccessTrust.h"

#include "PelmarikPlatform/Linux/Input/EvdevEventTap.h"

namespace pelmarik {

bool InputDeviceAccessTrust::isTrusted(bool /*prompt*/) const {
  return EvdevEventTap::hasInputAccess(inputDir, uinputPath);
}

}  // namespace pelmarik

#pragma once
// Accessibility trust with a fixed answer, as a test sets it.

#include <atomic>

#include "PelmarikCore/MouseEngine/AccessibilityTrust.h"

namespace pelmarik::testing {

class FixedAccessibilityTrust final : public AccessibilityTrust {
 public:
  explicit FixedAccessibilityTrust(bool trusted) : trusted(trusted) {}
  bool isTrusted(bool /*prompt*/) const override { return trusted.load(); }
  void set(bool value) { trusted.store(value); }

 private:
  std::atomic<bool> trusted;
};

}  // namespace pelmarik::testing

#pragma once
// Whether this process may watch and post input events: the system's trust for
// accessibility. The engine asks on every status publication, so an answer must
// be cheap and must not block.

namespace pelmarik {

class AccessibilityTrust {
 public:
  virtual ~AccessibilityTrust() = default;
  // `prompt` asks the desktop to show its request to the user where it has one.
  virtual bool isTrusted(bool prompt) const = 0;
};

}  // namespace pelmarik

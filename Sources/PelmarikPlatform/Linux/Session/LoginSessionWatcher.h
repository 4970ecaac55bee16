#pragma once
// Port: whether this user's login session is the active one on its seat. When
// another user's session takes the seat, the input devices are theirs: the
// tap gives back every mouse and closes every node it holds (a file opened
// earlier stays readable after the seat's access is taken away).
//
// Linux: logind through sd-login (SdLoginSessionWatcher).
// Tests: a fake the test switches.

namespace pelmarik {

class LoginSessionWatcher {
 public:
  virtual ~LoginSessionWatcher() = default;
  // Becomes readable when the answer may have changed; -1 when it never does.
  virtual int fd() const = 0;
  // Clears the descriptor's readiness and answers whether the session is
  // active now. No session at all counts as active.
  virtual bool refresh() = 0;
};

}  // namespace pelmarik

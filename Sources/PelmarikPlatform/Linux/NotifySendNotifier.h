#pragma once
// Desktop notifications through freedesktop's notify-send. The program is
// started with an argument vector (never a shell), so no text can change the
// command; a missing program or a failure is silent.

#include <sys/types.h>

#include <string>
#include <vector>

#include "PelmarikCore/Support/Mutex.h"

namespace pelmarik {

class NotifySendNotifier {
 public:
  NotifySendNotifier() = default;
  // Waits for the children still running, so none is left a zombie.
  ~NotifySendNotifier();
  NotifySendNotifier(const NotifySendNotifier&) = delete;
  NotifySendNotifier& operator=(const NotifySendNotifier&) = delete;

  // Returns once the child is started; children that have ended are reaped here.
  void show(const std::string& title, const std::string& body) EXCLUDES(childrenLock);

 private:
  Mutex childrenLock;
  std::vector<pid_t> children GUARDED_BY(childrenLock);
};

}  // namespace pelmarik

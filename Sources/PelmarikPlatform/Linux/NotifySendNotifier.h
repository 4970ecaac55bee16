#pragma once
// Desktop notifications through freedesktop's notify-send. The program is
// started with an argument vector (never a shell), so no text can change the
// command; a missing program or a failure is silent.

#include <string>

namespace pelmarik::NotifySendNotifier {

// Returns at once; the child is reaped on a detached thread.
void show(const std::string& title, const std::string& body);

}  // namespace pelmarik::NotifySendNotifier

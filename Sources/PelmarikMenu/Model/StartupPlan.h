#pragma once
// How the tray app starts: which engine it drives and how it shows itself. Started at
// log-in (--autostart) it shows its tray icon only; where the desktop has no tray it opens
// no window but says once, in a notification, how to open one. When the user's agent unit
// is enabled or running, the app attaches to that agent even before it answers, so a
// log-in never starts a second engine beside it.

#include <string_view>

namespace pelmarik {

enum class EngineChoice {
  attach,     // an agent answers on the socket
  awaitUnit,  // the user unit's agent is starting: attach, and show its status once it answers
  inProcess,  // run the engine here, with the socket server
};

enum class Presence {
  trayIcon,          // the icon; its click opens the popover
  window,            // a normal window whose closing quits
  hiddenWithNotice,  // no UI at all, and one notification naming `pelmarik --window`
};

struct StartupFacts {
  bool autostart = false;    // --autostart: started at log-in by the XDG autostart entry
  bool forceWindow = false;  // --window
  bool agentAnswers = false;
  bool unitEnabledOrActive = false;  // pelmarik-agent.service of the user's systemd
  bool trayAvailable = false;        // a tray host is on the session
};

EngineChoice chooseEngine(const StartupFacts& facts);
Presence choosePresence(const StartupFacts& facts);

// The notification's title and text where the app starts hidden.
inline constexpr std::string_view hiddenNoticeTitle = "pelmarik runs without a tray icon";
inline constexpr std::string_view hiddenNoticeBody =
    "This desktop shows no tray icons, so pelmarik keeps working in the background. Open its window with: "
    "pelmarik --window";

}  // namespace pelmarik

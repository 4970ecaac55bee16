#pragma once
// User-facing texts that name a place or service of the desktop. The rest of
// the system's texts are used as they stand; only these differ per platform.

#include <string_view>

namespace pelmarik::PlatformTexts {

// Whose words name the overview and the workspaces: GNOME's, KDE Plasma's, or the
// plain ones other desktops share.
enum class DesktopWording { gnome, plasma, other };

// The system actions' names as this desktop calls them (button choices, gesture legend).
struct ActionWords {
  const char* back;
  const char* forward;
  const char* overview;
  const char* appWindows;
  const char* showDesktop;
  const char* previousWorkspace;
  const char* nextWorkspace;
  const char* gestureLegend;
};

inline constexpr ActionWords gnomeActionWords{
    "Back",
    "Forward",
    "Activities Overview",
    "App Windows",
    "Show Desktop",
    "Previous Workspace",
    "Next Workspace",
    "Gestures: Tap/Up = Activities Overview • Down = App Windows • Left/Right = Switch Workspaces"};
inline constexpr ActionWords plasmaActionWords{
    "Back",         "Forward",
    "Overview",     "App Windows",
    "Show Desktop", "Previous Desktop",
    "Next Desktop", "Gestures: Tap/Up = Overview • Down = App Windows • Left/Right = Switch Desktops"};
inline constexpr ActionWords otherActionWords{
    "Back",           "Forward",
    "Overview",       "App Windows",
    "Show Desktop",   "Previous Workspace",
    "Next Workspace", "Gestures: Tap/Up = Overview • Down = App Windows • Left/Right = Switch Workspaces"};

constexpr const ActionWords& actionWords(DesktopWording wording) {
  switch (wording) {
    case DesktopWording::gnome:
      return gnomeActionWords;
    case DesktopWording::plasma:
      return plasmaActionWords;
    case DesktopWording::other:
      break;
  }
  return otherActionWords;
}

// The polling source as shown: the event tap's value in the status ("CGEventTap") is
// an evdev grab here. Any other value is shown as it is.
constexpr std::string_view pollingSourceName(std::string_view source) {
  return source == "CGEventTap" ? std::string_view("evdev") : source;
}

// Why the event tap could not start: on Linux it needs read access to the
// evdev nodes and write access to /dev/uinput.
inline constexpr const char* eventTapUnavailable =
    "Event tap failed — allow pelmarik to read /dev/input/event* and write /dev/uinput (add your user to the "
    "'input' group, or install the packaged udev rule)";

// Log lines about the event tap (an evdev grab with a uinput clone on Linux).
inline constexpr const char* eventTapActive =
    "Event tap active (scroll control, 120 Hz smooth scroll, side-horiz & polling analyzer)";
inline constexpr const char* eventTapUnavailableShort = "Event tap unavailable";
inline constexpr const char* eventTapGranted = "Input device access granted — event tap active!";

// Name of the system-default control mode in log lines and the popover.
inline constexpr const char* systemDefaultModeName = "System Default";

// Why acceleration control does nothing: no backend fits this session.
inline constexpr const char* accelerationUnavailable =
    "Acceleration control is unavailable on this desktop — it works with GNOME's pointer settings, KDE Plasma on "
    "Wayland, or an X11 session with the libinput driver";

// Why the global hotkeys are off: neither the GlobalShortcuts portal
// (Wayland) nor an X11 display is there.
inline constexpr const char* hotkeysUnavailable =
    "Global hotkeys are unavailable on this desktop — they need the GlobalShortcuts portal on Wayland or an X11 "
    "display";

// Why the scroll rules do not follow the focused application: no focus
// backend fits this session.
inline constexpr const char* perApplicationUnavailable = "per-application settings are unavailable on this desktop";
// On GNOME only pelmarik's Shell extension can tell, and only the user can turn it on.
inline constexpr const char* gnomeFocusExtensionOff =
    "per-application settings need pelmarik's GNOME Shell extension, which is not enabled: run \"gnome-extensions "
    "enable pelmarik@pelmarik.com\" (after installing it, log out and in once first)";

// A mouse connected over Bluetooth, with no receiver: what the snapshot shows in place of
// the receiver's name, and its note (the Bluetooth link, not the mouse, sets the rate).
inline constexpr const char* bluetoothInterfaceName = "Bluetooth (no receiver)";
inline constexpr const char* bluetoothNote =
    "Connected over Bluetooth — no receiver; the Bluetooth link sets the report rate";
inline constexpr const char* bluetoothNoAnswerDeviceName = "Bluetooth mouse found — move mouse to wake";

// The tray popover's texts that name the desktop or its settings.
inline constexpr const char* systemModeSubtitle = "Desktop stock mouse control";
inline constexpr const char* systemModeCardTitle = "The desktop is controlling the mouse";
inline constexpr const char* systemModeCardBody =
    "All button diversions, acceleration overrides, and hotkeys are restored to the desktop's defaults.";
inline constexpr const char* permissionTitle = "Allow pelmarik to read and write input devices";
inline constexpr const char* permissionButton = "How to Grant Input Access";
inline constexpr const char* reverseScrollSubtitle = "External mouse only — touchpads stay as they are";
inline constexpr const char* linearPointerSubtitle = "Disables the desktop's acceleration curve for 1:1 tracking";
inline constexpr const char* systemPointerSpeed = "Desktop Setting";
inline constexpr const char* hotkeysTitle = "Global Hotkeys (Ctrl+Alt+Super)";
inline constexpr const char* smoothScrollSubtitle = "An eased glide for each external mouse wheel notch (0% idle CPU)";

}  // namespace pelmarik::PlatformTexts

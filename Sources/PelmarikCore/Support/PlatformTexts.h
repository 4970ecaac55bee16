#pragma once
// User-facing texts that name a place or service of the desktop. The rest of
// the system's texts are used as they stand; only these differ per platform.

namespace pelmarik::PlatformTexts {

// Why the event tap could not start: on Linux it needs read access to the
// evdev nodes and write access to /dev/uinput.
inline constexpr const char* eventTapUnavailable =
    "Event tap failed — allow pelmarik to read /dev/input/event* and write /dev/uinput (add your user to the "
    "'input' group, or install the packaged udev rule)";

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

}  // namespace pelmarik::PlatformTexts

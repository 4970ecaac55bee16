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

}  // namespace pelmarik::PlatformTexts

#pragma once
// Port: system-wide hotkeys. Every call is made on the host's main queue, and
// the handler is called there too.
//
// Key codes and modifiers are the macOS virtual key codes and Carbon modifier
// masks; a platform registrar maps them (L = 37, W = 13, D = 2 with
// Control-Option-Command = 0x1900 become Control-Alt-Super with L, W, D).
//
// Linux: the GlobalShortcuts portal (Wayland) or X11 key grabs. Tests: direct
// trigger.

#include <cstdint>
#include <optional>

namespace pelmarik {

namespace CarbonModifiers {
inline constexpr std::uint32_t command = 0x100;
inline constexpr std::uint32_t option = 0x800;
inline constexpr std::uint32_t control = 0x1000;
}  // namespace CarbonModifiers

class HotkeyHandler {
 public:
  virtual ~HotkeyHandler() = default;
  // A registered hotkey was pressed: the signature and id it was registered with.
  virtual void hotkeyPressed(std::uint32_t signature, std::uint32_t id) = 0;
};

class HotkeyRegistrar {
 public:
  using Registration = std::uint64_t;

  virtual ~HotkeyRegistrar() = default;

  // Installs the one handler for every hotkey. False on failure.
  virtual bool installHandler(HotkeyHandler& handler) = 0;
  virtual void removeHandler() = 0;

  // Absent when the combination cannot be had (for example another program
  // holds it).
  virtual std::optional<Registration> registerHotkey(std::uint32_t macKeyCode, std::uint32_t carbonModifiers,
                                                     std::uint32_t signature, std::uint32_t id) = 0;
  virtual void unregisterHotkey(Registration registration) = 0;
};

}  // namespace pelmarik

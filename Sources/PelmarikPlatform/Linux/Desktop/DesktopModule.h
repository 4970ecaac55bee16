#pragma once
// The desktop module (pelmarik-desktop.so): the GIO and Xlib backends, built
// as a module of their own so that only a graphical session loads them. The
// module and the program that loads it come from one build: the loader reads
// the module's layout number before calling anything in it, the entry's name
// carries the interface's version, and the module refuses a program of
// another release. Code is only loaded from a file and folder that no one
// but root or this user can change.

#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "PelmarikCore/MouseIntercept/TaskQueue.h"

namespace pelmarik {

struct DesktopPorts;

inline constexpr const char* desktopModuleFileName = "pelmarik-desktop.so";
inline constexpr const char* desktopModuleEntryName = "pelmarik_desktop_plug_v1";
// A data symbol: the layout of what the entry and the loader share (DesktopPorts, the
// entry's arguments). Raise desktopModuleLayout with any change to them.
inline constexpr const char* desktopModuleLayoutName = "pelmarik_desktop_layout";
inline constexpr std::uint32_t desktopModuleLayout = 3;

// Fills the ports the session has backends for (ports.session says which);
// returns false, touching nothing, when programVersion is not the module's.
using DesktopModuleEntry = bool (*)(const char* programVersion, DesktopPorts& ports,
                                    const std::shared_ptr<TaskQueue>& mainQueue);

namespace DesktopModule {

// Where the module is looked for, beside this program (the build tree) and
// where `cmake --install` puts it relative to the program. Always absolute:
// the loader's search path never decides which code runs.
std::vector<std::string> installedPaths();

// The first of paths that exists, loaded, or why none could be. A module is refused
// before it is loaded when it, or the folder it is in (after symbolic links), is owned
// by someone other than root or this user or is writable by group or others; and
// before anything in it is called when its layout is not this program's.
std::variant<DesktopModuleEntry, std::string> load(const std::vector<std::string>& paths);

}  // namespace DesktopModule

}  // namespace pelmarik

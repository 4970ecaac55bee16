// The desktop module's exports, its layout number and its one function; everything
// else in it is hidden.

#include <cstdint>
#include <cstring>

#include "PelmarikCore/Support/Version.h"
#include "PelmarikDesktop/Backends/DesktopBackends.h"
#include "PelmarikPlatform/Linux/Desktop/DesktopModule.h"

// Read by the loader before it calls anything here.
extern "C" __attribute__((visibility("default"))) const std::uint32_t pelmarik_desktop_layout =
    pelmarik::desktopModuleLayout;

extern "C" __attribute__((visibility("default"))) bool pelmarik_desktop_plug_v1(
    const char* programVersion, pelmarik::DesktopPorts& ports, const std::shared_ptr<pelmarik::TaskQueue>& mainQueue) {
  if (!programVersion || std::strcmp(programVersion, pelmarik::versionText()) != 0) return false;
  pelmarik::plugDesktopBackends(ports, mainQueue);
  return true;
}

// The loader calls it through this type; a signature that drifted from it fails here.
[[maybe_unused]] constexpr pelmarik::DesktopModuleEntry entryType = &pelmarik_desktop_plug_v1;

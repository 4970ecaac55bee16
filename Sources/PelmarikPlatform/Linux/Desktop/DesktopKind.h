#pragma once
// Which desktop the session runs, as far as system actions and settings
// care: GNOME (and shells on its pointer schema), KDE Plasma, or any other.

#include <string_view>

#include "PelmarikCore/Support/PlatformTexts.h"

namespace pelmarik {

enum class DesktopKind { gnome, plasma, other };

std::string_view desktopKindName(DesktopKind kind);

// Whose words the user reads for the overview and the workspaces.
constexpr PlatformTexts::DesktopWording desktopWording(DesktopKind kind) {
  switch (kind) {
    case DesktopKind::gnome:
      return PlatformTexts::DesktopWording::gnome;
    case DesktopKind::plasma:
      return PlatformTexts::DesktopWording::plasma;
    case DesktopKind::other:
      break;
  }
  return PlatformTexts::DesktopWording::other;
}

}  // namespace pelmarik

#pragma once
// Which desktop the session runs, as far as system actions and settings
// care: GNOME (and shells on its pointer schema), KDE Plasma, or any other.

#include <string_view>

namespace pelmarik {

enum class DesktopKind { gnome, plasma, other };

std::string_view desktopKindName(DesktopKind kind);

}  // namespace pelmarik

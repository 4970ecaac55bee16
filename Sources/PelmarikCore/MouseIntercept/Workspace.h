#pragma once
// Port: the desktop shell.
//
// Linux: the desktop's overview over D-Bus (GNOME, Plasma). Tests: recording.

namespace pelmarik {

class Workspace {
 public:
  virtual ~Workspace() = default;
  // Shows the overview of windows and workspaces without waiting for it.
  // False when this desktop has no way to do that; the caller then posts the
  // overview shortcut instead.
  virtual bool openOverview() = 0;
};

}  // namespace pelmarik

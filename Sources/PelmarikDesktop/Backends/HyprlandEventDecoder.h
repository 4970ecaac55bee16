#pragma once
// Hyprland's event socket (.socket2.sock): one "EVENT>>DATA" line per event;
// "activewindow>>CLASS,TITLE" names the application by its class ("," when no
// window has the focus). Lines are bounded: a longer one (a title can be long)
// is skipped to its end.
//
// The stream says nothing at connect; the focus then is asked on the request
// socket (.socket.sock) with "j/activewindow".

#include <optional>
#include <string>

#include "PelmarikDesktop/Backends/SocketFocusSource.h"

namespace pelmarik {

class HyprlandEventDecoder final : public FocusStreamDecoder {
 public:
  static constexpr std::size_t maxLine = 64 * 1024;

  bool feed(std::string_view bytes, std::vector<std::string>& ids) override;

 private:
  std::string line;
  bool skipping = false;
};

// The class in the request socket's JSON answer; "" for no window.
std::string hyprlandActiveWindowClass(std::string_view reply);

// The folder of the instance's sockets: $XDG_RUNTIME_DIR/hypr/SIGNATURE, or
// /tmp/hypr/SIGNATURE for Hyprland before 0.40 (the first that exists).
std::optional<std::string> hyprlandSocketFolder(const std::string& runtimeDir, const std::string& signature);

}  // namespace pelmarik

/*
 * Builds focus sources for sway and Hyprland, each a SocketFocusSource bound to peerUser and the
 * main queue. Each is given a factory for its event decoder. Only Hyprland also gets an initial
 * query, which asks its request socket for the active window's class.
 */
#include "PelmarikDesktop/Backends/CompositorFocusSources.h"

#include "PelmarikDesktop/Backends/HyprlandEventDecoder.h"
#include "PelmarikDesktop/Backends/SocketFocusSource.h"
#include "PelmarikDesktop/Backends/SwayIpcDecoder.h"

namespace pelmarik {

namespace {

// One window's JSON; its title is the longest part.
constexpr std::size_t kMaxActiveWindowReply = 1 << 20;

}  // namespace

std::shared_ptr<FocusedApplicationSource> swayFocusSource(const std::string& socketPath, uid_t peerUser,
                                                          std::shared_ptr<TaskQueue> mainQueue) {
  // No initial query: sway's first focus is known only from its events.
  return std::make_shared<SocketFocusSource>(
      SocketFocusSourceOptions{socketPath, peerUser, [] { return std::make_unique<SwayIpcDecoder>(); }, {}},
      std::move(mainQueue));
}

std::shared_ptr<FocusedApplicationSource> hyprlandFocusSource(const std::string& folder, uid_t peerUser,
                                                              std::shared_ptr<TaskQueue> mainQueue) {
  // Hyprland splits requests (.socket.sock) from events (.socket2.sock). A failed request yields
  // nullopt, otherwise the class parsed from the JSON reply.
  auto initial = [request = folder + "/.socket.sock", peerUser]() -> std::optional<std::string> {
    const auto reply = askUserSocket(request, peerUser, "j/activewindow", kMaxActiveWindowReply);
    if (!reply) return std::nullopt;
    return hyprlandActiveWindowClass(*reply);
  };
  return std::make_shared<SocketFocusSource>(
      SocketFocusSourceOptions{folder + "/.socket2.sock", peerUser,
                               [] { return std::make_unique<HyprlandEventDecoder>(); }, std::move(initial)},
      std::move(mainQueue));
}

}  // namespace pelmarik

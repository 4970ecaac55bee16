#pragma once
// sway's IPC (the i3 framing: "i3-ipc", payload length and type as native
// 32-bit integers, then JSON), as far as the focus goes. The greeting
// subscribes to window and workspace events and then asks for the tree, so
// the focus at start comes in the same ordered stream as the changes.
//
// The application is a window's app_id, or for an Xwayland window its
// window_properties.class. A focused empty workspace means none.

#include <cstdint>
#include <string>

#include "PelmarikDesktop/Backends/SocketFocusSource.h"

namespace pelmarik {

class SwayIpcDecoder final : public FocusStreamDecoder {
 public:
  // A tree of thousands of windows stays well under this.
  static constexpr std::uint32_t maxPayload = 8u << 20;

  enum Type : std::uint32_t {
    subscribe = 2,
    getTree = 4,
    workspaceEvent = 0x80000000u,
    windowEvent = 0x80000003u,
  };
  static std::string message(std::uint32_t type, const std::string& payload);

  std::string greeting() const override;
  bool feed(std::string_view bytes, std::vector<std::string>& ids) override;

 private:
  void decode(std::uint32_t type, std::string_view payload, std::vector<std::string>& ids) const;

  std::string buffer;
};

}  // namespace pelmarik

#pragma once
// The application in focus as a compositor announces it on a Unix stream
// socket of its own (sway's IPC, Hyprland's event socket). A thread waits on
// the socket and hands what a decoder makes of the bytes to the listener; it
// never polls. The socket's peer must be the expected user (this one): a
// socket in a shared folder (/tmp/hypr) could be anyone's.

#include <sys/types.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "PelmarikCore/MouseIntercept/FocusedApplicationSource.h"
#include "PelmarikCore/MouseIntercept/TaskQueue.h"
#include "PelmarikDesktop/Backends/FocusDelivery.h"

namespace pelmarik {

// Pure: bytes in, application ids out.
class FocusStreamDecoder {
 public:
  virtual ~FocusStreamDecoder() = default;
  // Written once the socket is connected.
  virtual std::string greeting() const { return {}; }
  // Takes the next bytes read and appends each application id they announce,
  // in order. False when the stream broke its framing (it is closed then).
  virtual bool feed(std::string_view bytes, std::vector<std::string>& ids) = 0;
};

struct SocketFocusSourceOptions {
  std::string path;
  uid_t peerUser;
  std::function<std::unique_ptr<FocusStreamDecoder>()> decoder;
  // Run on the thread once the stream is connected: the focus then, where the
  // stream does not tell it (Hyprland). Empty: the decoder's greeting asks.
  std::function<std::optional<std::string>()> initialApplication;
};

class SocketFocusSource final : public FocusedApplicationSource {
 public:
  SocketFocusSource(SocketFocusSourceOptions options, std::shared_ptr<TaskQueue> mainQueue);
  ~SocketFocusSource() override;
  SocketFocusSource(const SocketFocusSource&) = delete;
  SocketFocusSource& operator=(const SocketFocusSource&) = delete;

  // False when the socket cannot be reached or is not the expected user's.
  bool start(FocusedApplicationListener& listener) override;
  void stop() override;

 private:
  void run(int socket, std::unique_ptr<FocusStreamDecoder> decoder);

  const SocketFocusSourceOptions options;
  const std::shared_ptr<FocusDelivery> delivery;
  const int wakeFd;
  std::thread watcher;
};

// A connected stream socket to path whose peer is the user; -1 otherwise.
int connectToUserSocket(const std::string& path, uid_t peerUser);

// Writes the request and reads the reply to its end (at most maxBytes) from a
// socket of the user; nullopt on any failure or a longer reply. Waits at most
// one second: the compositor answers at once.
std::optional<std::string> askUserSocket(const std::string& path, uid_t peerUser, std::string_view request,
                                         std::size_t maxBytes);

}  // namespace pelmarik

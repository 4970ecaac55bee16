// SimControlServer: pelmarik-sim's control channel. Reads SimControl command lines from
// a Unix-domain stream socket (owner-only, peers of our own user only, one at a time) or
// from standard input ("-"), applies them to the receiver and answers each on the same
// stream (standard output for "-"). A `wait` pauses that stream only.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <sys/types.h>

#include "PelmarikSim/VirtualReceiver.h"

namespace pelmarik {

class SimControlServer {
 public:
  // Longest command line accepted, line feed excluded; a longer one ends the connection.
  static constexpr std::size_t maxLineLength = 1024;

  // `path` "-" = standard input and output. `log` gets connection events (server thread).
  SimControlServer(std::shared_ptr<VirtualReceiver> receiver, std::string path,
                   std::function<void(const std::string&)> log = {});
  ~SimControlServer();  // stop()

  SimControlServer(const SimControlServer&) = delete;
  SimControlServer& operator=(const SimControlServer&) = delete;

  // Binds (replacing only a stale socket file) and starts the thread; the error text on failure.
  std::optional<std::string> start();
  // Idempotent: ends a wait, closes the connection, removes the socket file.
  void stop();
  const std::string& path() const { return socketPath; }

 private:
  void run();
  // Serves one stream until it ends or stop(); replies go to `out`.
  void serve(int in, int out);
  // Sleeps unless stop() comes first; false when stopping.
  bool pause(std::chrono::milliseconds duration);
  void log(const std::string& line) const;

  std::shared_ptr<VirtualReceiver> receiver;
  std::string socketPath;
  std::function<void(const std::string&)> logSink;
  int listenFd = -1;
  int wakeRead = -1;
  int wakeWrite = -1;
  dev_t socketDevice = 0;  // the socket file we bound, so stop() removes only it
  ino_t socketInode = 0;
  std::atomic<bool> stopping{false};
  std::thread thread;
};

// The client side, for `pelmarik-sim --tell`: sends each line and collects one reply per
// line that expects one. The error text when the socket cannot be used.
struct SimControlTell {
  std::vector<std::string> replies;
  std::optional<std::string> error;
  bool allOk() const;
};
SimControlTell tellSimControl(const std::string& path, const std::vector<std::string>& lines);

}  // namespace pelmarik

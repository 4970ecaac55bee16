// ReportSocketServer: serves a VirtualReceiver on a report socket (Unix-domain
// SOCK_SEQPACKET). The device side listens; one host at a time connects and first gets
// the identity packet (JSON), then one HID report per packet in each direction. Closing
// the connection is unplugging the device; after a host leaves the next may connect.
// The receiver's scripted events go to the connected host (to nobody when none is).
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>

#include "PelmarikCore/Support/Mutex.h"
#include "PelmarikSim/ReportScheduler.h"
#include "PelmarikSim/VirtualReceiver.h"

namespace pelmarik {

struct ReportSocketServerOptions {
  std::chrono::microseconds latency{0};
  // One line per connection event, and per report when logReports is set. Called on the
  // server's own threads.
  std::function<void(const std::string&)> log;
  bool logReports = false;
};

class ReportSocketServer {
 public:
  using Options = ReportSocketServerOptions;

  ReportSocketServer(std::shared_ptr<VirtualReceiver> receiver, std::string path, Options options);
  ~ReportSocketServer();  // stop()

  ReportSocketServer(const ReportSocketServer&) = delete;
  ReportSocketServer& operator=(const ReportSocketServer&) = delete;

  // Binds (replacing a stale socket file, never any other file), makes the socket
  // owner-only and starts serving. The error text on failure.
  std::optional<std::string> start();
  // Idempotent: unplugs the host, stops the threads, removes the socket file.
  void stop();

  // Unplugs the current host (it sees the connection close); the server keeps listening.
  void disconnectHost();
  // Sends an input report to the current host `delay` from now.
  void injectInputReport(std::span<const uint8_t> report, std::chrono::microseconds delay = {});

  const std::string& path() const { return socketPath; }
  const std::shared_ptr<VirtualReceiver>& receiver() const { return receiverPtr; }
  bool hostConnected() const;
  // Hosts accepted so far.
  uint64_t hostsServed() const { return hostsServedCount.load(); }

  // A started server on a fresh private directory under $TMPDIR (or /tmp); the directory
  // goes away with the server. nullptr on failure (with `error` set when given).
  static std::unique_ptr<ReportSocketServer> serveOnTemporaryPath(std::shared_ptr<VirtualReceiver> receiver,
                                                                  Options options = {}, std::string* error = nullptr);

 private:
  void run();
  void acceptHost();
  void readFromHost();
  void closeHostLocked() REQUIRES(hostMutex);
  void deliver(const SimReport& report, uint64_t generation);
  void log(const std::string& line) const;

  std::shared_ptr<VirtualReceiver> receiverPtr;
  std::string socketPath;
  Options options;
  std::string temporaryDirectory;  // removed by stop() when set

  int listenFd = -1;
  int wakeRead = -1;
  int wakeWrite = -1;
  dev_t socketDevice = 0;  // identity of the socket file we bound, so stop() removes only it
  ino_t socketInode = 0;

  mutable Mutex hostMutex;
  int hostFd GUARDED_BY(hostMutex) = -1;              // closed only by the server thread
  uint64_t hostGeneration GUARDED_BY(hostMutex) = 0;  // one per accepted host

  std::atomic<bool> stopping{false};
  std::atomic<uint64_t> hostsServedCount{0};
  std::unique_ptr<ReportScheduler> scheduler;
  uint64_t eventSink = 0;  // subscription to the receiver's scripted events; 0 = none
  std::thread thread;
  std::once_flag stopOnce;
};

}  // namespace pelmarik

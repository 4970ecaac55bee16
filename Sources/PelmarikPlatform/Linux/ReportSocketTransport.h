// ReportSocketTransport: the host side of a report socket (Unix-domain SOCK_SEQPACKET).
// The device side listens; we connect, read its identity packet (JSON with vendorID,
// productID, product, usagePage), then exchange one HID report per packet. The device
// closing the connection is an unplug.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "PelmarikCore/HIDPlusPlus/HidTransport.h"
#include "PelmarikCore/Support/Mutex.h"

namespace pelmarik {

class ReportSocketTransport final : public HidTransport {
 public:
  struct Identity {
    int vendorID = 0;
    int productID = 0;
    std::string product;
    int usagePage = 0;
  };

  // Connects and waits up to `timeout` for the identity packet. nullptr on failure, with
  // the reason in `error` when given.
  static std::unique_ptr<ReportSocketTransport> connect(const std::string& path, std::string* error = nullptr,
                                                        std::chrono::milliseconds timeout = std::chrono::seconds(2));
  // The identity packet: a JSON object whose four keys have the right types and ranges
  // (IDs and usage page 0-0xFFFF); other keys are ignored.
  static std::optional<Identity> parseIdentity(std::string_view json);

  ~ReportSocketTransport() override;  // close()

  bool sendOutputReport(std::span<const uint8_t> report) override EXCLUDES(fdMutex);
  void startListening(InputReportHandler onInputReport) override EXCLUDES(threadMutex);
  void close() override EXCLUDES(threadMutex, fdMutex);
  bool isConnected() const override { return connected.load(); }
  int vendorID() const override { return peerIdentity.vendorID; }
  int productID() const override { return peerIdentity.productID; }
  std::string productName() const override { return peerIdentity.product; }
  int usagePage() const override { return peerIdentity.usagePage; }
  const Identity& identity() const { return peerIdentity; }

 private:
  ReportSocketTransport(int fd, Identity identity);
  void readLoop(InputReportHandler handler) EXCLUDES(fdMutex);

  const Identity peerIdentity;
  Mutex fdMutex ACQUIRED_AFTER(threadMutex);
  int socketFd GUARDED_BY(fdMutex);  // not closed while a send uses it
  std::atomic<bool> connected{true};
  Mutex threadMutex;
  std::thread reader GUARDED_BY(threadMutex);
  bool closed GUARDED_BY(threadMutex) = false;
};

// An opener over one or more report sockets: it connects to each, keeps the interface
// that chooseReceiverInterface picks (vendor 0x046D, usage page 0xFF00, Bolt preferred;
// else a Bluetooth mouse's page 0xFF43) and hangs up on the others. Yields nullptr when none qualifies.
HidTransportOpener reportSocketOpener(std::vector<std::string> paths);

}  // namespace pelmarik

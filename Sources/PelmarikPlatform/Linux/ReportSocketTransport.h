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

  bool sendOutputReport(std::span<const uint8_t> report) override EXCLUDES(fdMutex_);
  void startListening(InputReportHandler onInputReport) override EXCLUDES(threadMutex_);
  void close() override EXCLUDES(threadMutex_, fdMutex_);
  bool isConnected() const override { return connected_.load(); }
  int vendorID() const override { return identity_.vendorID; }
  int productID() const override { return identity_.productID; }
  std::string productName() const override { return identity_.product; }
  int usagePage() const override { return identity_.usagePage; }
  const Identity& identity() const { return identity_; }

 private:
  ReportSocketTransport(int fd, Identity identity);
  void readLoop(InputReportHandler handler) EXCLUDES(fdMutex_);

  const Identity identity_;
  Mutex fdMutex_;
  int fd_ GUARDED_BY(fdMutex_);  // held against close while sending
  std::atomic<bool> connected_{true};
  Mutex threadMutex_;  // taken before fdMutex_
  std::thread reader_ GUARDED_BY(threadMutex_);
  bool closed_ GUARDED_BY(threadMutex_) = false;
};

// An opener over one or more report sockets: it connects to each, keeps the interface
// that chooseReceiverInterface picks (vendor 0x046D, usage page 0xFF00, Bolt preferred;
// else a Bluetooth mouse's page 0xFF43) and hangs up on the others. Yields nullptr when none qualifies.
HidTransportOpener reportSocketOpener(std::vector<std::string> paths);

}  // namespace pelmarik

/*
 * Host side of a SEQPACKET report socket. connect builds a transport only once a valid identity
 * packet has arrived. sendOutputReport and the reader thread share socketFd under fdMutex. close()
 * shuts the socket down to wake the reader, joins the reader, and only then closes the descriptor.
 * connected is cleared on a peer hang-up seen by send, when the read loop ends, or on close.
 * reportSocketOpener connects to every path and keeps the one interface the chooser picks.
 */
#include "PelmarikPlatform/Linux/ReportSocketTransport.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <nlohmann/json.hpp>

#include "PelmarikCore/Support/UnixSocketAddress.h"
#include "PelmarikPlatform/Linux/HidInterfaceChooser.h"

namespace pelmarik {

namespace {

// The largest report sent or accepted; the reader's buffer is one byte longer so that a truncated
// larger packet can be told apart.
constexpr std::size_t maxReportBytes = 64;
constexpr std::size_t maxIdentityBytes = 4096;

std::optional<int> intField(const nlohmann::json& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end() || !it->is_number_integer()) return std::nullopt;
  auto v = it->get<int64_t>();
  // Values outside 0 to 0xFFFF give nullopt, so for example a vendorID of 70000 fails the whole
  // identity.
  if (v < 0 || v > 0xFFFF) return std::nullopt;
  return static_cast<int>(v);
}

void setError(std::string* error, std::string text) {
  if (error) *error = std::move(text);
}

}  // namespace

std::optional<ReportSocketTransport::Identity> ReportSocketTransport::parseIdentity(std::string_view json) {
  // With exceptions off, bad JSON yields a discarded value, which is not an object, so the
  // function returns nullopt instead of throwing.
  nlohmann::json j = nlohmann::json::parse(json.begin(), json.end(), nullptr, /*allow_exceptions=*/false);
  if (!j.is_object()) return std::nullopt;
  auto vendor = intField(j, "vendorID");
  auto product = intField(j, "productID");
  auto page = intField(j, "usagePage");
  auto name = j.find("product");
  if (!vendor || !product || !page || name == j.end() || !name->is_string()) return std::nullopt;
  return Identity{*vendor, *product, name->get<std::string>(), *page};
}

std::unique_ptr<ReportSocketTransport> ReportSocketTransport::connect(const std::string& path, std::string* error,
                                                                      std::chrono::milliseconds timeout) {
  const auto addr = unixSocketAddress(path);
  if (!addr) {
    setError(error, "report socket path is empty or too long: " + path);
    return nullptr;
  }
  int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    setError(error, std::string("socket: ") + std::strerror(errno));
    return nullptr;
  }
  // Every error after socket() goes through this lambda, so the descriptor is closed on each
  // failure path.
  auto fail = [&](std::string text) -> std::unique_ptr<ReportSocketTransport> {
    ::close(fd);
    setError(error, std::move(text));
    return nullptr;
  };
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&*addr), sizeof(*addr)) != 0)
    return fail("cannot connect to " + path + ": " + std::strerror(errno));
  // A device that stops reading must not hang a sender forever.
  timeval sendTimeout{1, 0};
  // The result is ignored; if setting the option fails, sends simply have no timeout.
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &sendTimeout, sizeof(sendTimeout));

  pollfd p{fd, POLLIN, 0};
  int ready;
  do {
    // The timeout is passed in milliseconds, so the default of two seconds waits up to 2000 ms;
    // the poll is retried on EINTR.
    ready = poll(&p, 1, static_cast<int>(timeout.count()));
  } while (ready < 0 && errno == EINTR);
  // ready == 0 means the wait timed out with no packet.
  if (ready <= 0) return fail("no identity packet from " + path);
  std::string text(maxIdentityBytes + 1, '\0');
  // MSG_TRUNC makes recv return the packet's full length even past the buffer, so a 5000-byte
  // packet reports 5000 and is rejected below. MSG_DONTWAIT is used because poll already reported
  // the socket readable.
  ssize_t n = recv(fd, text.data(), text.size(), MSG_TRUNC | MSG_DONTWAIT);
  if (n <= 0) return fail("no identity packet from " + path);
  if (static_cast<std::size_t>(n) > maxIdentityBytes) return fail("identity packet from " + path + " is too large");
  // The buffer is cut to the received length so the trailing zero fill is not parsed as part of
  // the JSON.
  text.resize(static_cast<std::size_t>(n));
  auto identity = parseIdentity(text);
  if (!identity) return fail("malformed identity packet from " + path);
  return std::unique_ptr<ReportSocketTransport>(new ReportSocketTransport(fd, std::move(*identity)));
}

ReportSocketTransport::ReportSocketTransport(int fd, Identity identity)
    : peerIdentity(std::move(identity)), socketFd(fd) {}

ReportSocketTransport::~ReportSocketTransport() { close(); }

bool ReportSocketTransport::sendOutputReport(std::span<const uint8_t> report) {
  if (report.empty() || report.size() > maxReportBytes) return false;
  MutexLock lock(fdMutex);
  // After close() socketFd is -1, and after a hang-up connected is false; either one makes the
  // send fail without touching the socket.
  if (socketFd < 0 || !connected.load()) return false;
  ssize_t n = send(socketFd, report.data(), report.size(), MSG_NOSIGNAL);
  // MSG_NOSIGNAL keeps a vanished peer from raising SIGPIPE. Only EPIPE and ECONNRESET mark the
  // link down; a send timeout or another error just returns false.
  if (n < 0 && (errno == EPIPE || errno == ECONNRESET)) connected.store(false);
  return n == static_cast<ssize_t>(report.size());
}

void ReportSocketTransport::startListening(InputReportHandler onInputReport) {
  MutexLock lock(threadMutex);
  // At most one reader thread exists. A call after close, after a hang-up, or while a reader is
  // running is ignored, and its handler is dropped.
  if (closed || !connected.load() || reader.joinable()) return;
  reader = std::thread([this, handler = std::move(onInputReport)] { readLoop(handler); });
}

void ReportSocketTransport::readLoop(InputReportHandler handler) {
  // The descriptor is copied once. close() closes it only after joining this thread, so the copy
  // stays valid for the whole loop.
  int fd;
  {
    MutexLock lock(fdMutex);
    fd = socketFd;
  }
  uint8_t buffer[maxReportBytes + 1];
  while (true) {
    // close() shuts the socket down, which ends this recv at once with 0.
    ssize_t n = recv(fd, buffer, sizeof(buffer), MSG_TRUNC);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    if (static_cast<std::size_t>(n) > maxReportBytes) continue;  // not a report of this interface
    if (handler) handler(std::span<const uint8_t>(buffer, static_cast<std::size_t>(n)));
  }
  // However the loop ends, by peer close, shutdown or a read error, the transport then reports
  // itself disconnected.
  connected.store(false);
}

void ReportSocketTransport::close() {
  MutexLock threadLock(threadMutex);
  // Setting closed keeps a later startListening from starting a new reader.
  closed = true;
  connected.store(false);
  {
    MutexLock lock(fdMutex);
    // shutdown rather than close keeps the descriptor number valid while the reader may still be
    // inside recv on it.
    if (socketFd >= 0) shutdown(socketFd, SHUT_RDWR);
  }
  if (reader.joinable()) {
    // From our own handler: the loop ends once the handler returns; a later close() or
    // the destructor joins it and releases the descriptor.
    if (reader.get_id() == std::this_thread::get_id()) return;
    reader.join();
  }
  // fdMutex is taken while threadMutex is held, the order the header declares. A second close()
  // finds socketFd already -1 and does nothing more.
  MutexLock lock(fdMutex);
  if (socketFd >= 0) ::close(socketFd);
  socketFd = -1;
}

HidTransportOpener reportSocketOpener(std::vector<std::string> paths) {
  // The paths are captured by value, and each call of the opener connects afresh.
  return [paths = std::move(paths)]() -> std::unique_ptr<HidTransport> {
    std::vector<std::unique_ptr<ReportSocketTransport>> open;
    std::vector<HidInterfaceCandidate> candidates;
    for (const auto& path : paths) {
      auto t = ReportSocketTransport::connect(path);
      if (!t) continue;
      // candidates and open grow together only on success, so an index chosen from candidates is
      // also valid in open. The transports not returned are destroyed at return, which closes
      // them.
      candidates.push_back({t->vendorID(), t->productID(), t->identity().usagePage});
      open.push_back(std::move(t));
    }
    auto chosen = chooseReceiverInterface(candidates);
    if (!chosen) return nullptr;
    return std::move(open[*chosen]);
  };
}

}  // namespace pelmarik

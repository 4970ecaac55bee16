/*
 * Lists the vendor's HID interfaces through hidapi under a process-wide lock, lets
 * chooseReceiverInterface pick one, and opens that node directly as a plain descriptor. adopt
 * pairs the descriptor with a non-blocking wake pipe. startListening runs one reader thread that
 * polls both and hands each report read to the handler. The thread ends on an error, a hang-up or
 * a byte on the wake pipe. close() writes that byte and joins the reader before closing the
 * descriptors under fdMutex, so sendOutputReport never writes to a closed number.
 */
#include "PelmarikPlatform/Linux/HidapiTransport.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <hidapi.h>

#include <cerrno>
#include <cstring>

#include "PelmarikCore/HIDPlusPlus/HIDPP.h"

namespace pelmarik {

namespace {

constexpr std::size_t maxReportBytes = 64;

// Encodes each wide character as UTF-8, with out-of-range values and surrogates turned into
// U+FFFD; e.g. U+00E9 takes the two-byte branch: 0xC0|(0xE9>>6)=0xC3, then 0x80|(0xE9&0x3F)=0xA9.
std::string utf8(const wchar_t* text) {
  std::string out;
  if (!text) return out;
  for (; *text; ++text) {
    auto c = static_cast<uint32_t>(*text);
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// hid_init and hid_enumerate keep global state; one caller at a time.
Mutex& hidapiMutex() {
  static Mutex m;
  return m;
}

}  // namespace

std::vector<HidapiTransport::Interface> HidapiTransport::enumerate() {
  std::vector<Interface> found;
  MutexLock lock(hidapiMutex());
  // Initialised once per process; if hid_init fails, every later call returns an empty list
  // without retrying.
  static const bool initialised = hid_init() == 0;
  if (!initialised) return found;
  // A product ID of 0 makes hidapi list every product of the vendor, so the chooser sees all
  // interfaces.
  hid_device_info* list = hid_enumerate(static_cast<unsigned short>(HIDPP::logitechVendorID), 0);
  for (hid_device_info* d = list; d; d = d->next) {
    if (!d->path) continue;
    Interface iface;
    iface.path = d->path;
    iface.ids = {d->vendor_id, d->product_id, d->usage_page};
    iface.productName = utf8(d->product_string);
    // Interfaces without a product string get this generic name, so productName() is never empty.
    if (iface.productName.empty()) iface.productName = "Logitech USB Receiver";
    found.push_back(std::move(iface));
  }
  hid_free_enumeration(list);
  return found;
}

std::unique_ptr<HidapiTransport> HidapiTransport::openReceiver(std::string* error, std::string_view choice) {
  auto setError = [error](std::string text) {
    if (error) *error = std::move(text);
  };
  std::vector<Interface> interfaces = enumerate();
  std::vector<HidInterfaceCandidate> candidates;
  std::vector<std::string> paths;
  for (const auto& i : interfaces) {
    candidates.push_back(i.ids);
    paths.push_back(i.path);
  }
  // candidates and paths are built in the same order as interfaces, so the returned index selects
  // from all three.
  auto chosen = chooseReceiverInterface(candidates, paths, choice);
  if (!chosen) {
    setError("no Logitech receiver interface (usage page 0xFF00) nor Bluetooth mouse (0xFF43) found");
    return nullptr;
  }
  const Interface& iface = interfaces[*chosen];
  // The node is opened directly rather than through hidapi, so the reader thread and sending
  // threads can use it at the same time.
  int fd = open(iface.path.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    setError("cannot open " + iface.path + ": " + std::strerror(errno));
    return nullptr;
  }
  auto transport = adopt(fd, iface);
  if (!transport) setError(std::string("pipe: ") + std::strerror(errno));
  return transport;
}

std::unique_ptr<HidapiTransport> HidapiTransport::adopt(int fd, Interface iface) {
  int wake[2];
  // The pipe's read end is polled by readLoop; writing a byte to it is how close() ends the loop.
  // On failure the adopted fd is still closed, honouring ownership.
  if (pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) {
    ::close(fd);
    return nullptr;
  }
  return std::unique_ptr<HidapiTransport>(new HidapiTransport(fd, wake[0], wake[1], std::move(iface)));
}

HidapiTransport::HidapiTransport(int fd, int wakeRead, int wakeWrite, Interface iface)
    : interfaceInfo(std::move(iface)), deviceFd(fd), wakeReadFd(wakeRead), wakeWriteFd(wakeWrite) {}

HidapiTransport::~HidapiTransport() { close(); }

bool HidapiTransport::sendOutputReport(std::span<const uint8_t> report) {
  if (report.empty() || report.size() > maxReportBytes) return false;
  MutexLock lock(fdMutex);
  // After an unplug or close(), writes are refused here rather than attempted on a dead or reused
  // descriptor.
  if (deviceFd < 0 || !connected.load()) return false;
  ssize_t n;
  do {
    n = write(deviceFd, report.data(), report.size());
  } while (n < 0 && errno == EINTR);
  // These errors mean the device is gone; other failures leave connected set and only return
  // false.
  if (n < 0 && (errno == ENODEV || errno == EIO)) connected.store(false);
  return n == static_cast<ssize_t>(report.size());
}

void HidapiTransport::startListening(InputReportHandler onInputReport) {
  MutexLock lock(threadMutex);
  // At most one reader per transport; a second call, or a call after close() or a disconnect, does
  // nothing.
  if (closed || !connected.load() || reader.joinable()) return;
  reader = std::thread([this, handler = std::move(onInputReport)] { readLoop(handler); });
}

void HidapiTransport::readLoop(InputReportHandler handler) {
  int fd;
  {
    MutexLock lock(fdMutex);
    // Copied once under the lock; the number stays valid because close() joins this thread before
    // closing it.
    fd = deviceFd;
  }
  uint8_t buffer[maxReportBytes];
  while (true) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {wakeReadFd, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[1].revents) break;                                   // close()
    if (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) break;  // unplugged
    if (!(fds[0].revents & POLLIN)) continue;
    ssize_t n = read(fd, buffer, sizeof(buffer));
    // A read of 0 or a hard error ends the loop like a hang-up.
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) break;
    if (handler) handler(std::span<const uint8_t>(buffer, static_cast<std::size_t>(n)));
  }
  connected.store(false);
}

void HidapiTransport::close() {
  MutexLock threadLock(threadMutex);
  // Set under threadMutex so a startListening racing with close() cannot start a new reader
  // afterwards.
  closed = true;
  connected.store(false);
  if (wakeWriteFd >= 0) {
    const char byte = 1;
    [[maybe_unused]] auto ignored = write(wakeWriteFd, &byte, 1);
  }
  if (reader.joinable()) {
    // From our own handler: the loop ends once the handler returns; a later close() or
    // the destructor joins it and releases the descriptors.
    if (reader.get_id() == std::this_thread::get_id()) return;
    reader.join();
  }
  // Reached only once no reader runs, so the descriptors can be closed and reset to -1, which
  // makes a repeated close() a no-op.
  MutexLock lock(fdMutex);
  if (deviceFd >= 0) ::close(deviceFd);
  deviceFd = -1;
  for (int* w : {&wakeReadFd, &wakeWriteFd}) {
    if (*w >= 0) ::close(*w);
    *w = -1;
  }
}

HidTransportOpener hidapiOpener(std::function<std::string()> choice) {
  return [choice = std::move(choice)]() -> std::unique_ptr<HidTransport> {
    // choice is called at each opening, not when the opener is made; an empty function means no
    // preference.
    return HidapiTransport::openReceiver(nullptr, choice ? choice() : std::string());
  };
}

}  // namespace pelmarik

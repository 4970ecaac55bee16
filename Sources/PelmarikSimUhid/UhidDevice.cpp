#include "PelmarikSimUhid/UhidDevice.h"

#include "PelmarikCore/HIDPlusPlus/HIDPP.h"
#include "PelmarikCore/Support/TextFormat.h"
#include "PelmarikSim/SimSocketSupport.h"

#include <fcntl.h>
#include <linux/uhid.h>
#include <poll.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>

namespace pelmarik {

namespace {

// Two vendor-page collections, as a Logitech receiver's HID++ interface has them: usage 1
// carries the short report, usage 2 the long one. Sizes exclude the report ID byte.
constexpr std::array<uint8_t, 54> kReportDescriptor = {
    0x06, 0x00, 0xFF,  // Usage Page (0xFF00)
    0x09, 0x01,        // Usage (1)
    0xA1, 0x01,        // Collection (Application)
    0x85, 0x10,        //   Report ID (0x10)
    0x75, 0x08,        //   Report Size (8)
    0x95, 0x06,        //   Report Count (6)
    0x15, 0x00,        //   Logical Minimum (0)
    0x26, 0xFF, 0x00,  //   Logical Maximum (255)
    0x09, 0x01,        //   Usage (1)
    0x81, 0x00,        //   Input (Data, Array, Absolute)
    0x09, 0x01,        //   Usage (1)
    0x91, 0x00,        //   Output (Data, Array, Absolute)
    0xC0,              // End Collection
    0x06, 0x00, 0xFF,  // Usage Page (0xFF00)
    0x09, 0x02,        // Usage (2)
    0xA1, 0x01,        // Collection (Application)
    0x85, 0x11,        //   Report ID (0x11)
    0x75, 0x08,        //   Report Size (8)
    0x95, 0x13,        //   Report Count (19)
    0x15, 0x00,        //   Logical Minimum (0)
    0x26, 0xFF, 0x00,  //   Logical Maximum (255)
    0x09, 0x02,        //   Usage (2)
    0x81, 0x00,        //   Input (Data, Array, Absolute)
    0x09, 0x02,        //   Usage (2)
    0x91, 0x00,        //   Output (Data, Array, Absolute)
    0xC0,              // End Collection
};

// A receiver the kernel's receiver driver (hid-logitech-dj) knows, as Unifying and Nano
// receivers have it: the HID++ collections and a DJ collection with its short (0x20, 14
// data bytes) and long (0x21, 31) reports. The driver switches such a receiver to DJ mode
// through report 0x20 and cannot bind it without; this receiver takes those requests and
// stays as it is.
constexpr std::array<uint8_t, 93> kDjReceiverDescriptor = [] {
  constexpr std::array<uint8_t, 39> djCollection = {
      0x06, 0x00, 0xFF,  // Usage Page (0xFF00)
      0x09, 0x04,        // Usage (4)
      0xA1, 0x01,        // Collection (Application)
      0x85, 0x20,        //   Report ID (0x20)
      0x75, 0x08,        //   Report Size (8)
      0x95, 0x0E,        //   Report Count (14)
      0x15, 0x00,        //   Logical Minimum (0)
      0x26, 0xFF, 0x00,  //   Logical Maximum (255)
      0x09, 0x41,        //   Usage (0x41)
      0x81, 0x00,        //   Input (Data, Array, Absolute)
      0x09, 0x41,        //   Usage (0x41)
      0x91, 0x00,        //   Output (Data, Array, Absolute)
      0x85, 0x21,        //   Report ID (0x21)
      0x95, 0x1F,        //   Report Count (31)
      0x09, 0x42,        //   Usage (0x42)
      0x81, 0x00,        //   Input (Data, Array, Absolute)
      0x09, 0x42,        //   Usage (0x42)
      0x91, 0x00,        //   Output (Data, Array, Absolute)
      0xC0,              // End Collection
  };
  std::array<uint8_t, 93> all{};
  std::copy(kReportDescriptor.begin(), kReportDescriptor.end(), all.begin());
  std::copy(djCollection.begin(), djCollection.end(), all.begin() + kReportDescriptor.size());
  return all;
}();

// A mouse over Bluetooth: its mouse collection (report 2, the layout of
// SimDeviceEvents::mouseWheel), so the kernel makes an input device of it, and its own
// HID++ collection on vendor page 0xFF43 with the long report only.
constexpr std::array<uint8_t, 97> kBluetoothReportDescriptor = {
    0x05, 0x01,        // Usage Page (Generic Desktop)
    0x09, 0x02,        // Usage (Mouse)
    0xA1, 0x01,        // Collection (Application)
    0x85, 0x02,        //   Report ID (2)
    0x09, 0x01,        //   Usage (Pointer)
    0xA1, 0x00,        //   Collection (Physical)
    0x05, 0x09,        //     Usage Page (Button)
    0x19, 0x01,        //     Usage Minimum (1)
    0x29, 0x08,        //     Usage Maximum (8)
    0x15, 0x00,        //     Logical Minimum (0)
    0x25, 0x01,        //     Logical Maximum (1)
    0x75, 0x01,        //     Report Size (1)
    0x95, 0x08,        //     Report Count (8)
    0x81, 0x02,        //     Input (Data, Variable, Absolute)
    0x05, 0x01,        //     Usage Page (Generic Desktop)
    0x16, 0x01, 0x80,  //     Logical Minimum (-32767)
    0x26, 0xFF, 0x7F,  //     Logical Maximum (32767)
    0x75, 0x10,        //     Report Size (16)
    0x95, 0x02,        //     Report Count (2)
    0x09, 0x30,        //     Usage (X)
    0x09, 0x31,        //     Usage (Y)
    0x81, 0x06,        //     Input (Data, Variable, Relative)
    0x15, 0x81,        //     Logical Minimum (-127)
    0x25, 0x7F,        //     Logical Maximum (127)
    0x75, 0x08,        //     Report Size (8)
    0x95, 0x01,        //     Report Count (1)
    0x09, 0x38,        //     Usage (Wheel)
    0x81, 0x06,        //     Input (Data, Variable, Relative)
    0x05, 0x0C,        //     Usage Page (Consumer)
    0x0A, 0x38, 0x02,  //     Usage (AC Pan)
    0x95, 0x01,        //     Report Count (1)
    0x81, 0x06,        //     Input (Data, Variable, Relative)
    0xC0,              //   End Collection
    0xC0,              // End Collection
    0x06, 0x43, 0xFF,  // Usage Page (0xFF43)
    0x0A, 0x02, 0x02,  // Usage (0x0202)
    0xA1, 0x01,        // Collection (Application)
    0x85, 0x11,        //   Report ID (0x11)
    0x75, 0x08,        //   Report Size (8)
    0x95, 0x13,        //   Report Count (19)
    0x15, 0x00,        //   Logical Minimum (0)
    0x26, 0xFF, 0x00,  //   Logical Maximum (255)
    0x09, 0x02,        //   Usage (2)
    0x81, 0x00,        //   Input (Data, Array, Absolute)
    0x09, 0x02,        //   Usage (2)
    0x91, 0x00,        //   Output (Data, Array, Absolute)
    0xC0,              // End Collection
};

// Copies text into a fixed, NUL-terminated field of a uhid request.
template <std::size_t N>
void copyText(uint8_t (&field)[N], const std::string& text) {
  const std::size_t n = std::min(text.size(), N - 1);
  std::memcpy(field, text.data(), n);
  field[n] = 0;
}

}  // namespace

std::span<const uint8_t> UhidDevice::reportDescriptor(bool bluetooth, bool djReports) {
  if (bluetooth) return kBluetoothReportDescriptor;
  if (djReports) return kDjReceiverDescriptor;
  return kReportDescriptor;
}

UhidDevice::UhidDevice(std::shared_ptr<VirtualReceiver> receiver, Options options)
    : receiverPtr(std::move(receiver)), deviceOptions(std::move(options)) {
  // Unique up to its last '/': the receiver driver takes devices whose phys agree there
  // for interfaces of one receiver. The "pelmarik" prefix keeps the evdev tap off the
  // simulated mouse's input device, as off every device this project makes.
  static std::atomic<unsigned> serial{0};
  physText = fmt::format("pelmarik-sim-{}-{}/uhid", ::getpid(), serial.fetch_add(1) + 1);
}

std::string UhidDevice::describeOpener(bool hidrawNodeExists, const std::string& driver) {
  if (driver == "logitech-djreceiver") return "the kernel's logitech-djreceiver driver";
  if (!hidrawNodeExists) return "the kernel's " + (driver.empty() ? std::string("HID") : driver) + " driver (probing)";
  return "a program (its hidraw node or input device)";
}

std::string UhidDevice::openerNow() const {
  // Found by name ("0005:046D:B034.000N", the newest of them) and read through links and
  // directories only: reading its uevent waits for the device lock, which the probing
  // driver holds while it waits for our answers on this very thread.
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path devices = fs::path(deviceOptions.sysfsRoot) / "bus/hid/devices";
  const bool bluetooth = receiverPtr->usagePage() == HIDPP::bluetoothUsagePage;
  const std::string prefix = fmt::format("{:04X}:{:04X}:{:04X}.", bluetooth ? BUS_BLUETOOTH : BUS_USB,
                                         receiverPtr->vendorID(), receiverPtr->productID());
  std::optional<fs::path> newest;
  unsigned long newestInstance = 0;
  for (const auto& entry : fs::directory_iterator(devices, ec)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind(prefix, 0) != 0) continue;
    const unsigned long instance = std::strtoul(name.c_str() + prefix.size(), nullptr, 16);
    if (!newest || instance > newestInstance) {
      newest = entry.path();
      newestInstance = instance;
    }
  }
  if (!newest) return "a host (no " + prefix + "* in " + devices.string() + ")";
  std::string driver;
  const fs::path link = fs::read_symlink(*newest / "driver", ec);
  if (!ec) driver = link.filename().string();
  return describeOpener(fs::exists(*newest / "hidraw", ec), driver);
}

UhidDevice::~UhidDevice() { stop(); }

void UhidDevice::log(const std::string& line) const {
  if (deviceOptions.log) deviceOptions.log(line);
}

bool UhidDevice::writeEvent(const void* event, std::size_t size) {
  MutexLock lock(writeMutex);
  if (uhidFd < 0) return false;
  ssize_t n;
  do {
    n = write(uhidFd, event, size);
  } while (n < 0 && errno == EINTR);
  return n == static_cast<ssize_t>(size);
}

std::optional<std::string> UhidDevice::start() {
  if (readerThread.joinable() || stopping.load()) return "device already started";
  int fd = open(deviceOptions.uhidPath.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return simErrnoText("cannot open " + deviceOptions.uhidPath);
  return start(fd);
}

std::optional<std::string> UhidDevice::start(int fd) {
  if (readerThread.joinable() || stopping.load()) {
    ::close(fd);
    return "device already started";
  }
  uhidFd = fd;
  int wake[2];
  if (pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) {
    std::string e = simErrnoText("pipe");
    ::close(uhidFd);
    uhidFd = -1;
    return e;
  }
  wakeRead = wake[0];
  wakeWrite = wake[1];

  // uhid_event is about 4 KiB: keep it off the stack of whoever calls start().
  auto create = std::make_unique<uhid_event>();
  std::memset(create.get(), 0, sizeof(uhid_event));
  create->type = UHID_CREATE2;
  auto& req = create->u.create2;
  copyText(req.name, receiverPtr->productName());
  copyText(req.phys, physText);
  const bool bluetooth = receiverPtr->usagePage() == HIDPP::bluetoothUsagePage;
  // A Bolt receiver has no DJ mode (nor does the kernel's receiver driver list it).
  const std::span<const uint8_t> descriptor =
      reportDescriptor(bluetooth, receiverPtr->productID() != HIDPP::logiBoltProductID);
  req.rd_size = static_cast<uint16_t>(descriptor.size());
  req.bus = bluetooth ? BUS_BLUETOOTH : BUS_USB;
  req.vendor = static_cast<uint32_t>(receiverPtr->vendorID());
  req.product = static_cast<uint32_t>(receiverPtr->productID());
  req.version = 0x0100;
  std::memcpy(req.rd_data, descriptor.data(), descriptor.size());
  if (!writeEvent(create.get(), sizeof(uhid_event))) {
    std::string e = simErrnoText("UHID_CREATE2 on " + deviceOptions.uhidPath);
    for (int* fd : {&uhidFd, &wakeRead, &wakeWrite}) {
      ::close(*fd);
      *fd = -1;
    }
    return e;
  }

  scheduler = std::make_unique<ReportScheduler>([this](const SimReport& r, uint64_t) { deliver(r); });
  // Scripted events come without the reply latency.
  eventSink = receiverPtr->subscribe([this](const SimReport& r, std::chrono::microseconds delay) {
    postInput(r, ReportScheduler::Clock::now() + delay);
  });
  readerThread = std::thread([this] { run(); });
  log(fmt::format("uhid device {:04X}:{:04X} \"{}\" created on the {} bus", receiverPtr->vendorID(),
                  receiverPtr->productID(), receiverPtr->productName(), bluetooth ? "Bluetooth" : "USB"));
  return std::nullopt;
}

void UhidDevice::stop() {
  if (stopping.exchange(true)) return;
  if (eventSink != 0) receiverPtr->unsubscribe(eventSink);
  if (wakeWrite >= 0) {
    const char byte = 1;
    [[maybe_unused]] auto ignored = write(wakeWrite, &byte, 1);
  }
  if (readerThread.joinable()) readerThread.join();
  if (scheduler) scheduler->stop();
  if (uhidFd >= 0) {
    // Closing /dev/uhid destroys the device too; saying so first keeps the order explicit.
    uhid_event destroy{};
    destroy.type = UHID_DESTROY;
    writeEvent(&destroy, sizeof(destroy.type));
    MutexLock lock(writeMutex);
    ::close(uhidFd);
    uhidFd = -1;
    log("uhid device destroyed (unplugged)");
  }
  for (int* fd : {&wakeRead, &wakeWrite}) {
    if (*fd >= 0) ::close(*fd);
    *fd = -1;
  }
}

bool UhidDevice::hostOpen() const {
  MutexLock lock(hostMutex);
  return hostIsOpen;
}

void UhidDevice::run() {
  // One event per read, into a buffer reused for all of them (4 KiB: not on the stack).
  auto event = std::make_unique<uhid_event>();
  while (!stopping.load()) {
    pollfd fds[2] = {{wakeRead, POLLIN, 0}, {uhidFd, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      log(simErrnoText("poll"));
      break;
    }
    if (fds[0].revents) break;
    if (fds[1].revents & (POLLERR | POLLHUP | POLLNVAL)) {
      log("uhid closed by the kernel");
      break;
    }
    if (!(fds[1].revents & POLLIN)) continue;
    ssize_t n = read(uhidFd, event.get(), sizeof(uhid_event));
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) {
      log(simErrnoText("read uhid"));
      break;
    }
    handleEvent(*event);
  }
}

void UhidDevice::handleEvent(const uhid_event& event) {
  switch (event.type) {
    case UHID_START:
      isStarted.store(true);
      log("uhid device started by the kernel");
      break;
    case UHID_STOP:
      isStarted.store(false);
      log("uhid device stopped by the kernel");
      break;
    case UHID_OPEN: {
      {
        MutexLock lock(hostMutex);
        hostIsOpen = true;
      }
      hostOpenCount.fetch_add(1);
      log("device opened by " + openerNow());
      break;
    }
    case UHID_CLOSE: {
      MutexLock lock(hostMutex);
      hostIsOpen = false;
      log("device closed by its last host");
      break;
    }
    case UHID_OUTPUT: {
      const auto& out = event.u.output;
      const std::size_t n = std::min<std::size_t>(out.size, sizeof(out.data));
      if (out.rtype == UHID_OUTPUT_REPORT) answerOutput({out.data, n}, "host");
      break;
    }
    case UHID_GET_REPORT: {
      // The receiver has no feature reports; a prompt refusal spares the caller the kernel's timeout.
      uhid_event reply{};
      reply.type = UHID_GET_REPORT_REPLY;
      reply.u.get_report_reply.id = event.u.get_report.id;
      reply.u.get_report_reply.err = EIO;
      writeEvent(&reply, sizeof(reply));
      break;
    }
    case UHID_SET_REPORT: {
      // How a kernel driver sends: the HID++ driver its requests, the receiver driver
      // its DJ-mode reports (0x20, 0x21), which this receiver takes and ignores, as a
      // receiver without DJ mode would. The reply comes first: the kernel waits for it.
      const auto& set = event.u.set_report;
      const std::size_t n = std::min<std::size_t>(set.size, sizeof(set.data));
      const uint8_t id = n > 0 ? set.data[0] : 0;
      const bool hidpp = id == HIDPP::shortReportID || id == HIDPP::longReportID;
      const bool dj = id == 0x20 || id == 0x21;
      const bool taken = set.rtype == UHID_OUTPUT_REPORT && (hidpp || dj);
      uhid_event reply{};
      reply.type = UHID_SET_REPORT_REPLY;
      reply.u.set_report_reply.id = set.id;
      reply.u.set_report_reply.err = taken ? 0 : EIO;
      writeEvent(&reply, sizeof(reply));
      if (taken && hidpp) answerOutput({set.data, n}, "driver");
      if (taken && dj && deviceOptions.logReports) log("driver -> sim  " + hexBytes({set.data, n}) + " (DJ, ignored)");
      break;
    }
    default:
      break;
  }
}

void UhidDevice::answerOutput(std::span<const uint8_t> report, const char* from) {
  const auto receivedAt = ReportScheduler::Clock::now();
  if (deviceOptions.logReports) log(std::string(from) + " -> sim  " + hexBytes(report));
  receiverPtr->handleOutputReport(
      report, [&](const SimOutput& o) { postInput(o.report, receivedAt + deviceOptions.latency + o.delay); });
}

void UhidDevice::postInput(const SimReport& report, std::chrono::steady_clock::time_point due) {
  if (scheduler) scheduler->post(report, due, 0);
}

void UhidDevice::deliver(const SimReport& report) {
  // Between the kernel's stop and start (a driver restarting it) it takes no input.
  if (!isStarted.load()) return;
  // Only the used part is written, so only that part is filled.
  uhid_event input;
  input.type = UHID_INPUT2;
  input.u.input2.size = report.size;
  std::memcpy(input.u.input2.data, report.bytes.data(), report.size);
  const std::size_t length = offsetof(uhid_event, u.input2.data) + report.size;
  if (!writeEvent(&input, length)) {
    log(simErrnoText("input report dropped"));
  } else if (deviceOptions.logReports) {
    log("sim -> host  " + hexBytes(report.view()));
  }
}

}  // namespace pelmarik

// UhidDevice against a stand-in kernel: the test holds the other end of a SOCK_SEQPACKET
// pair and speaks the uhid protocol on it, so device creation, the exchange, host
// open/close and unplugging run here without /dev/uhid. The real kernel path is covered
// by the VM tests (Tests/vm).
#include <gtest/gtest.h>
#include <linux/uhid.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "PelmarikSim/DefaultProfiles.h"
#include "PelmarikSimUhid/UhidDevice.h"

namespace pelmarik {
namespace {

using namespace std::chrono_literals;

// Root ping to slot 1 with software ID 0xA and payload 0x5A, as a long report.
const std::array<uint8_t, 20> kPing{0x11, 0x01, 0x00, 0x1A, 0x00, 0x00, 0x5A};

// Plays the kernel's side of uhid. The UhidDevice under test gets one end of a socket pair through
// start(fd), and this class reads and writes uhid_event structs on the other end.
class FakeKernel {
 public:
  // Construction does not abort. A socketpair failure is recorded as a test failure, and a start
  // failure is kept in startError for each test to assert on.
  explicit FakeKernel(std::chrono::microseconds latency = {}, ReceiverProfile profile = DefaultProfiles::boltReceiver())
      : receiver_(std::make_shared<VirtualReceiver>(std::move(profile))) {
    int fds[2];
    // SOCK_SEQPACKET keeps message boundaries, so each write and read carries exactly one
    // uhid_event.
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds), 0);
    // fds[1] stays here as the kernel's end; fds[0] is handed to the device.
    kernel_ = fds[1];
    UhidDevice::Options options;
    options.latency = latency;
    device_ = std::make_unique<UhidDevice>(receiver_, options);
    error_ = device_->start(fds[0]);
  }
  ~FakeKernel() {
    // The device is destroyed before the kernel end is closed, so it shuts down while its peer is
    // still open.
    device_.reset();
    ::close(kernel_);
  }

  UhidDevice& device() { return *device_; }
  VirtualReceiver& receiver() { return *receiver_; }
  const std::optional<std::string>& startError() const { return error_; }

  // Writes a whole uhid_event; a short write fails the test and returns from this helper early.
  void send(const uhid_event& event) {
    ASSERT_EQ(write(kernel_, &event, sizeof(event)), static_cast<ssize_t>(sizeof(event)));
  }
  void send(uint32_t type) {
    uhid_event e{};
    e.type = type;
    send(e);
  }
  void output(std::span<const uint8_t> report) {
    uhid_event e{};
    e.type = UHID_OUTPUT;
    e.u.output.size = static_cast<uint16_t>(report.size());
    e.u.output.rtype = UHID_OUTPUT_REPORT;
    // The report bytes are copied into the event's output buffer, with size and rtype describing
    // them as one output report.
    std::memcpy(e.u.output.data, report.data(), report.size());
    send(e);
  }

  // The next event the device writes, or nullopt after `wait` (or at end of stream).
  std::optional<uhid_event> next(std::chrono::milliseconds wait = 2000ms) {
    // Polling first turns a silent device into nullopt after `wait` instead of a blocking read. A
    // poll time-out or error also gives nullopt.
    pollfd p{kernel_, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(wait.count())) <= 0) return std::nullopt;
    auto e = std::make_unique<uhid_event>();
    // The event is zeroed so any fields beyond what the read filled stay 0.
    std::memset(e.get(), 0, sizeof(uhid_event));
    // A read of 0 means the device closed its end, which is also reported as nullopt.
    if (read(kernel_, e.get(), sizeof(uhid_event)) <= 0) return std::nullopt;
    return *e;
  }
  // The next input report, skipping nothing else: any other event fails the test.
  std::optional<std::vector<uint8_t>> nextInput(std::chrono::milliseconds wait = 2000ms) {
    auto e = next(wait);
    if (!e) return std::nullopt;
    EXPECT_EQ(e->type, UHID_INPUT2);
    // The payload is input2.data cut to input2.size bytes.
    return std::vector<uint8_t>(e->u.input2.data, e->u.input2.data + e->u.input2.size);
  }
  // The device has closed its end.
  bool deviceClosed() {
    pollfd p{kernel_, POLLIN, 0};
    // A zero-timeout poll: POLLHUP on the socket means the device's end is closed.
    return poll(&p, 1, 0) == 1 && (p.revents & POLLHUP);
  }
  // Plugged in, started and opened by a host.
  void openByHost() {
    // The device must announce itself with CREATE2 before anything else. START and OPEN are then
    // sent, and hostOpen is polled for up to 200 × 5 ms = 1 s because the device handles them
    // asynchronously.
    auto created = next();
    ASSERT_TRUE(created);
    ASSERT_EQ(created->type, UHID_CREATE2);
    send(UHID_START);
    send(UHID_OPEN);
    for (int i = 0; i < 200 && !device_->hostOpen(); ++i) std::this_thread::sleep_for(5ms);
    ASSERT_TRUE(device_->hostOpen());
  }

 private:
  std::shared_ptr<VirtualReceiver> receiver_;
  std::unique_ptr<UhidDevice> device_;
  std::optional<std::string> error_;
  int kernel_ = -1;
};

bool isPingReply(const std::vector<uint8_t>& r) {
  // Checks the long report, device 1, feature index 0, function/software ID 0x1A and the echoed
  // payload 0x5A. Bytes 4 and 5, the protocol version, are not checked.
  return r.size() == 20 && r[0] == 0x11 && r[1] == 0x01 && r[2] == 0x00 && r[3] == 0x1A && r[6] == 0x5A;
}

// (report ID, "in"/"out", bits, usage page) of every input and output main item.
std::set<std::tuple<int, std::string, int, int>> mainItems(std::span<const uint8_t> rd) {
  // Walks HID report descriptor short items, tracking the current global Usage Page, Report ID,
  // Report Size and Report Count. Each Input or Output main item is recorded with those values.
  std::set<std::tuple<int, std::string, int, int>> items;
  int usagePage = 0, reportID = 0, reportSize = 0, reportCount = 0;
  for (std::size_t i = 0; i < rd.size();) {
    const uint8_t prefix = rd[i];
    // The low two prefix bits give the data size: 0, 1 or 2 bytes, and code 3 means 4 bytes.
    const std::size_t size = (prefix & 3) == 3 ? 4 : (prefix & 3);
    uint32_t value = 0;
    // The data is little-endian; bytes past the end of the descriptor are not read.
    for (std::size_t b = 0; b < size && i + 1 + b < rd.size(); ++b) value |= uint32_t(rd[i + 1 + b]) << (8 * b);
    // Masking with 0xFC keeps tag and type. 0x04, 0x74, 0x84 and 0x94 are the Usage Page, Report
    // Size, Report ID and Report Count globals; 0x80 and 0x90 are the Input and Output main items.
    switch (prefix & 0xFC) {
      case 0x04:
        usagePage = int(value);
        break;
      case 0x74:
        reportSize = int(value);
        break;
      case 0x84:
        reportID = int(value);
        break;
      case 0x94:
        reportCount = int(value);
        break;
      case 0x80:
        // Bits are size × count, e.g. Report Size 8 × Count 19 = 152 bits, the payload of a
        // 20-byte report after its ID byte.
        items.insert({reportID, "in", reportSize * reportCount, usagePage});
        break;
      case 0x90:
        items.insert({reportID, "out", reportSize * reportCount, usagePage});
        break;
      default:
        break;
    }
    i += 1 + size;
  }
  return items;
}

// A receiver other than Bolt also has the DJ reports, without which the kernel's receiver
// driver fails to bind it (and then no driver does: no hidraw node at all).
TEST(UhidDevice, CreatesAUsbReceiverWithBothHidppReportsOnTheVendorPage) {
  struct Case {
    const char* what;
    std::optional<int> productID;
    std::optional<std::string> name;
    bool dj;
  };
  // The Bolt row keeps the profile as is and expects product 0xC548 and the name "USB Receiver".
  // The other row overrides both and also expects the DJ reports.
  for (const Case& c : {Case{"Bolt default", {}, {}, false}, Case{"other receiver", 0xC52B, "Other Receiver", true}}) {
    SCOPED_TRACE(c.what);
    ReceiverProfile profile = DefaultProfiles::boltReceiver();
    if (c.productID) profile.productID = *c.productID;
    if (c.name) profile.product = *c.name;
    FakeKernel kernel({}, profile);
    // The streamed *startError() is only evaluated when the assertion fails, that is, when an
    // error is present.
    ASSERT_FALSE(kernel.startError()) << *kernel.startError();
    auto created = kernel.next();
    ASSERT_TRUE(created);
    ASSERT_EQ(created->type, UHID_CREATE2);
    const auto& req = created->u.create2;
    EXPECT_EQ(req.bus, BUS_USB);
    EXPECT_EQ(req.vendor, 0x046Du);
    EXPECT_EQ(req.product, static_cast<uint32_t>(c.productID.value_or(0xC548)));
    EXPECT_STREQ(reinterpret_cast<const char*>(req.name), c.name.value_or("USB Receiver").c_str());
    // The descriptor sent must match, byte for byte, the one reportDescriptor builds with the same
    // DJ flag.
    const auto descriptor = UhidDevice::reportDescriptor(false, c.dj);
    ASSERT_EQ(req.rd_size, descriptor.size());
    EXPECT_EQ(std::memcmp(req.rd_data, descriptor.data(), req.rd_size), 0);
    // Payload bits exclude the report ID: 6 bytes for the 7-byte short report and 19 for the
    // 20-byte long one. The DJ reports carry 14 and 31 bytes.
    std::set<std::tuple<int, std::string, int, int>> want{{0x10, "in", 6 * 8, 0xFF00},
                                                          {0x10, "out", 6 * 8, 0xFF00},
                                                          {0x11, "in", 19 * 8, 0xFF00},
                                                          {0x11, "out", 19 * 8, 0xFF00}};
    if (c.dj) {
      want.insert({{0x20, "in", 14 * 8, 0xFF00},
                   {0x20, "out", 14 * 8, 0xFF00},
                   {0x21, "in", 31 * 8, 0xFF00},
                   {0x21, "out", 31 * 8, 0xFF00}});
    }
    EXPECT_EQ(mainItems({req.rd_data, req.rd_size}), want);
  }
}

TEST(UhidDevice, CreatesABluetoothMouseWithTheLongReportOnItsOwnPage) {
  FakeKernel kernel({}, DefaultProfiles::bluetoothMouse());
  ASSERT_FALSE(kernel.startError()) << *kernel.startError();
  auto created = kernel.next();
  ASSERT_TRUE(created);
  ASSERT_EQ(created->type, UHID_CREATE2);
  const auto& req = created->u.create2;
  EXPECT_EQ(req.bus, BUS_BLUETOOTH);
  EXPECT_EQ(req.product, 0xB034u);
  EXPECT_STREQ(reinterpret_cast<const char*>(req.name), "MX Master 3S");
  // A mouse collection (8 buttons, X/Y, wheel, horizontal wheel), so the kernel makes an
  // input device, beside the HID++ collection.
  const std::set<std::tuple<int, std::string, int, int>> want{
      {0x02, "in", 8, 0x09}, {0x02, "in", 32, 0x01},       {0x02, "in", 8, 0x01},
      {0x02, "in", 8, 0x0C}, {0x11, "in", 19 * 8, 0xFF43}, {0x11, "out", 19 * 8, 0xFF43}};
  EXPECT_EQ(mainItems({req.rd_data, req.rd_size}), want);

  // Through the device, as through the model: the long ping answered, the short one not.
  kernel.send(UHID_START);
  kernel.send(UHID_OPEN);
  for (int i = 0; i < 200 && !kernel.device().hostOpen(); ++i) std::this_thread::sleep_for(5ms);
  const std::array<uint8_t, 7> shortPing{0x10, 0xFF, 0x00, 0x1A, 0x00, 0x00, 0x5A};
  // The short ping goes first. The single long reply checked below, with nothing more within 100
  // ms, shows the short one was dropped.
  kernel.output(shortPing);
  std::array<uint8_t, 20> longPing{};
  std::copy(shortPing.begin(), shortPing.end(), longPing.begin());
  longPing[0] = 0x11;
  kernel.output(longPing);
  auto reply = kernel.nextInput();
  ASSERT_TRUE(reply);
  EXPECT_EQ((*reply)[0], 0x11);
  EXPECT_EQ((*reply)[1], 0xFF);
  EXPECT_EQ((*reply)[6], 0x5A);
  EXPECT_EQ(kernel.nextInput(100ms), std::nullopt) << "nothing answers the short ping";
}

TEST(UhidDevice, AnswersOutputReportsWhileOpenAndRefusesOtherRequests) {
  FakeKernel kernel;
  ASSERT_FALSE(kernel.startError());
  kernel.openByHost();
  kernel.output(kPing);
  auto reply = kernel.nextInput();
  ASSERT_TRUE(reply);
  EXPECT_TRUE(isPingReply(*reply));
  EXPECT_TRUE(kernel.device().hostOpen());
  // Exactly one request reached the model, so the output was handed over once.
  EXPECT_EQ(kernel.receiver().requestCount(), 1u);

  // A feature-report read must be answered, or the caller waits for the kernel's time-out.
  uhid_event get{};
  get.type = UHID_GET_REPORT;
  // The reply must echo the request id 77 so the kernel can pair them; a nonzero err refuses the
  // read.
  get.u.get_report.id = 77;
  get.u.get_report.rnum = 0x10;
  kernel.send(get);
  auto answer = kernel.next();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->type, UHID_GET_REPORT_REPLY);
  EXPECT_EQ(answer->u.get_report_reply.id, 77u);
  EXPECT_NE(answer->u.get_report_reply.err, 0);

  // A sleeping device's link-lost notice and a wake's reconnection come as input reports.
  ASSERT_EQ(kernel.receiver().sleep(1), SimEventOutcome::sent);
  EXPECT_TRUE(kernel.nextInput());
  ASSERT_EQ(kernel.receiver().wake(1), SimEventOutcome::sent);
  auto linkUp = kernel.nextInput();
  auto reconnection = kernel.nextInput();
  ASSERT_TRUE(linkUp && reconnection);
  EXPECT_EQ((*reconnection)[1], 0x01);
}

// The kernel's HID++ driver sends its requests as SET_REPORT and closes the device after
// its probe, yet keeps reading: replies and events reach the kernel with no host open.
TEST(UhidDevice, AnswersADriversSetReportAndReportsWithNoHostOpen) {
  FakeKernel kernel;
  ASSERT_FALSE(kernel.startError());
  kernel.openByHost();
  struct Case {
    const char* name;
    uint8_t reportID;
    uint8_t rtype;
    bool accepted;
    bool answered;
  };
  const Case cases[] = {
      {"HID++ long request", 0x11, UHID_OUTPUT_REPORT, true, true},
      {"HID++ short request", 0x10, UHID_OUTPUT_REPORT, true, true},
      {"receiver driver's DJ report", 0x20, UHID_OUTPUT_REPORT, true, false},
      {"unknown report", 0x05, UHID_OUTPUT_REPORT, false, false},
      {"feature report", 0x11, UHID_FEATURE_REPORT, false, false},
  };
  // Ids start at 101 and rise per row, so each SET_REPORT_REPLY is matched against its own
  // request.
  uint32_t id = 100;
  for (const Case& c : cases) {
    uhid_event set{};
    set.type = UHID_SET_REPORT;
    set.u.set_report.id = ++id;
    set.u.set_report.rtype = c.rtype;
    set.u.set_report.rnum = c.reportID;
    // The size follows the report ID (7 for 0x10, else 20). The ping body is copied in, and byte 0
    // is then overwritten with the row's ID.
    set.u.set_report.size = c.reportID == 0x10 ? 7 : 20;
    std::copy(kPing.begin(), kPing.begin() + set.u.set_report.size, set.u.set_report.data);
    set.u.set_report.data[0] = c.reportID;
    kernel.send(set);
    auto answer = kernel.next();
    ASSERT_TRUE(answer) << c.name;
    ASSERT_EQ(answer->type, UHID_SET_REPORT_REPLY) << c.name << ": the reply to SET_REPORT comes first";
    EXPECT_EQ(answer->u.set_report_reply.id, id) << c.name;
    EXPECT_EQ(answer->u.set_report_reply.err == 0, c.accepted) << c.name;
    // Rows expecting silence wait only 150 ms; an answer arriving within that window still fails
    // the row.
    auto reply = kernel.nextInput(c.answered ? 2000ms : 150ms);
    EXPECT_EQ(reply.has_value(), c.answered) << c.name;
    if (reply) {
      EXPECT_EQ((*reply)[6], 0x5A) << c.name;
    }
  }

  kernel.send(UHID_CLOSE);
  // CLOSE is handled asynchronously, so hostOpen is polled until it drops, for up to 1 s.
  for (int i = 0; i < 200 && kernel.device().hostOpen(); ++i) std::this_thread::sleep_for(5ms);
  ASSERT_FALSE(kernel.device().hostOpen());
  ASSERT_EQ(kernel.receiver().setBattery(1, 40, 0), SimEventOutcome::sent);
  auto battery = kernel.nextInput();
  ASSERT_TRUE(battery) << "an event with no host open did not reach the kernel";
  // The battery event for slot 1 still arrives, with byte 1 as its device index.
  EXPECT_EQ((*battery)[1], 0x01);

  // Stopped by the kernel (a driver restarting the device): nothing is written then.
  kernel.send(UHID_STOP);
  // After STOP, an event is triggered, and nothing may reach the kernel end within 200 ms.
  for (int i = 0; i < 200 && kernel.device().started(); ++i) std::this_thread::sleep_for(5ms);
  kernel.receiver().setBattery(1, 30, 0);
  EXPECT_FALSE(kernel.next(200ms));
}

TEST(UhidDevice, TellsTheKernelsDriverFromAProgram) {
  struct Case {
    bool hidraw;
    const char* driver;
    const char* opener;
  };
  const Case cases[] = {
      {false, "logitech-hidpp-device", "the kernel's logitech-hidpp-device driver (probing)"},
      {false, "", "the kernel's HID driver (probing)"},
      {true, "logitech-djreceiver", "the kernel's logitech-djreceiver driver"},
      {true, "logitech-hidpp-device", "a program (its hidraw node or input device)"},
      {true, "hid-generic", "a program (its hidraw node or input device)"},
  };
  for (const Case& c : cases) {
    // Without hidraw the opener is a kernel driver probing, named when a driver name is known.
    // With hidraw, only the receiver driver counts as the kernel's; any other driver means a
    // program opened it.
    EXPECT_EQ(UhidDevice::describeOpener(c.hidraw, c.driver), c.opener) << c.driver << " hidraw " << c.hidraw;
  }
}

TEST(UhidDevice, WheelNotchesComeInTheWheelsCurrentResolution) {
  FakeKernel kernel({}, DefaultProfiles::bluetoothMouse());
  ASSERT_FALSE(kernel.startError());
  kernel.openByHost();
  struct Case {
    bool hiRes;
    int notches;
    bool horizontal;
    int8_t vertical;
    int8_t pan;
  };
  // Each notch is its own 8-byte report with ID 0x02. Vertical motion goes in byte 6, scaled by 8
  // when hi-res is on (-2 notches gives two reports of -8). Horizontal motion goes in byte 7,
  // unscaled in both rows.
  const Case cases[] = {{false, 1, false, 1, 0},
                        {true, 1, false, 8, 0},
                        {true, -2, false, -8, 0},
                        {true, 1, true, 0, 1},
                        {false, -1, true, 0, -1}};
  for (const Case& c : cases) {
    // Index 0xFF addresses the directly attached mouse; only its hi-res flag changes between rows.
    kernel.receiver().updateDevice(0xFF, [&](DeviceProfile& d) { d.hiResScroll = c.hiRes; });
    ASSERT_EQ(kernel.receiver().wheel(0xFF, c.notches, c.horizontal), SimEventOutcome::sent);
    for (int i = 0; i < std::abs(c.notches); ++i) {
      auto report = kernel.nextInput();
      ASSERT_TRUE(report);
      ASSERT_EQ(report->size(), 8u);
      EXPECT_EQ((*report)[0], 0x02);
      EXPECT_EQ(static_cast<int8_t>((*report)[6]), c.vertical) << "hi-res " << c.hiRes << " notches " << c.notches;
      EXPECT_EQ(static_cast<int8_t>((*report)[7]), c.pan) << "hi-res " << c.hiRes << " notches " << c.notches;
    }
  }
  // Zero notches sends nothing and reports unchanged.
  EXPECT_EQ(kernel.receiver().wheel(0xFF, 0, false), SimEventOutcome::unchanged);
}

TEST(UhidDevice, AReceiversMouseHasNoWheelReportsHere) {
  VirtualReceiver receiver(DefaultProfiles::boltReceiver());
  // The receiver's mouse in slot 1 has no wheel reports here, so noFeature; slot 5 is empty, so
  // noDevice.
  EXPECT_EQ(receiver.wheel(1, 1, false), SimEventOutcome::noFeature);
  EXPECT_EQ(receiver.wheel(5, 1, false), SimEventOutcome::noDevice);
}

TEST(UhidDevice, StopDestroysTheDeviceOnceAndReleasesTheDescriptor) {
  // A 200 ms latency keeps the ping's reply pending when the device is stopped.
  FakeKernel kernel(200ms);
  ASSERT_FALSE(kernel.startError());
  kernel.openByHost();
  kernel.output(kPing);  // its reply is still pending when the device goes
  // Read by the device first: a socket closed with unread data would reset our end.
  for (int i = 0; i < 200 && kernel.receiver().requestCount() == 0; ++i) std::this_thread::sleep_for(5ms);
  kernel.device().stop();
  // A second stop must neither write a second DESTROY nor fail.
  kernel.device().stop();
  auto destroyed = kernel.next();
  ASSERT_TRUE(destroyed);
  EXPECT_EQ(destroyed->type, UHID_DESTROY);
  // 400 ms exceeds the 200 ms latency, so a pending reply written after DESTROY would show up
  // here.
  EXPECT_FALSE(kernel.next(400ms)) << "the device wrote after it was destroyed";
  EXPECT_TRUE(kernel.deviceClosed());
  // start() after stop returns an error message instead of starting again.
  EXPECT_TRUE(kernel.device().start().has_value()) << "a stopped device started again";
}

TEST(UhidDevice, MissingUhidNodeIsAnErrorNotACrash) {
  UhidDevice::Options options;
  options.uhidPath = "/nonexistent/uhid";
  UhidDevice device(std::make_shared<VirtualReceiver>(DefaultProfiles::boltReceiver()), options);
  // start() with no descriptor opens uhidPath; the error text must name that path.
  auto error = device.start();
  ASSERT_TRUE(error);
  EXPECT_NE(error->find("/nonexistent/uhid"), std::string::npos);
}

}  // namespace
}  // namespace pelmarik

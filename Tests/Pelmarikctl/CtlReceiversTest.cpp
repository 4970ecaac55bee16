// `pelmarikctl receiver list`: every receiver plugged in, the one the agent opens, the choice.

#include <gtest/gtest.h>

#include "PelmarikCtl/CtlReceivers.h"

namespace pelmarik {
namespace {

// The vendor id is fixed to the one the list expects, so cases differ only in product id, usage
// page, node and name.
HidapiTransport::Interface iface(std::string path, int productID, int usagePage, std::string name) {
  return {std::move(path), {0x046D, productID, usagePage}, std::move(name)};
}

TEST(CtlReceivers, ListShowsEveryReceiverAndTheOneOpened) {
  const auto bolt = iface("/dev/hidraw2", 0xC548, 0xFF00, "USB Receiver");
  const auto boltMouse = iface("/dev/hidraw1", 0xC548, 0x0001, "USB Receiver");
  const auto unifying = iface("/dev/hidraw5", 0xC52B, 0xFF00, "USB Receiver");
  const auto bluetooth = iface("/dev/hidraw7", 0xB034, 0xFF43, "MX Master 3S");
  // A line shows a marker column, the product id, the receiver kind, the node and the name. "*"
  // marks the receiver the agent opens.
  const std::string boltLine = " C548  Logi Bolt   /dev/hidraw2  USB Receiver\n";
  const std::string unifyingLine = " C52B  Unifying    /dev/hidraw5  USB Receiver\n";
  const std::string opened = "* the one the agent opens\n";
  const std::string none =
      "chosen: none (Logi Bolt first); choose another with: pelmarikctl receiver use PRODUCTID|PATH\n";
  struct Case {
    const char* name;
    std::vector<HidapiTransport::Interface> interfaces;
    std::string choice;
    std::string expected;
  };
  const Case cases[] = {
      {"both, no choice: Bolt", {boltMouse, unifying, bolt}, "", " " + unifyingLine + "*" + boltLine + opened + none},
      {"both, Unifying chosen",
       {boltMouse, unifying, bolt},
       "C52B",
       "*" + unifyingLine + " " + boltLine + opened + "chosen: C52B; forget it with: pelmarikctl receiver use auto\n"},
      {"chosen by node",
       {bolt, unifying},
       "/dev/hidraw5",
       " " + boltLine + "*" + unifyingLine + opened +
           "chosen: /dev/hidraw5; forget it with: pelmarikctl receiver use auto\n"},
      {"chosen one unplugged",
       {bolt},
       "C52B",
       "*" + boltLine + opened +
           "chosen: C52B (not plugged in: Logi Bolt first); forget it with: pelmarikctl receiver use auto\n"},
      {"none, a Bluetooth mouse",
       {bluetooth},
       "",
       "no Logitech receiver is plugged in\nthe agent opens the Bluetooth mouse at /dev/hidraw7\n" + none},
      {"nothing", {}, "", "no Logitech receiver is plugged in\n" + none},
  };
  for (const auto& c : cases) EXPECT_EQ(receiverListText(c.interfaces, c.choice), c.expected) << c.name;
}

}  // namespace
}  // namespace pelmarik

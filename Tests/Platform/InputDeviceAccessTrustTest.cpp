// Trust on Linux: an evdev node to read and /dev/uinput to write, in a scratch tree
// (the test may run as root, who may read and write anything that exists).
#include <gtest/gtest.h>

#include <filesystem>

#include "PelmarikPlatform/Linux/InputDeviceAccessTrust.h"
#include "Settings/TempDir.h"

namespace pelmarik {
namespace {

TEST(InputDeviceAccessTrust, NeedsAnEventNodeAndUinput) {
  struct Case {
    const char* name;
    bool uinput;
    const char* inputEntry;  // a file under the input folder, or nullptr
    bool trusted;
  };
  const Case cases[] = {
      {"both", true, "event3", true},
      {"no uinput", false, "event3", false},
      {"no event node", true, "mouse0", false},
      {"no input folder", true, nullptr, false},
  };
  for (const auto& c : cases) {
    testing::TempDir dir;
    const std::string input = dir.file("input");
    const std::string uinput = dir.file("uinput");
    if (c.uinput) testing::writeText(uinput, "");
    if (c.inputEntry) {
      std::filesystem::create_directory(input);
      testing::writeText(input + "/" + c.inputEntry, "");
    }
    EXPECT_EQ(InputDeviceAccessTrust(input, uinput).isTrusted(false), c.trusted) << c.name;
  }
}

}  // namespace
}  // namespace pelmarik

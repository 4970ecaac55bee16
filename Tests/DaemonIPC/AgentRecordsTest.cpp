/*
 * Pins the fixed parts of the agent records: the text each enum uses on the wire, the flags
 * derived from device codes, and the values a fresh record starts with. fromRaw must match raw
 * names exactly. Each Action's numeric value must equal its position in allActions, so a new
 * action added anywhere but the end would shift every later value.
 */
#include "PelmarikCore/DaemonIPC/AgentCommand.h"
#include "PelmarikCore/DaemonIPC/AgentPaths.h"
#include "PelmarikCore/DaemonIPC/ControlMode.h"
#include "PelmarikCore/DaemonIPC/MouseAgentStatus.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include <unistd.h>

namespace pelmarik {
namespace {

TEST(AgentRecordsEnums, ActionRawValuesAreCaseNamesInOrder) {
  const char* names[] = {
      "status",
      "setMode",
      "setReverseScroll",
      "setReverseHorizontal",
      "setScrollSpeed",
      "setSmoothScroll",
      "setSmoothScrollStrength",
      "setSideButtonHorizontalScroll",
      "setLinearAcceleration",
      "setTrackingSpeed",
      "setDPI",
      "cycleDPI",
      "setDPIClutchValue",
      "setWheelMode",
      "toggleWheelMode",
      "setSmartShiftThreshold",
      "setWheelTorque",
      "setHiResScroll",
      "setButtonAction",
      "selectSlot",
      "boltDiscover",
      "boltCancel",
      "boltPair",
      "boltUnpair",
      "setLowBatteryThreshold",
      "setGlobalHotkeys",
      "resetSettings",
      "resetPeakHz",
      "reloadConfig",
      "reprobeHardware",
      "listApplications",
      "currentApplication",
      "setApplicationSetting",
      "resetApplicationSetting",
      "receiverPair",
      "receiverCancel",
      "receiverUnpair",
      "setReportRate",
  };
  // The size check comes first, so the loop below covers every action and no extra ones.
  ASSERT_EQ(allActions.size(), std::size(names));
  for (size_t i = 0; i < std::size(names); ++i) {
    EXPECT_EQ(rawValue(allActions[i]), names[i]);
    // The numeric value must equal the index, which keeps allActions in the same order as the enum
    // declaration.
    EXPECT_EQ(static_cast<size_t>(allActions[i]), i);
    EXPECT_EQ(fromRaw<AgentCommand::Action>(names[i]), allActions[i]);
  }
  // Matching is case-sensitive and does not trim, so a trailing newline or an empty name fails.
  for (const char* bad : {"Status", "SetDPI", "setdpi", "", "status\n"})
    EXPECT_FALSE(fromRaw<AgentCommand::Action>(bad)) << bad;
}

TEST(AgentRecordsEnums, ControlModeAndPhase) {
  // The enumerator macosDefault is sent as default, and its own name is not accepted on input.
  EXPECT_EQ(rawValue(ControlMode::macosDefault), "default");
  EXPECT_EQ(rawValue(ControlMode::custom), "custom");
  EXPECT_EQ(fromRaw<ControlMode>("default"), ControlMode::macosDefault);
  EXPECT_FALSE(fromRaw<ControlMode>("macosDefault"));
  EXPECT_FALSE(fromRaw<ControlMode>("Custom"));

  const char* phases[] = {"idle", "discovering", "pairing", "waitingPasskey", "succeeded", "failed"};
  ASSERT_EQ(allPhases.size(), std::size(phases));
  for (size_t i = 0; i < std::size(phases); ++i) {
    EXPECT_EQ(rawValue(allPhases[i]), phases[i]);
    EXPECT_EQ(fromRaw<BoltPairingState::Phase>(phases[i]), allPhases[i]);
  }
  EXPECT_FALSE(fromRaw<BoltPairingState::Phase>("WaitingPasskey"));
}

TEST(AgentRecordsDerived, MouseLikeKindsAndKeyboardPasskey) {
  struct KindCase {
    uint8_t code;
    bool mouseLike;
  };
  // Kind codes 2, 8 and 9 count as mouse-like. The neighbouring codes 1, 3 and 10 and the extremes
  // 0 and 255 do not.
  for (auto c : {KindCase{2, true}, KindCase{8, true}, KindCase{9, true}, KindCase{0, false}, KindCase{1, false},
                 KindCase{3, false}, KindCase{10, false}, KindCase{255, false}}) {
    BoltPairedDevice d;
    d.kindCode = c.code;
    EXPECT_EQ(d.isMouseLike(), c.mouseLike) << int(c.code);
  }
  struct AuthCase {
    uint8_t flags;
    bool keyboard;
  };
  // Only bit 0 of the flags decides the result. 0x01, 0x03 and 0xFF need a keyboard passkey, while
  // 0x02 and 0xFE, which lack that bit, do not.
  for (auto c : {AuthCase{0x00, false}, AuthCase{0x01, true}, AuthCase{0x02, false}, AuthCase{0x03, true},
                 AuthCase{0xFE, false}, AuthCase{0xFF, true}}) {
    BoltDiscoveredDevice d;
    d.authentication = c.flags;
    EXPECT_EQ(d.requiresKeyboardPasskey(), c.keyboard) << int(c.flags);
  }
}

TEST(AgentRecordsInitial, MissingMouseSnapshotAndFirstStatus) {
  MouseHardwareInfo h;
  EXPECT_FALSE(h.connected);
  // These placeholder texts are what a fresh hardware record holds before any device is found.
  EXPECT_EQ(h.receiverName, "Not connected");
  EXPECT_EQ(h.deviceName, "No Logitech HID++ mouse");
  EXPECT_EQ(h.protocolVersion, "-");
  EXPECT_EQ(h.boltMaxSlots, 6);
  EXPECT_FALSE(h.batteryPercent || h.wheelMode || h.hiResScroll || h.receiverFirmware);
  EXPECT_TRUE(h.boltPairedDevices.empty() && h.controls.empty() && h.supportedReportRatesHz.empty());

  BoltPairingState b;
  EXPECT_EQ(b.phase, BoltPairingState::Phase::idle);
  EXPECT_EQ(b.passkeyEnteredCount, 0);
  EXPECT_FALSE(b.message || b.pairedSlot);

  PollingStats p;
  EXPECT_EQ(p, (PollingStats{0, 0, 0, 0, 0, false, "CGEventTap"}));
}

TEST(AgentPaths, RealUser) {
  // Without a runtime folder: the names in /tmp.
  const char* runtimeDir = std::getenv(AgentPaths::runtimeDirVariable);
  // The value is copied before unsetenv, because the pointer from getenv may not survive the
  // change.
  const std::string savedRuntimeDir = runtimeDir ? runtimeDir : "";
  ::unsetenv(AgentPaths::runtimeDirVariable);
  const std::string uid = std::to_string(::getuid());
  struct Case {
    const char* value;  // of PELMARIK_SOCKET and PELMARIK_STATUS_FILE; nullptr = unset
    std::string socket, status;
  };
  const Case cases[] = {
      {nullptr, "/tmp/pelmarik-" + uid + ".sock", "/tmp/pelmarik-" + uid + "-status.json"},
      {"", "/tmp/pelmarik-" + uid + ".sock", "/tmp/pelmarik-" + uid + "-status.json"},
      {"/run/x/a", "/run/x/a", "/run/x/a"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "unset");
    for (const char* name : {AgentPaths::socketVariable, AgentPaths::statusFileVariable}) {
      if (c.value)
        ::setenv(name, c.value, 1);
      else
        ::unsetenv(name);
    }
    EXPECT_EQ(AgentPaths::socketPath(), c.socket);
    EXPECT_EQ(AgentPaths::statusPath(), c.status);
  }
  ::unsetenv(AgentPaths::socketVariable);
  ::unsetenv(AgentPaths::statusFileVariable);
  // The launch label is a fixed text that does not depend on the environment.
  EXPECT_EQ(AgentPaths::launchAgentLabel(), "com.pelmarik.agent");
  // The runtime folder variable is put back only if it was set on entry.
  if (runtimeDir) ::setenv(AgentPaths::runtimeDirVariable, savedRuntimeDir.c_str(), 1);
}

}  // namespace
}  // namespace pelmarik

// Every real mouse of the device corpus (one file per mouse, found at run time, so a file
// added to the folder is tested with no code change) played by the simulator and run
// through the probe, the status it gives and the writes it offers. The expectations come
// from the file itself: what the mouse reports, and which features it has.

#include "HIDPlusPlus/SimRig.h"
#include "PelmarikCore/HIDPlusPlus/HIDPPDeviceRules.h"
#include "PelmarikSim/DeviceDump.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <nlohmann/json.hpp>

namespace pelmarik {
namespace {

using nlohmann::json;
using testing::Bytes;
using testing::SimRig;

// The folder: PELMARIK_DEVICE_CORPUS at run time, else the one the build was given.
std::filesystem::path corpusFolder() {
  if (const char* env = std::getenv("PELMARIK_DEVICE_CORPUS"); env && *env) return env;
  return PELMARIK_DEVICE_CORPUS;
}

std::vector<std::string> corpusFiles() {
  std::vector<std::string> files;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(corpusFolder(), ec)) {
    if (entry.path().extension() == ".json") files.push_back(entry.path().string());
  }
  std::sort(files.begin(), files.end());
  return files;
}

json readDump(const std::string& path) {
  std::ifstream in(path);
  return json::parse(in);
}

std::set<uint16_t> featureIDs(const json& dump) {
  std::set<uint16_t> ids;
  for (const json& f : dump.at("features"))
    ids.insert(static_cast<uint16_t>(std::stoul(f.at("id").get<std::string>(), nullptr, 16)));
  return ids;
}

// The application firmware as the status shows it: the last application entity wins.
std::optional<std::string> dumpedAppFirmware(const json& dump) {
  std::optional<std::string> text;
  for (const json& e : dump.value("firmware", json::array())) {
    if (e.at("type") != "application" || e.at("major").is_null()) continue;
    text = fmt::format("{} {}.{}.B{}", e.value("prefix", ""), e.at("major").get<std::string>(),
                       e.at("minor").get<std::string>(), e.at("build").get<std::string>());
  }
  return text;
}

// One line of the table of what pelmarik shows for each mouse: battery, DPI, wheel,
// hi-res, report rate, and the button slots it can remap (with the control standing for each).
std::string corpusRow(const std::string& file, const MouseHardwareInfo& info) {
  std::string battery = "-";
  if (info.batteryPercent) battery = fmt::format("{}{}%", info.batteryMillivolts ? "~" : "", *info.batteryPercent);
  if (!info.batteryPercent && info.batteryLevel) battery = *info.batteryLevel + " (level)";
  std::string dpiText = info.dpiNote ? "not supported yet (0x2202)" : "-";
  if (info.currentDPI) {
    dpiText = fmt::format("{} ({}-{}/{})", *info.currentDPI, info.minDPI.value_or(0), info.maxDPI.value_or(0),
                          info.dpiStep.value_or(0));
  }
  std::string wheel = info.wheelMode ? std::string(rawValue(*info.wheelMode)) : "-";
  if (info.wheelMode && info.supportsTunableTorque) wheel += " +torque";
  const std::string hiRes = info.hiResScroll ? (*info.hiResScroll ? "on" : "off") : "-";
  std::string rateText = "-";
  if (info.supportsAdjustableReportRate) rateText = fmt::format("{} Hz", info.hardwareReportRateHz.value_or(0));
  if (info.reportRateNote.find("not supported yet") != std::string::npos) rateText = "not supported yet (0x8061)";
  std::vector<std::string> buttons;
  for (const MouseButtonSlot slot : allButtonSlots) {
    if (const auto cid = HIDPP::slotControl(slot, info.controls)) {
      buttons.push_back(fmt::format("{}=0x{:04X}", rawValue(slot), *cid));
    }
  }
  return fmt::format("| {} | {} | {} | {} | {} | {} | {} |", file, battery, dpiText, wheel, hiRes, rateText,
                     buttons.empty() ? "-" : fmt::format("{}", fmt::join(buttons, " ")));
}

class CorpusMouse : public ::testing::TestWithParam<std::string> {};

TEST_P(CorpusMouse, ProbesShowsAndWrites) {
  const json dump = readDump(GetParam());
  const ReceiverProfileLoad loaded = loadDeviceDump(GetParam());
  ASSERT_TRUE(loaded.profile) << loaded.error;
  const std::set<uint16_t> has = featureIDs(dump);
  const uint8_t slot = loaded.profile->devices.at(0).slot;

  SimRig rig(*loaded.profile);
  rig.mark();
  const MouseHardwareInfo info = rig.client->connectAndProbe();
  const std::vector<Bytes> probe = rig.requestsSinceMark();

  ASSERT_TRUE(info.connected);
  EXPECT_EQ(info.deviceIndex, slot);
  EXPECT_EQ(info.deviceName, dump.at("name").get<std::string>());
  if (const auto app = dumpedAppFirmware(dump)) {
    EXPECT_EQ(info.appFirmware, app);
  }

  // The probe asks for the features it uses by ID and never walks the table.
  EXPECT_TRUE(rig.featureRequests(slot, HIDPP::featFeatureSet).empty());
  size_t indexQueries = 0;
  for (const Bytes& r : probe) indexQueries += r[1] == slot && r[2] == 0 && r[3] >> 4 == HIDPP::fnRootGetFeatureIndex;
  EXPECT_LE(indexQueries, 16u) << "index queries grow with the table";

  // Without a receiver (Bluetooth, or the mouse's own cable) only the mouse at 0xFF is
  // asked, with feature requests: no receiver registers, no pings of receiver slots.
  if (dump.at("connection") != "receiver") {
    for (const Bytes& r : probe) {
      EXPECT_EQ(r[1], HIDPP::receiverDeviceIndex);
      EXPECT_LT(r[2], HIDPP::subSetShortRegister) << "a register request to a mouse";
    }
    EXPECT_NE(info.receiverName, dump.at("name").get<std::string>()) << "the mouse named as a receiver";
  }

  const bool battery = has.count(HIDPP::featUnifiedBattery) || has.count(HIDPP::featBatteryStatus) ||
                       has.count(HIDPP::featBatteryVoltage);
  EXPECT_EQ(info.batteryPercent.has_value() || info.batteryLevel.has_value(), battery)
      << "a mouse with any battery feature shows a battery";
  const json& dumpedBattery = dump.at("battery");
  if (battery && !dumpedBattery.is_null() && dumpedBattery.at("feature") != "1001" &&
      !dumpedBattery.at("percent").is_null()) {
    EXPECT_EQ(info.batteryPercent, dumpedBattery.at("percent").get<int64_t>());
  }

  const bool dpi = has.count(HIDPP::featAdjustableDPI) != 0;
  EXPECT_EQ(info.currentDPI.has_value(), dpi);
  EXPECT_EQ(info.minDPI.has_value(), dpi);
  // Extended DPI alone is named where the DPI control would be, not left blank.
  EXPECT_EQ(info.dpiNote.has_value(), !dpi && has.count(HIDPP::featExtendedDPI) != 0);
  // The kind as the mouse names itself (0x0005), where it can.
  if (has.count(HIDPP::featDeviceName)) {
    EXPECT_EQ(info.deviceKind, dump.value("kind", "mouse") == "trackball" ? "Trackball" : "Mouse");
  } else {
    EXPECT_EQ(info.deviceKind, std::nullopt);
  }
  if (dpi && !dump.at("dpi").at("current").is_null()) {
    EXPECT_EQ(info.currentDPI, dump.at("dpi").at("current").get<int64_t>());
  }

  const bool wheel = has.count(HIDPP::featSmartShift) || has.count(HIDPP::featSmartShiftEnhanced);
  EXPECT_EQ(info.wheelMode.has_value(), wheel);
  EXPECT_EQ(info.hiResScroll.has_value(), has.count(HIDPP::featHiResWheel) != 0);
  EXPECT_EQ(info.supportsAdjustableReportRate, has.count(HIDPP::featReportRate) != 0);

  // Writes land in the mouse where it has the feature, and are refused without sending
  // where not. They are read back: a G mouse whose onboard profile is in charge keeps its
  // own DPI and refuses rates, and the answer says so.
  const json* profiles = dump.contains("onboardProfiles") ? &dump.at("onboardProfiles") : nullptr;
  const bool onboardInCharge = profiles && profiles->value("deviceMode", json()) == "onboard";
  const int64_t dumpedDPI = info.currentDPI.value_or(0);
  const int64_t newDPI = info.minDPI.value_or(800) + 2 * info.dpiStep.value_or(50);
  rig.mark();
  const HardwareWriteResult dpiWrite = rig.client->setDPIChecked(newDPI);
  if (!dpi) {
    EXPECT_EQ(dpiWrite, HardwareWriteResult::unsupported);
    EXPECT_TRUE(rig.requestsSinceMark().empty()) << "a DPI write to a mouse without the feature";
  } else if (onboardInCharge) {
    EXPECT_EQ(dpiWrite, HardwareWriteResult::heldByOnboardProfile);
    EXPECT_EQ(rig.client->currentInfo().currentDPI, dumpedDPI) << "the status shows what the mouse keeps";
  } else {
    EXPECT_EQ(dpiWrite, HardwareWriteResult::applied);
    EXPECT_EQ(rig.receiver->deviceState(slot)->dpi.current, newDPI);
  }

  const bool rate = has.count(HIDPP::featReportRate) != 0;
  const HardwareWriteResult rateWrite = rig.client->setReportRateChecked(500);
  EXPECT_EQ(rateWrite, !rate             ? HardwareWriteResult::unsupported
                       : onboardInCharge ? HardwareWriteResult::heldByOnboardProfile
                                         : HardwareWriteResult::applied);
  if (!rate && has.count(HIDPP::featExtendedReportRate)) {
    EXPECT_NE(info.reportRateNote.find("not supported yet"), std::string::npos) << info.reportRateNote;
  }

  // Hi-res: only the resolution bit moves; inversion and target stay as the mouse had them.
  if (has.count(HIDPP::featHiResWheel)) {
    const uint8_t otherBits = rig.receiver->deviceState(slot)->hiResModeBits;
    EXPECT_TRUE(rig.client->setHiResScroll(!info.hiResScroll.value_or(false)));
    EXPECT_EQ(rig.receiver->deviceState(slot)->hiResModeBits, otherBits);
  }
  rig.mark();
  EXPECT_EQ(rig.client->setWheelMode(WheelMode::freespin, 20, std::nullopt), wheel);
  if (wheel) {
    EXPECT_EQ(rig.receiver->deviceState(slot)->wheel.mode, 1);
  } else {
    EXPECT_TRUE(rig.requestsSinceMark().empty()) << "a wheel write to a mouse without the feature";
  }
  const MouseHardwareInfo after = rig.client->refreshTelemetry();
  if (dpi) {
    EXPECT_EQ(after.currentDPI, onboardInCharge ? dumpedDPI : newDPI);
  }
  // No slot lands on a control the dump lists as virtual (no button sends it).
  for (const MouseButtonSlot buttonSlot : allButtonSlots) {
    const auto cid = HIDPP::slotControl(buttonSlot, info.controls);
    if (!cid) continue;
    for (const json& control : dump.value("controls", json::array())) {
      if (control.at("cid").is_null()) continue;
      if (std::stoul(control.at("cid").get<std::string>(), nullptr, 16) != *cid) continue;
      for (const json& flag : control.at("flags")) EXPECT_NE(flag, "virtual") << rawValue(buttonSlot);
    }
  }
  std::printf("%s\n", corpusRow(std::filesystem::path(GetParam()).stem().string(), info).c_str());
  if (wheel) {
    EXPECT_EQ(after.wheelMode, WheelMode::freespin);
  }
}

std::string caseName(const ::testing::TestParamInfo<std::string>& param) {
  std::string name = std::filesystem::path(param.param).stem().string();
  for (char& c : name)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  return name;
}

INSTANTIATE_TEST_SUITE_P(DeviceCorpus, CorpusMouse, ::testing::ValuesIn(corpusFiles()), caseName);

TEST(DeviceCorpus, FolderHoldsMice) { EXPECT_FALSE(corpusFiles().empty()) << "no device files in " << corpusFolder(); }

}  // namespace
}  // namespace pelmarik

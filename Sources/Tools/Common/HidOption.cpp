#include "Tools/Common/HidOption.h"

#include <cstdlib>
#include <memory>

#include "PelmarikPlatform/Linux/HidapiTransport.h"
#include "PelmarikPlatform/Linux/ReportSocketTransport.h"
#include "PelmarikSim/DefaultProfiles.h"
#include "PelmarikSim/SimHidTransport.h"
#include "PelmarikSim/VirtualReceiver.h"

namespace pelmarik {

namespace {

constexpr std::string_view unixPrefix = "unix:";

}  // namespace

std::string hidDeviceProblem(const std::string& device) {
  if (device.empty() || device == "sim") return "";
  if (device.rfind(unixPrefix, 0) == 0) {
    if (device.size() == unixPrefix.size()) return "--hid unix:PATH needs a socket path after \"unix:\"";
    return "";
  }
  return "unknown HID device \"" + device + "\": use \"sim\", \"unix:PATH\", or leave it empty for the real receiver";
}

HidTransportOpener hidOpenerFor(const std::string& device) {
  if (!hidDeviceProblem(device).empty()) return {};
  if (device.empty()) return hidapiOpener();
  if (device == "sim") {
    auto receiver = std::make_shared<VirtualReceiver>(DefaultProfiles::boltReceiver());
    return [receiver]() -> std::unique_ptr<HidTransport> { return std::make_unique<SimHidTransport>(receiver); };
  }
  return reportSocketOpener({device.substr(unixPrefix.size())});
}

std::string hidDeviceFromEnvironment() {
  const char* v = std::getenv("PELMARIK_HID");
  return v ? std::string(v) : std::string();
}

}  // namespace pelmarik

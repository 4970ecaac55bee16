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
constexpr std::string_view simPrefix = "sim:";

std::string builtInNames() {
  std::string names;
  for (std::string_view n : DefaultProfiles::names()) names += (names.empty() ? "" : ", ") + std::string(n);
  return names;
}

}  // namespace

std::string hidDeviceProblem(const std::string& device) {
  if (device.empty() || device == "sim") return "";
  if (device.rfind(simPrefix, 0) == 0) {
    if (DefaultProfiles::named(device.substr(simPrefix.size()))) return "";
    return "unknown built-in profile in --hid " + device + ": use one of " + builtInNames();
  }
  if (device.rfind(unixPrefix, 0) == 0) {
    if (device.size() == unixPrefix.size()) return "--hid unix:PATH needs a socket path after \"unix:\"";
    return "";
  }
  return "unknown HID device \"" + device +
         "\": use \"sim\", \"sim:PROFILE\", \"unix:PATH\", or leave it empty for the real receiver";
}

HidTransportOpener hidOpenerFor(const std::string& device) {
  if (!hidDeviceProblem(device).empty()) return {};
  if (device.empty()) return hidapiOpener();
  if (device == "sim" || device.rfind(simPrefix, 0) == 0) {
    const std::string name =
        device == "sim" ? std::string(DefaultProfiles::defaultName) : device.substr(simPrefix.size());
    auto receiver = std::make_shared<VirtualReceiver>(*DefaultProfiles::named(name));
    return [receiver]() -> std::unique_ptr<HidTransport> { return std::make_unique<SimHidTransport>(receiver); };
  }
  return reportSocketOpener({device.substr(unixPrefix.size())});
}

std::string hidDeviceFromEnvironment() {
  const char* v = std::getenv("PELMARIK_HID");
  return v ? std::string(v) : std::string();
}

}  // namespace pelmarik

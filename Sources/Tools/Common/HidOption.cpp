/*
 * Turns the --hid device text into a transport opener. hidDeviceProblem validates the form, and
 * hidOpenerFor checks it again before choosing one of three openers: the hidapi one for "", a
 * virtual receiver for the sim forms, or a report-socket one for unix:PATH. Both go through
 * simProfile, which tries a built-in profile name before a .json device dump, so a name that
 * validated is resolved the same way when opened. The settings file supplies the receiver choice
 * and PELMARIK_HID the default device text.
 */
#include "Tools/Common/HidOption.h"

#include <cstdlib>
#include <memory>
#include <optional>

#include "PelmarikCore/Settings/SettingsStore.h"
#include "PelmarikPlatform/Linux/HidapiTransport.h"
#include "PelmarikPlatform/Linux/ReportSocketTransport.h"
#include "PelmarikSim/DefaultProfiles.h"
#include "PelmarikSim/DeviceDump.h"
#include "PelmarikSim/SimHidTransport.h"
#include "PelmarikSim/VirtualReceiver.h"

namespace pelmarik {

namespace {

constexpr std::string_view unixPrefix = "unix:";
constexpr std::string_view simPrefix = "sim:";

std::string builtInNames() {
  std::string names;
  // Separators go only between names, so names a and b give "a, b", and an empty list gives "".
  for (std::string_view n : DefaultProfiles::names()) names += (names.empty() ? "" : ", ") + std::string(n);
  return names;
}

// The virtual receiver for "sim", "sim:NAME" (built-in) or "sim:FILE.json" (a device dump).
std::optional<ReceiverProfile> simProfile(const std::string& device, std::string& error) {
  // Bare "sim" means the default built-in profile; otherwise the "sim:" prefix is dropped, so
  // "sim:x" looks up "x".
  const std::string name =
      device == "sim" ? std::string(DefaultProfiles::defaultName) : device.substr(simPrefix.size());
  // A built-in name wins over a file, so a file named like a built-in profile is never loaded.
  if (auto builtIn = DefaultProfiles::named(name)) return builtIn;
  // The length test needs at least one character before ".json", so "sim:.json" falls through to
  // the unknown-profile error.
  if (name.size() > 5 && name.ends_with(".json")) {
    ReceiverProfileLoad loaded = loadDeviceDump(name);
    if (!loaded.profile) error = "cannot use the device file in --hid " + device + ": " + loaded.error;
    return loaded.profile;
  }
  error =
      "unknown built-in profile in --hid " + device + ": use one of " + builtInNames() + ", or a device file (.json)";
  return std::nullopt;
}

}  // namespace

std::string hidDeviceProblem(const std::string& device) {
  // An empty form means the real receiver.
  if (device.empty() || device == "sim") return "";
  // rfind(prefix, 0) == 0 is a starts-with test; a sim form is validated by resolving its profile,
  // which reads a dump file.
  if (device.rfind(simPrefix, 0) == 0) {
    std::string error;
    simProfile(device, error);
    return error;
  }
  if (device.rfind(unixPrefix, 0) == 0) {
    if (device.size() == unixPrefix.size()) return "--hid unix:PATH needs a socket path after \"unix:\"";
    return "";
  }
  return "unknown HID device \"" + device +
         "\": use \"sim\", \"sim:PROFILE\", \"sim:DEVICE.json\", \"unix:PATH\", or leave it empty for the real "
         "receiver";
}

HidTransportOpener hidOpenerFor(const std::string& device, std::function<std::string()> receiverChoice) {
  // A rejected form yields an empty opener, so no device can be opened.
  if (!hidDeviceProblem(device).empty()) return {};
  if (device.empty()) return hidapiOpener(std::move(receiverChoice));
  if (device == "sim" || device.rfind(simPrefix, 0) == 0) {
    std::string error;
    std::optional<ReceiverProfile> profile = simProfile(device, error);
    if (!profile) return {};  // the file went away since it was checked
    // The receiver is made once and captured by the opener, so every transport it opens shares its
    // state.
    auto receiver = std::make_shared<VirtualReceiver>(std::move(*profile));
    return [receiver]() -> std::unique_ptr<HidTransport> { return std::make_unique<SimHidTransport>(receiver); };
  }
  return reportSocketOpener({device.substr(unixPrefix.size())});
}

std::function<std::string()> receiverChoiceFromSettings(std::optional<std::string> configPath) {
  // The settings file is read on every call, so a changed receiver choice is seen at the next
  // open.
  return [configPath = std::move(configPath)] {
    return SettingsStore::loadOrDefault(configPath).settings.receiver.value_or(std::string());
  };
}

std::string hidDeviceFromEnvironment() {
  const char* v = std::getenv("PELMARIK_HID");
  return v ? std::string(v) : std::string();
}

}  // namespace pelmarik

// The `--hid DEVICE` option and the PELMARIK_HID variable shared by the programs that
// talk HID++: "" = the real receiver through hidraw, "sim" = the in-process virtual
// receiver (the default built-in profile), "sim:NAME" = the same with the built-in
// profile NAME (see pelmarik-sim --list-profiles), "sim:FILE.json" = a real mouse from a
// device dump file (as pelmarik-sim --device), "unix:PATH" = a device served on a report
// socket.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "PelmarikCore/HIDPlusPlus/HidTransport.h"

namespace pelmarik {

// An opener for the device form; an empty opener (no device can ever be opened) for a
// form hidDeviceProblem() rejects. Each "sim" opener owns one virtual receiver that
// keeps its state across reopenings, like a receiver that stays plugged in.
// The real receiver's opener asks `receiverChoice` which one to prefer.
HidTransportOpener hidOpenerFor(const std::string& device, std::function<std::string()> receiverChoice = {});

// The receiver chosen in the settings file (nullopt: the default file), read at each call;
// "" when none is.
std::function<std::string()> receiverChoiceFromSettings(std::optional<std::string> configPath);

// "" when the form is valid, otherwise an error text naming the accepted forms. Shaped
// as a CLI11 validator: `->check(hidDeviceProblem)`.
std::string hidDeviceProblem(const std::string& device);

// PELMARIK_HID, or "" when unset.
std::string hidDeviceFromEnvironment();

}  // namespace pelmarik

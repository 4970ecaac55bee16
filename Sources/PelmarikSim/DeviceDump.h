// DeviceDump: a real mouse, described by a transcribed public device dump (the JSON of
// the device corpus), made into a virtual interface: slot 1 of a receiver, a Bluetooth
// mouse or a corded mouse, as the dump's connection says. Its feature table keeps the
// dumped indices, versions and type flags; the features the simulator models start from
// the dumped readings, the rest occupy their index and answer an error.
#pragma once

#include <string>

#include <nlohmann/json_fwd.hpp>

#include "PelmarikSim/ReceiverProfile.h"

namespace pelmarik {

// Throws nlohmann::json::exception or JSONField::DecodeError on a dump it cannot read.
ReceiverProfile receiverProfileFromDump(const nlohmann::json& dump);

// Parses a dump; never throws.
ReceiverProfileLoad parseDeviceDump(const std::string& jsonText);
// Reads a dump file (at most 1 MiB); never throws.
ReceiverProfileLoad loadDeviceDump(const std::string& path);

}  // namespace pelmarik

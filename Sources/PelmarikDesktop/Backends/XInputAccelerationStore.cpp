/*
 * Reads and writes pointer acceleration through the libinput driver's XInput 2 device properties.
 * mice picks the enabled slave pointers that carry the profile and speed properties but not
 * tapping, sorted by id. read maps the lowest id's flat flag and speed through
 * PointerAccelerationMapping, and write maps the value back and applies it to each mouse. Property
 * requests run under an X11ErrorTrap, so a device that vanishes fails the call rather than the
 * process.
 */
#include "PelmarikDesktop/Backends/XInputAccelerationStore.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>

#include <algorithm>
#include <cstring>

#include "PelmarikDesktop/Backends/PointerAccelerationMapping.h"
#include "PelmarikDesktop/Backends/X11ErrorTrap.h"

namespace pelmarik {

namespace {

struct Property {
  Atom type = None;
  int format = 0;
  std::vector<unsigned char> bytes;
  unsigned long items = 0;
};

// Fetches at most 16 32-bit units from offset 0. It returns nullopt on a failed status, any X
// error, a missing property or no data. Item size follows the format: 8 gives 1 byte, 16 gives 2
// and 32 gives 4.
std::optional<Property> getProperty(Display* display, int device, Atom atom) {
  Atom type = None;
  int format = 0;
  unsigned long items = 0, after = 0;
  unsigned char* data = nullptr;
  X11ErrorTrap trap(display);
  const Status status =
      XIGetProperty(display, device, atom, 0, 16, False, AnyPropertyType, &type, &format, &items, &after, &data);
  const bool ok = status == Success && trap.finish() == 0 && type != None && data;
  std::optional<Property> property;
  if (ok) {
    const std::size_t itemSize = format == 8 ? 1 : format == 16 ? 2 : 4;
    property = Property{type, format, std::vector<unsigned char>(data, data + items * itemSize), items};
  }
  if (data) XFree(data);
  return property;
}

// Replaces the whole value with the given item count; success means no error came back by the sync
// in finish.
bool setProperty(Display* display, int device, Atom atom, const Property& property) {
  X11ErrorTrap trap(display);
  XIChangeProperty(display, device, atom, property.type, property.format, PropModeReplace,
                   const_cast<unsigned char*>(property.bytes.data()), static_cast<int>(property.items));
  return trap.finish() == 0;
}

}  // namespace

std::unique_ptr<XInputAccelerationStore> XInputAccelerationStore::create(const std::string& displayName) {
  X11ErrorTrap::installHandler();
  Display* display = XOpenDisplay(displayName.empty() ? nullptr : displayName.c_str());
  if (!display) return nullptr;
  // Version 2.0 is asked for; a server without XInput 2 fails here and the display is closed.
  int opcode = 0, event = 0, error = 0, major = 2, minor = 0;
  if (!XQueryExtension(display, "XInputExtension", &opcode, &event, &error) ||
      XIQueryVersion(display, &major, &minor) != Success) {
    XCloseDisplay(display);
    return nullptr;
  }
  return std::unique_ptr<XInputAccelerationStore>(new XInputAccelerationStore(display));
}

XInputAccelerationStore::XInputAccelerationStore(Display* display)
    : display(display),
      profileAtom(XInternAtom(display, "libinput Accel Profile Enabled", False)),
      speedAtom(XInternAtom(display, "libinput Accel Speed", False)),
      tappingAtom(XInternAtom(display, "libinput Tapping Enabled", False)),
      floatAtom(XInternAtom(display, "FLOAT", False)) {}

XInputAccelerationStore::~XInputAccelerationStore() { XCloseDisplay(display); }

std::vector<int> XInputAccelerationStore::mice() {
  std::vector<int> ids;
  int count = 0;
  XIDeviceInfo* devices = XIQueryDevice(display, XIAllDevices, &count);
  for (int i = 0; i < count; ++i) {
    if (devices[i].use != XISlavePointer || !devices[i].enabled) continue;
    int propertyCount = 0;
    Atom* properties = XIListProperties(display, devices[i].deviceid, &propertyCount);
    const auto has = [&](Atom atom) {
      return std::find(properties, properties + propertyCount, atom) != properties + propertyCount;
    };
    if (has(profileAtom) && has(speedAtom) && !has(tappingAtom)) ids.push_back(devices[i].deviceid);
    if (properties) XFree(properties);
  }
  if (devices) XIFreeDeviceInfo(devices);
  // Sorted so read always uses the lowest id.
  std::sort(ids.begin(), ids.end());
  return ids;
}

std::optional<double> XInputAccelerationStore::read() {
  const auto ids = mice();
  if (ids.empty()) return std::nullopt;
  const auto profile = getProperty(display, ids.front(), profileAtom);
  const auto speed = getProperty(display, ids.front(), speedAtom);
  // The profile is a list of 8-bit flags: adaptive, flat (, custom).
  if (!profile || profile->format != 8 || profile->items < 2) return std::nullopt;
  if (!speed || speed->type != floatAtom || speed->format != 32 || speed->items < 1) return std::nullopt;
  float speedValue = 0;
  std::memcpy(&speedValue, speed->bytes.data(), sizeof speedValue);
  // Index 1 is the flat flag; the speed is the first item read as a 32-bit float.
  return PointerAccelerationMapping::valueFor({.flat = profile->bytes[1] != 0, .speed = speedValue});
}

bool XInputAccelerationStore::write(double value) {
  const auto setting = PointerAccelerationMapping::settingFor(value);
  // A value the mapping rejects writes nothing.
  if (!setting) return false;
  const auto ids = mice();
  if (ids.empty()) return false;
  bool written = true;
  for (const int id : ids) {
    auto profile = getProperty(display, id, profileAtom);
    // A device without a usable profile makes the result false but does not stop the others.
    if (!profile || profile->format != 8 || profile->items < 2) {
      written = false;
      continue;
    }
    // Exactly one flag is set, index 1 for flat and 0 for adaptive; the item count stays as read.
    std::fill(profile->bytes.begin(), profile->bytes.end(), 0);
    profile->bytes[setting->flat ? 1 : 0] = 1;
    // Once any write fails, written stays false.
    written = setProperty(display, id, profileAtom, *profile) && written;
    // Speed is written only with the adaptive profile.
    if (!setting->flat) {
      const float speedValue = static_cast<float>(setting->speed);
      // XInput 2 carries 32-bit items as 32 bits (not in longs as core Xlib does).
      Property speed{static_cast<Atom>(floatAtom), 32, std::vector<unsigned char>(sizeof speedValue), 1};
      std::memcpy(speed.bytes.data(), &speedValue, sizeof speedValue);
      written = setProperty(display, id, speedAtom, speed) && written;
    }
  }
  return written;
}

}  // namespace pelmarik

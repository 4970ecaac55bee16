// 0x1B04 Reprogrammable controls v4: the control table, and per control the reporting
// flags the host sets (divert, raw XY), which the device keeps until it reconnects.
// Events: 0 = the diverted controls held now, 1 = raw motion while one is held with
// raw XY diverted.
#include <algorithm>
#include <array>

#include "PelmarikCore/HIDPlusPlus/HIDPP.h"
#include "PelmarikSim/SimDevice.h"
#include "PelmarikSim/SimDeviceEvents.h"
#include "PelmarikSim/SimFeature.h"

namespace pelmarik {

namespace {

// Get control reporting: the cid comes in as two big-endian bytes and goes back echoed, followed
// by the stored divert and raw XY bits.
constexpr uint8_t fnGetControlReporting = 2;
// Control info flags (byte 8): reprogrammable, divertable. Additional flags (byte 12): raw XY.
constexpr uint8_t infoReprogrammable = 0x10;
constexpr uint8_t infoDivertable = 0x20;
// Shares the flags byte with the two bits above and is set for any control marked isVirtual,
// whether or not it is divertable.
constexpr uint8_t infoVirtual = 0x80;
// Belongs to the additional-flags byte, so it may share its value with a bit of the flags byte
// without clashing.
constexpr uint8_t infoRawXY = 0x01;

// Big-endian: bytes {0x00, 0x52} at `at` give 0x0052.
uint16_t word(SimParams p, std::size_t at) { return static_cast<uint16_t>(p[at] << 8 | p[at + 1]); }
uint8_t high(uint16_t v) { return static_cast<uint8_t>(v >> 8); }
uint8_t low(uint16_t v) { return static_cast<uint8_t>(v & 0xFF); }

// Only the divert and raw XY bits are ever set here; the valid bits belong to set requests alone.
uint8_t reportingFlags(const SimControlProfile& c) {
  return static_cast<uint8_t>((c.diverted ? HIDPP::reportingDivert : 0) |
                              (c.rawXYDiverted ? HIDPP::reportingRawXY : 0));
}

// Each valid bit chooses whether its flag is applied, so a flag without its valid bit is ignored:
// divertValid|divert on a divertable control sets diverted and leaves rawXYDiverted as it was.
// Switching a capability off is always accepted; only switching on one the control lacks is
// refused.
SimAnswer setReporting(SimDevice& device, SimParams params) {
  const uint16_t cid = word(params, 0);
  const uint8_t flags = params[2];
  // An unknown cid gives null and is answered with invalidArgument.
  SimControlProfile* c = device.control(cid);
  if (!c) return SimAnswer::error(SimError20::invalidArgument);
  const bool setDivert = flags & HIDPP::reportingDivertValid;
  const bool setRawXY = flags & HIDPP::reportingRawXYValid;
  const bool divert = flags & HIDPP::reportingDivert;
  const bool rawXY = flags & HIDPP::reportingRawXY;
  // A request the control cannot honour changes nothing.
  if ((setDivert && divert && !c->divertable) || (setRawXY && rawXY && !c->rawXYCapable))
    return SimAnswer::error(SimError20::invalidArgument);
  if (setDivert) c->diverted = divert;
  if (setRawXY) c->rawXYDiverted = rawXY;
  // Runs whenever the control ends up undiverted, even when only raw XY was set, so the next
  // diverted-buttons event stops listing it; erasing an unheld cid changes nothing.
  if (!c->diverted) std::erase(device.heldControls(), cid);  // now reported natively
  // Echoes the request's cid, flags and bytes 3-4, not the stored state.
  return SimAnswer::reply({params[0], params[1], flags, params[3], params[4]});
}

class SimReprogControlsFeature final : public SimFeature {
 public:
  uint16_t featureID() const override { return HIDPP::featReprogControlsV4; }

  SimAnswer call(SimDevice& device, uint8_t function, SimParams params) const override {
    const auto& controls = device.state().controls;
    switch (function) {
      case HIDPP::fnReprogControlCount:
        // The count has one byte, so it saturates at 255.
        return SimAnswer::reply({static_cast<uint8_t>(std::min<std::size_t>(controls.size(), 0xFF))});
      case HIDPP::fnReprogControlInfo: {
        const uint8_t i = params[0];
        // The index is 0-based into the control table; anything past its end is refused.
        if (i >= controls.size()) return SimAnswer::error(SimError20::invalidArgument);
        const SimControlProfile& c = controls[i];
        // A task ID of 0 counts as unset, so the cid doubles as the task: cid 0x0052 with taskID 0
        // reports task 0x0052.
        const uint16_t task = c.taskID != 0 ? c.taskID : c.cid;
        // cid, task, flags, position, group, group mask, additional flags
        return SimAnswer::reply({high(c.cid), low(c.cid), high(task), low(task),
                                 static_cast<uint8_t>((c.divertable ? infoReprogrammable | infoDivertable : 0) |
                                                      (c.isVirtual ? infoVirtual : 0)),
                                 0, 0, 0, static_cast<uint8_t>(c.rawXYCapable ? infoRawXY : 0)});
      }
      case fnGetControlReporting: {
        const SimControlProfile* c = device.control(word(params, 0));
        if (!c) return SimAnswer::error(SimError20::invalidArgument);
        // The last two bytes are always 0.
        return SimAnswer::reply({params[0], params[1], reportingFlags(*c), 0, 0});
      }
      case HIDPP::fnReprogSetControlReporting:
        return setReporting(device, params);
      default:
        return SimAnswer::error(SimError20::invalidFunction);
    }
  }
};

}  // namespace

const SimFeature& simReprogControlsFeature() {
  static const SimReprogControlsFeature feature;
  return feature;
}

// The buffer is zero-filled, so unused slots read as cid 0, and with nothing held the event is all
// zeros, meaning every control is released. Only the first divertedButtonsMax held controls go
// out, in held order.
SimReport SimDeviceEvents::divertedButtons(const SimDevice& device) {
  std::array<uint8_t, 2 * HIDPP::divertedButtonsMax> params{};
  const auto& held = device.heldControls();
  for (std::size_t i = 0; i < std::min(held.size(), HIDPP::divertedButtonsMax); ++i) {
    params[2 * i] = high(held[i]);
    params[2 * i + 1] = low(held[i]);
  }
  return device.event(HIDPP::featReprogControlsV4, HIDPP::evReprogDivertedButtons, params);
}

SimReport SimDeviceEvents::divertedRawXY(const SimDevice& device, int16_t dx, int16_t dy) {
  // The cast keeps the two's-complement bits: dx = -1 goes out as 0xFF 0xFF.
  const auto x = static_cast<uint16_t>(dx);
  const auto y = static_cast<uint16_t>(dy);
  const std::array<uint8_t, 4> params{high(x), low(x), high(y), low(y)};
  return device.event(HIDPP::featReprogControlsV4, HIDPP::evReprogDivertedRawXY, params);
}

}  // namespace pelmarik

/*
 * Parses one line of the simulator's text control stream and runs it against a VirtualReceiver.
 * The line is split into words, and the first word picks a command whose argument count and ranges
 * are checked before anything changes. Each command returns a SimControlReply whose text starts
 * with "ok: " or "error: ". Blank and comment lines get an empty reply, and wait returns a delay
 * for the caller to apply rather than sleeping. Receiver changes go through VirtualReceiver calls,
 * or through update callbacks that edit the pairing profile or the registers in place.
 */
#include "PelmarikSim/SimControl.h"

#include <charconv>
#include <cmath>
#include <iterator>
#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

#include "PelmarikCore/HIDPlusPlus/HIDPP.h"

namespace pelmarik {

// The one-line summary in the help command repeats these forms and must be kept in step with this
// text.
const std::string_view simControlHelp =
    R"(Control commands (one per line; SLOT is 1-6, or 255 for a directly attached device;
numbers may be 0x-hex):
  battery SLOT PERCENT [STATUS]  set the battery and send its notification; STATUS is
                                 discharging, charging, almost-full, full, slow-charge or a
                                 code 0-255 (default: unchanged)
  sleep SLOT                     the device stops answering; the receiver reports the link lost
  wake SLOT                      link up (0x41) and 0x1D4B reconnection; diversions are forgotten
  press SLOT CID                 press a diverted control (e.g. press 1 0x00C3)
  release SLOT [CID]             release it, or every held control
  buttons SLOT [CID...]          the held diverted controls become exactly these, in one
                                 report (none: all released; at most four)
  move SLOT DX DY                raw motion while a control diverted with raw XY is held
  rawxy SLOT DX DY               the same as move
  wheel SLOT NOTCHES [horizontal]
                                 wheel notches (-16..16) on a directly attached mouse's own
                                 mouse reports, in its current wheel mode (high resolution:
                                 8 units per vertical notch)
  state SLOT                     the device's live state as JSON
  bolt-key EVENT                 a passkey key event of the device being paired: started,
                                 entered, erased, cleared, complete, or a code 0-4
  bolt-outcome ADDRESS OUTCOME [CODE]
                                 how pairing with a device in reach ends: success, timeout,
                                 wrong-passkey, or error with CODE (1-255)
  bolt-entry automatic|manual    devices enter their passkey by themselves, or by bolt-key
  bolt-air                       the devices in reach and the pairing settings as JSON
  switch-on [N]                  the user switches device N (default 1) of those in reach of
                                 a Unifying or Lightspeed receiver off and on: it pairs if the
                                 pairing lock is open
  lock-outcome N success|CODE    how device N's pairing ends: it joins, or the lock closes with
                                 reason CODE (2 unsupported device, 4 receiver out of pairing
                                 memory, ...)
  lock-order captured|crossed    the lock's 0x4A ahead of the 0xB2 reply and a new device's 0x41
                                 ahead of the closing 0x4A (captured), or both the other way
  lock-air                       the receiver's registers and devices in reach as JSON
  crosstalk SLOT [COUNT]         the next COUNT requests to SLOT (default 1; 0 = every one
                                 until "crosstalk off") get, ahead of their reply, the errors
                                 and answers of other programs' requests to that device
  crosstalk off                  ends it (and any other injected fault)
  wait SECONDS                   pause this control stream (at most 60 s)
  help                           a one-line summary
Replies: "ok: ..." or "error: ...", one line each; blank lines and # comments get none.)";

namespace {

// Spaces, tabs and carriage returns all separate words, so CRLF lines parse like LF lines, and
// runs of them collapse. A blank line yields no words.
std::vector<std::string_view> words(std::string_view line) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r')) ++i;
    std::size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r') ++i;
    if (i > start) out.push_back(line.substr(start, i - start));
  }
  return out;
}

// An optional leading '-' comes first, then an optional 0x prefix, which counts only when digits
// follow it: "-0x10" gives -16, while "0x" alone is parsed as decimal and rejected because "x" is
// left over. Any trailing character fails.
std::optional<long long> integer(std::string_view w) {
  bool negative = !w.empty() && w[0] == '-';
  if (negative) w.remove_prefix(1);
  int base = 10;
  if (w.size() > 2 && w[0] == '0' && (w[1] == 'x' || w[1] == 'X')) {
    base = 16;
    w.remove_prefix(2);
  }
  long long v = 0;
  auto [ptr, ec] = std::from_chars(w.data(), w.data() + w.size(), v, base);
  if (w.empty() || ec != std::errc() || ptr != w.data() + w.size()) return std::nullopt;
  return negative ? -v : v;
}

// Both bounds are inclusive.
std::optional<long long> inRange(std::string_view w, long long lo, long long hi) {
  auto v = integer(w);
  if (!v || *v < lo || *v > hi) return std::nullopt;
  return v;
}

// Accepts slots 1 through 6, or 0xFF for a directly attached device.
std::optional<uint8_t> slotFrom(std::string_view w) {
  auto v = integer(w);
  if (!v || !((*v >= 1 && *v <= 6) || *v == 0xFF)) return std::nullopt;
  return static_cast<uint8_t>(*v);
}

// A name's position in the array is its code (started 0 ... complete 4), and a number 0-4 is
// accepted as well.
std::optional<uint8_t> keyEvent(std::string_view w) {
  static constexpr std::string_view names[] = {"started", "entered", "erased", "cleared", "complete"};
  for (uint8_t code = 0; code < std::size(names); ++code) {
    if (w == names[code]) return code;
  }
  auto v = inRange(w, 0, 4);
  if (!v) return std::nullopt;
  return static_cast<uint8_t>(*v);
}

// Besides the five names, any byte value is accepted as a raw status code.
std::optional<uint8_t> batteryStatus(std::string_view w) {
  static constexpr std::pair<std::string_view, uint8_t> names[] = {
      {"discharging", 0}, {"charging", 1}, {"almost-full", 2}, {"full", 3}, {"slow-charge", 4}};
  for (const auto& [name, code] : names) {
    if (w == name) return code;
  }
  auto v = inRange(w, 0, 255);
  if (!v) return std::nullopt;
  return static_cast<uint8_t>(*v);
}

SimControlReply error(std::string text) { return {false, "error: " + text, {}}; }

// Only noDevice counts as a failure; every other outcome is reported as ok with its description.
SimControlReply fromOutcome(SimEventOutcome outcome) {
  if (outcome == SimEventOutcome::noDevice) return error(std::string(describe(outcome)));
  return {true, "ok: " + std::string(describe(outcome)), {}};
}

}  // namespace

// Uses the same rule as runSimControlLine's early return, so a caller knows which lines will
// produce a reply line. The first word is never empty, so w[0][0] is always a character.
bool simControlLineExpectsReply(std::string_view line) {
  const auto w = words(line);
  return !w.empty() && w[0][0] != '#';
}

SimControlReply runSimControlLine(VirtualReceiver& rx, std::string_view line) {
  const auto w = words(line);
  if (w.empty() || w[0][0] == '#') return {true, "", {}};
  const std::string_view cmd = w[0];
  const std::size_t args = w.size() - 1;
  auto usage = [&](std::string_view form) { return error("usage: " + std::string(form)); };

  if (cmd == "help") {
    return {true,
            "ok: battery SLOT PERCENT [STATUS] | sleep SLOT | wake SLOT | press SLOT CID | release SLOT [CID]"
            " | buttons SLOT [CID...] | move SLOT DX DY | rawxy SLOT DX DY | wheel SLOT NOTCHES [horizontal] | state "
            "SLOT | bolt-key EVENT | "
            "bolt-outcome ADDRESS OUTCOME [CODE]"
            " | bolt-entry automatic|manual | bolt-air | switch-on [N] | lock-outcome N success|CODE"
            " | lock-order captured|crossed | lock-air | crosstalk SLOT [COUNT] | crosstalk off | wait SECONDS",
            {}};
  }
  // The seconds are parsed as a decimal number, 0-60, and rounded to milliseconds ("1.5" gives
  // 1500 ms). The delay goes back to the caller in the reply instead of pausing here.
  if (cmd == "wait") {
    if (args != 1) return usage("wait SECONDS");
    double seconds = 0;
    auto [ptr, ec] = std::from_chars(w[1].data(), w[1].data() + w[1].size(), seconds);
    if (ec != std::errc() || ptr != w[1].data() + w[1].size() || !std::isfinite(seconds) || seconds < 0 || seconds > 60)
      return usage("wait SECONDS (0-60)");
    return {true, "ok: waited " + std::string(w[1]) + " s",
            std::chrono::milliseconds(static_cast<int64_t>(std::llround(seconds * 1000)))};
  }

  if (cmd == "bolt-key") {
    auto event = args == 1 ? keyEvent(w[1]) : std::nullopt;
    if (!event) return usage("bolt-key started|entered|erased|cleared|complete|0-4");
    // Every outcome other than sent is reported as no passkey being awaited.
    if (rx.pairingKey(*event) != SimEventOutcome::sent) return error("no pairing is waiting for its passkey");
    return {true, "ok: sent", {}};
  }
  // The argument count depends on the outcome: error needs exactly one more CODE of 1-255, and the
  // other outcomes take none. The code is stored only for error, and every in-reach device with
  // that address is updated.
  if (cmd == "bolt-outcome") {
    auto address = args >= 2 ? HIDPP::parseHexAddress(w[1]) : std::nullopt;
    auto outcome = args >= 2 ? simPairingOutcomeFromRaw(w[2]) : std::nullopt;
    const bool isError = outcome == SimPairingOutcome::error;
    auto code = isError && args == 3 ? inRange(w[3], 1, 255) : std::nullopt;
    if (!address || !outcome || args != (isError ? 3u : 2u) || (isError && !code))
      return usage("bolt-outcome ADDRESS success|timeout|wrong-passkey|error CODE");
    bool found = false;
    rx.updatePairing([&](SimPairingProfile& air) {
      for (SimPairableDevice& d : air.inReach) {
        if (d.address != *address) continue;
        found = true;
        d.outcome = *outcome;
        if (code) d.errorCode = static_cast<uint8_t>(*code);
      }
    });
    if (!found) return error("no device with that address is in reach");
    return {true, "ok: " + simAddressText(*address) + " " + std::string(rawValue(*outcome)), {}};
  }
  if (cmd == "bolt-entry") {
    if (args != 1 || (w[1] != "automatic" && w[1] != "manual")) return usage("bolt-entry automatic|manual");
    const bool automatic = w[1] == "automatic";
    rx.updatePairing([&](SimPairingProfile& air) { air.automaticPasskeyEntry = automatic; });
    return {true, "ok: passkey entry " + std::string(w[1]), {}};
  }
  if (cmd == "bolt-air") {
    if (args != 0) return usage("bolt-air");
    // The replace handler keeps invalid UTF-8, for example in a device name, from making the dump
    // throw.
    return {true,
            "ok: " + nlohmann::json(rx.pairingState()).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace),
            {}};
  }

  if (cmd == "switch-on") {
    // With no argument N is 1. A wrong argument count gives 0, which is rejected with the usage
    // line. N is 1-based and is passed on 0-based.
    auto n = args == 1 ? inRange(w[1], 1, 255) : std::optional<long long>(args == 0 ? 1 : 0);
    if (!n || *n == 0) return usage("switch-on [N]");
    if (rx.switchOnDevice(static_cast<std::size_t>(*n - 1)) != SimEventOutcome::sent) {
      // The reason given depends on whether the lock is closed; otherwise the device index or a
      // joining device is blamed.
      if (!rx.pairingLockOpen()) return error("the pairing lock is closed");
      return error("no device " + std::to_string(*n) + " in reach, or one is already joining");
    }
    return {true, "ok: device " + std::to_string(*n) + " switched off and on", {}};
  }
  if (cmd == "lock-outcome") {
    auto n = args == 2 ? inRange(w[1], 1, 255) : std::nullopt;
    // "success" is stored as lock error 0, and any other word must be a code 1-255. With the wrong
    // argument count n is empty, so usage is returned.
    auto code = args == 2 && w[2] != "success" ? inRange(w[2], 1, 255) : std::optional<long long>(0);
    if (!n || !code) return usage("lock-outcome N success|CODE (1-255)");
    bool found = false;
    rx.updateRegisters([&](SimReceiverRegisters& regs) {
      // An N past the end of the in-reach list leaves found false, so nothing is indexed out of
      // range.
      if (static_cast<std::size_t>(*n) > regs.inReach.size()) return;
      found = true;
      regs.inReach[static_cast<std::size_t>(*n - 1)].lockError = static_cast<uint8_t>(*code);
    });
    if (!found) return error("no device " + std::to_string(*n) + " in reach");
    return {true, "ok: device " + std::to_string(*n) + " " + std::string(w[2]), {}};
  }
  if (cmd == "lock-order") {
    if (args != 1 || (w[1] != "captured" && w[1] != "crossed")) return usage("lock-order captured|crossed");
    const bool captured = w[1] == "captured";
    // Both orderings switch together: captured puts both notices first, crossed puts both second.
    rx.updateRegisters([&](SimReceiverRegisters& regs) {
      regs.lockNoticeBeforeReply = captured;
      regs.connectionBeforeLockClose = captured;
    });
    return {true, "ok: notifications in the " + std::string(w[1]) + " order", {}};
  }
  if (cmd == "lock-air") {
    if (args != 0) return usage("lock-air");
    return {true,
            "ok: " + nlohmann::json(rx.registersState()).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace),
            {}};
  }

  // Checked before the shared slot parse, because "off" is not a slot.
  if (cmd == "crosstalk" && args == 1 && w[1] == "off") {
    rx.clearFaults();
    return {true, "ok: no crosstalk", {}};
  }
  // Shared by every command below; it is empty when the slot word is missing or outside 1-6 and
  // 0xFF.
  std::optional<uint8_t> slot = args >= 1 ? slotFrom(w[1]) : std::nullopt;
  if (cmd == "battery") {
    if (args < 2 || args > 3 || !slot) return usage("battery SLOT PERCENT [STATUS]");
    auto percent = inRange(w[2], 0, 255);
    if (!percent) return usage("battery SLOT PERCENT [STATUS] (PERCENT 0-255)");
    std::optional<uint8_t> status;
    if (args == 3) {
      status = batteryStatus(w[3]);
      if (!status) return usage("battery SLOT PERCENT [discharging|charging|almost-full|full|slow-charge|CODE]");
    } else if (auto state = rx.deviceState(*slot)) {
      status = state->battery.status;
    }
    return fromOutcome(rx.setBattery(*slot, static_cast<uint8_t>(*percent), status.value_or(0)));
  }
  if (cmd == "sleep" || cmd == "wake") {
    if (args != 1 || !slot) return usage(std::string(cmd) + " SLOT");
    return fromOutcome(cmd == "sleep" ? rx.sleep(*slot) : rx.wake(*slot));
  }
  if (cmd == "press") {
    // CID 0 is rejected, and so is any value above 0xFFFF.
    auto cid = args == 2 ? inRange(w[2], 1, 0xFFFF) : std::nullopt;
    if (!slot || !cid) return usage("press SLOT CID");
    return fromOutcome(rx.press(*slot, static_cast<uint16_t>(*cid)));
  }
  if (cmd == "release") {
    auto cid = args == 2 ? inRange(w[2], 1, 0xFFFF) : std::nullopt;
    if (!slot || args > 2 || (args == 2 && !cid)) return usage("release SLOT [CID]");
    // An absent CID asks the receiver to release every held control.
    std::optional<uint16_t> which;
    if (cid) which = static_cast<uint16_t>(*cid);
    return fromOutcome(rx.release(*slot, which));
  }
  if (cmd == "buttons") {
    // At most divertedButtonsMax CIDs may follow the slot, and none at all means every control is
    // released.
    if (!slot || args > 1 + HIDPP::divertedButtonsMax) return usage("buttons SLOT [CID...] (at most four)");
    std::vector<uint16_t> cids;
    for (std::size_t i = 2; i < w.size(); ++i) {
      auto cid = inRange(w[i], 1, 0xFFFF);
      if (!cid) return usage("buttons SLOT [CID...] (at most four)");
      cids.push_back(static_cast<uint16_t>(*cid));
    }
    return fromOutcome(rx.hold(*slot, cids));
  }
  if (cmd == "move" || cmd == "rawxy") {
    // Each delta must fit a signed 16-bit value.
    auto dx = args == 3 ? inRange(w[2], -32768, 32767) : std::nullopt;
    auto dy = args == 3 ? inRange(w[3], -32768, 32767) : std::nullopt;
    if (!slot || !dx || !dy) return usage(std::string(cmd) + " SLOT DX DY (each -32768..32767)");
    return fromOutcome(rx.move(*slot, static_cast<int>(*dx), static_cast<int>(*dy)));
  }
  if (cmd == "wheel") {
    auto notches = args >= 2 ? inRange(w[2], -16, 16) : std::nullopt;
    // A third argument is allowed only when it is exactly "horizontal".
    const bool horizontal = args == 3 && w[3] == "horizontal";
    if (!slot || !notches || args > 3 || (args == 3 && !horizontal))
      return usage("wheel SLOT NOTCHES [horizontal] (NOTCHES -16..16)");
    return fromOutcome(rx.wheel(*slot, static_cast<int>(*notches), horizontal));
  }
  if (cmd == "crosstalk") {
    // COUNT defaults to 1, and 0 makes the crosstalk apply to every request until "crosstalk off".
    auto count = args == 2 ? inRange(w[2], 0, 1000000) : std::optional<long long>(1);
    if (!slot || args > 2 || !count) return usage("crosstalk SLOT [COUNT] | crosstalk off");
    // Other programs' traffic comes at once; the right reply 5 ms later.
    rx.addFault(
        SimFault::foreignTrafficFirst(std::chrono::milliseconds(5)).forDevice(*slot).times(static_cast<int>(*count)));
    return {true,
            "ok: crosstalk on slot " + std::to_string(*slot) + " for " +
                (*count == 0 ? std::string("every request") : std::to_string(*count) + " request(s)"),
            {}};
  }
  if (cmd == "state") {
    if (args != 1 || !slot) return usage("state SLOT");
    auto state = rx.deviceState(*slot);
    // A slot with no device gives the same error reply as the device commands above.
    if (!state) return fromOutcome(SimEventOutcome::noDevice);
    return {true, "ok: " + nlohmann::json(*state).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace), {}};
  }
  // Any command not matched above, including a known one given the wrong form of arguments, ends
  // here.
  return error("unknown command \"" + std::string(cmd) + "\" (try help)");
}

}  // namespace pelmarik

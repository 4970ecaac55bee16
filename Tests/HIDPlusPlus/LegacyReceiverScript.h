#pragma once
// A Unifying, Lightspeed or Nano receiver as the public dumps show it, answering HID++ 1.0
// register requests on a ScriptedHidTransport: its pages byte for byte, the connection
// replay, the pairing lock and unpairing. Paired devices do not answer pings (offline).

#include "HIDPlusPlus/BoltPairingTestSupport.h"
#include "HIDPlusPlus/ScriptedHidTransport.h"

#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace pelmarik::testing {

struct LegacyReceiverProfile {
  std::string name;
  int productID = 0;
  std::string reg00 = "00 09 00";
  std::string reg02;
  std::map<uint8_t, std::string> pages;        // B5 page -> bytes from the page byte on
  std::map<uint8_t, std::string> connections;  // device -> its 0x41 (whole report)
  bool unpairRefused = false;                  // Nano: error 03
  // What the lock does once open: "device" (a new device connects, then the lock closes
  // with no error), a close reason ("01", "03"), or "none" (it stays open).
  std::string lockOutcome = "device";
  uint8_t newDevice = 0;
  std::string newConnection;  // its 0x41
  std::map<uint8_t, std::string> newPages;
};

class LegacyReceiver {
 public:
  explicit LegacyReceiver(LegacyReceiverProfile profile) : profile(std::move(profile)) {}

  ScriptedHidTransport::Responder responder() {
    return [this](const Bytes& request, ScriptedHidTransport& d) { answer(request, d); };
  }

  bool hasPage(uint8_t page) {
    std::lock_guard lock(mutex);
    return profile.pages.count(page) != 0;
  }

 private:
  static std::string hex(uint8_t b) {
    static const char* digits = "0123456789ABCDEF";
    return {digits[b >> 4], digits[b & 0x0F]};
  }
  static void error(const Bytes& r, ScriptedHidTransport& d, const char* code) {
    d.inject(report("10 " + hex(r[1]) + " 8F " + hex(r[2]) + " " + hex(r[3]) + " " + code));
  }

  void answer(const Bytes& r, ScriptedHidTransport& d) {
    std::lock_guard lock(mutex);
    if (r[1] != 0xFF) return error(r, d, "09");  // a device that is not in range
    const uint8_t sub = r[2];
    const uint8_t reg = r[3];
    const std::string ack = "10 FF " + hex(sub) + " " + hex(reg);
    if (r[0] == 0x11) return error(r, d, "01");  // HID++ 2.0 at the receiver
    if (sub == 0x81 && reg == 0x00) return d.inject(report(ack + " " + profile.reg00));
    if (sub == 0x81 && reg == 0x02 && !profile.reg02.empty()) return d.inject(report(ack + " " + profile.reg02));
    if (sub == 0x80 && reg == 0x00) return d.inject(report(ack));
    if (sub == 0x80 && reg == 0x02 && r[4] == 0x02) {
      for (const auto& [device, connection] : profile.connections) d.inject(report(connection));
      return d.inject(report(ack));
    }
    if (sub == 0x83 && reg == 0xB5) {
      const auto page = profile.pages.find(r[4]);
      if (page == profile.pages.end()) return error(r, d, "03");
      return d.inject(report("11 FF 83 B5 " + page->second));
    }
    if (sub == 0x80 && reg == 0xB2) return lockRequest(r, d, ack);
    return error(r, d, "02");
  }

  void lockRequest(const Bytes& r, ScriptedHidTransport& d, const std::string& ack) {
    switch (r[4]) {
      case 0x01:
        // As captured: the lock notice comes before the reply.
        d.inject(report("10 FF 4A 01 00 00 00"));
        d.inject(report(ack));
        if (profile.lockOutcome == "device") {
          d.inject(report(profile.newConnection));
          for (const auto& [page, bytes] : profile.newPages) profile.pages[page] = bytes;
          profile.connections[profile.newDevice] = profile.newConnection;
          d.inject(report("10 FF 4A 00 00 00 00"));
        } else if (profile.lockOutcome != "none") {
          d.inject(report("10 FF 4A 00 " + profile.lockOutcome + " 00 00"));
        }
        return;
      case 0x02:
        d.inject(report(ack));
        return d.inject(report("10 FF 4A 00 00 00 00"));
      case 0x03: {
        const uint8_t n = r[5];
        if (profile.unpairRefused || !profile.pages.count(static_cast<uint8_t>(0x1F + n))) return error(r, d, "03");
        for (const uint8_t base : {0x1F, 0x2F, 0x3F}) profile.pages.erase(static_cast<uint8_t>(base + n));
        profile.connections.erase(n);
        d.inject(report(ack));
        return d.inject(report("10 " + hex(n) + " 40 00 00 00 00"));
      }
      default:
        return error(r, d, "03");
    }
  }

  std::mutex mutex;
  LegacyReceiverProfile profile;
};

// The receivers of the public dumps (the notes' raw answers).
inline LegacyReceiverProfile unifyingC52B() {
  LegacyReceiverProfile p;
  p.name = "Unifying C52B";
  p.productID = 0xC52B;
  p.reg02 = "00 02 00";
  p.pages = {
      {0x02, "02 12 10 00 32 88 02 04 01"},
      {0x03, "03 1E B6 92 A3 01 06 12"},
      {0x20, "20 11 08 10 25 04 00 02 0C"},
      {0x21, "21 12 14 20 11 04 00 01 0D 1A"},
      {0x30, "30 93 E8 52 7F 04 00 00 00 01"},
      {0x31, "31 81 11 19 51 1A 40 00 00 02"},
      {0x40, "40 04 4D 35 31 30"},
      {0x41, "41 04 4B 35 32 30 20 20 20 20 20 20 20 20 20 20"},
  };
  p.connections = {{1, "10 01 41 04 12 25 10"}, {2, "10 02 41 04 51 11 20"}};
  p.newDevice = 3;
  p.newConnection = "10 03 41 04 52 13 40";
  p.newPages = {{0x22, "22 5E 08 40 13 04 00 02 0C"}, {0x42, "42 04 4D 35 32 35"}};
  return p;
}

inline LegacyReceiverProfile lightspeedC53A() {
  LegacyReceiverProfile p;
  p.name = "Lightspeed C53A";
  p.productID = 0xC53A;
  p.reg02 = "00 02 00";
  p.pages = {
      {0x02, "02 40 02 00 12 88 08 0F"},       {0x03, "03 29 A2 9A 98 01 01 08"}, {0x20, "20 08 08 40 7F 0C 01 02 B1"},
      {0x30, "30 71 2A F8 7E 0E 00 20 00 01"}, {0x40, "40 04 47 35 30 32"},
  };
  // The mat's companion chip on 7 has no pages of its own.
  p.connections = {{1, "10 01 41 0C 32 7F 40"}, {7, "10 07 41 0C 12 5F 40"}};
  // The one slot is given to the new mouse.
  p.newDevice = 1;
  p.newConnection = "10 01 41 0C 32 79 40";
  p.newPages = {{0x20, "20 08 08 40 79 0C 01 02 B1"}, {0x40, "40 05 47 20 50 72 6F"}};
  return p;
}

inline LegacyReceiverProfile nanoC534() {
  LegacyReceiverProfile p;
  p.name = "Nano C534";
  p.productID = 0xC534;
  p.reg02 = "00 01 18";
  p.pages = {
      {0x02, "02 29 01 00 16 88 0C 0A"},       {0x11, "11 84 34 B6 11 14 02 00 09"},
      {0x21, "21 A4 08 40 54 0A 00 02"},       {0x30, "30 00 00 00 00 1A"},
      {0x31, "31 00 00 00 00 04 00 00 00 01"}, {0x41, "41 0E 57 69 72 65 6C 65 73 73 20 4D 6F 75 73 65"},
  };
  p.connections = {{1, "10 01 41 0A 11 75 40"}, {2, "10 02 41 0A 12 54 40"}};
  p.unpairRefused = true;
  return p;
}

}  // namespace pelmarik::testing

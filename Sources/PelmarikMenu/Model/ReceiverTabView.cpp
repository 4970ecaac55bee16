/*
 * Builds the receiver tab's presentation from the agent status. receiverKindOf resolves the kind
 * from the hardware info, and describeKind fills that kind's fixed texts. Only kinds whose lock
 * can open go on to derive the live lock state from boltPairing and the caller's clock. The result
 * is a plain value compared with ==, so the same status and time give the same view.
 */
#include "PelmarikMenu/Model/ReceiverTabView.h"

#include <algorithm>

#include <fmt/format.h>

#include "PelmarikMenu/Model/MenuPresentation.h"

namespace pelmarik {

ReceiverKind receiverKindOf(const MouseHardwareInfo& hardware) {
  // A missing kind reads as Bolt, but a kind string that does not parse reads as unknown, which
  // gets the generic texts.
  if (!hardware.receiverKind) return ReceiverKind::bolt;
  return fromRaw<ReceiverKind>(*hardware.receiverKind).value_or(ReceiverKind::unknown);
}

std::string receiverTabTitle(const MouseHardwareInfo& hardware) {
  const auto kind = receiverKindOf(hardware);
  // Only the tab title spells out "Nano receiver"; every other kind uses receiverKindTitle's
  // wording.
  if (kind == ReceiverKind::nano) return "Nano receiver";
  return receiverKindTitle(kind);
}

namespace {

// Fills only the fixed texts for view.kind; the flags and lock fields are set by receiverTabView.
// Nano and unknown leave pairButton empty and are the only kinds that set unpairNote.
void describeKind(ReceiverTabView& view) {
  using K = ReceiverKind;
  switch (view.kind) {
    case K::bolt:
      view.receiverTitle = "USB-C Logi Bolt Receiver";
      view.pairedTitle = "Paired Bolt Devices";
      view.emptyText = "No paired Bolt devices found (plug in USB-C Logi Bolt).";
      view.pairTitle = "Pair New Bolt Device";
      view.pairButton = "Scan (30s)";
      view.pairHint = "Hold the device's Easy-Switch button for 3s until its LED blinks fast, then click Scan.";
      return;
    case K::unifying:
    // Unifying and Lightspeed share one wording built from receiverKindTitle, giving for example
    // "<title> Receiver" and "Paired <title> Devices".
    case K::lightspeed: {
      const std::string title = receiverKindTitle(view.kind);
      view.receiverTitle = title + " Receiver";
      view.pairedTitle = "Paired " + title + " Devices";
      view.emptyText = "No devices are paired to this receiver.";
      view.pairTitle = "Pair New Device";
      view.pairButton = "Pair (30s)";
      view.pairHint = "Click Pair, then switch the new device off and on; the receiver accepts it for 30 s.";
      return;
    }
    case K::nano:
      view.receiverTitle = "Nano Receiver";
      view.pairedTitle = "Paired Device";
      view.emptyText = "No device is paired to this receiver.";
      view.unpairNote = "A Nano receiver cannot unpair its device.";
      view.pairTitle = "Pairing";
      view.pairHint = "A Nano receiver stays paired to the device it came with; it cannot pair another.";
      return;
    case K::unknown:
      view.receiverTitle = "USB Receiver";
      view.pairedTitle = "Paired Devices";
      view.emptyText = "No paired devices found on this receiver.";
      view.unpairNote = "pelmarik cannot unpair devices on this receiver.";
      view.pairTitle = "Pairing";
      view.pairHint = "pelmarik does not know how this receiver pairs devices.";
      return;
  }
}

}  // namespace

std::string receiverDeviceDetail(const BoltPairedDevice& device, ReceiverKind kind) {
  // Bolt keeps its own detail line; every other kind builds its line here.
  if (kind == ReceiverKind::bolt) return pairedDeviceDetail(device);
  std::string detail = fmt::format("{} \u2022 WPID 0x{:04X}", device.kind, device.wpid);
  if (!device.serial.empty()) detail += " \u2022 SN " + device.serial;
  // Only an explicit false adds "offline"; a device reported online gets nothing extra.
  if (device.online == false) detail += " \u2022 offline";
  return detail;
}

// The kind-dependent flags come from the ReceiverKind helpers. Lock fields are then derived only
// for kinds that pair through the lock. nowUnixMs is passed in, so the countdown depends on no
// clock but the caller's.
ReceiverTabView receiverTabView(const MouseAgentStatus& status, std::int64_t nowUnixMs) {
  using Phase = BoltPairingState::Phase;
  ReceiverTabView view;
  view.kind = receiverKindOf(status.hardware);
  view.boltFlow = view.kind == ReceiverKind::bolt;
  view.lockFlow = receiverKindCanOpenLock(view.kind);
  view.canUnpair = receiverKindCanUnpair(view.kind);
  describeKind(view);
  // Kinds without a lock flow stop here, with lockOpen false, no countdown and showMessage true.
  if (!view.lockFlow) return view;

  const auto& pairing = status.boltPairing;
  if (pairing.phase == Phase::pairing && pairing.lockClosesAtUnixMs) {
    view.lockOpen = true;
    // Clamped at zero, so a lock past its closing time shows "Closes in 0 s" and an empty bar. For
    // example, 27300 ms left gives (27300 + 999) / 1000 = 28, shown as "Closes in 28 s". With a 30
    // s timeout, lockLeft is 27300 / 30000 = 0.91.
    const std::int64_t leftMs = std::max<std::int64_t>(*pairing.lockClosesAtUnixMs - nowUnixMs, 0);
    // Rounded up: "Closes in 0 s" only once it has.
    view.countdown = fmt::format("Closes in {} s", (leftMs + 999) / 1000);
    // Without a reported timeout, totalMs is 0 and lockLeft stays 0 instead of dividing by zero.
    const std::int64_t totalMs = pairing.lockTimeoutSeconds.value_or(0) * 1000;
    view.lockLeft = totalMs > 0 ? std::clamp(static_cast<double>(leftMs) / static_cast<double>(totalMs), 0.0, 1.0) : 0;
  }
  const bool outcomeShown = pairing.phase == Phase::pairing || pairing.phase == Phase::succeeded;
  // The new device is listed while pairing and after success, and only when both its name and slot
  // are known. For example, "Keyboard K" in slot 2 gives "Keyboard K • slot 2" with the keyboard
  // symbol.
  if (outcomeShown && pairing.targetDeviceName && pairing.pairedSlot) {
    view.newDevice = fmt::format("{} \u2022 slot {}", *pairing.targetDeviceName, *pairing.pairedSlot);
    view.newDeviceSymbol = pairing.targetDeviceName->starts_with("Keyboard") ? "keyboard" : "computermouse";
  }
  // Once a device has come in, the step says it is finishing; before that, it asks for the
  // off-and-on the lock is waiting for.
  if (view.lockOpen)
    view.lockStep = view.newDevice ? "New device found \u2014 finishing\u2026" : "Switch your new device off and on";
  // The message line and the lock step exclude each other.
  view.showMessage = !view.lockOpen;
  return view;
}

}  // namespace pelmarik

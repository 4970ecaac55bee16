#!/usr/bin/env python3
"""Compares the agent's hardware snapshot with the virtual receiver's live device state.

    probe-fields.py STATUS_JSON DEVICE_STATE_JSON RECEIVER_PID

Exits 1 and names every field that is missing or disagrees with the device."""
import json
import sys

status = json.loads(sys.argv[1])
device = json.loads(sys.argv[2])
receiver_pid = int(sys.argv[3], 0)
h = status["hardware"]
problems = []


def expect(name, ok, got=None):
    if not ok:
        problems.append(f"{name}: got {h.get(name, got)!r}")


features = {int(f, 16) for f in device["features"]}
expect("connected", h["connected"] is True)
expect("vendorID", h["vendorID"] == 0x046D)
expect("productID", h["productID"] == receiver_pid)
expect("isBoltReceiver", h["isBoltReceiver"] is (receiver_pid == 0xC548))
expect("receiverName", h["receiverName"] not in ("", "Not connected"))
expect("deviceIndex", h["deviceIndex"] == device["slot"])
expect("deviceName", h["deviceName"] == device["name"])
expect("protocolVersion", h["protocolVersion"] == f'{device["protocolMajor"]}.{device["protocolMinor"]}')
# Only the features of the probe order are counted (at most 13).
expect("featureCount", 1 <= h["featureCount"] <= min(13, len(features)))
expect("batteryPercent", h.get("batteryPercent") == device["battery"]["percent"])
expect("chargingStatus", isinstance(h.get("chargingStatus"), str) and h["chargingStatus"] != "")
if 0x2201 in features:
    dpi = device["dpi"]
    expect("currentDPI", h.get("currentDPI") == dpi["current"])
    if "min" in dpi:
        expect("minDPI", h.get("minDPI") == dpi["min"])
        expect("maxDPI", h.get("maxDPI") == dpi["max"])
        expect("dpiStep", h.get("dpiStep") == dpi["step"])
if features & {0x2110, 0x2111}:
    wheel = device["wheel"]
    expect("wheelMode", h.get("wheelMode") in ("smartshift", "ratchet", "freespin"))
    if wheel["mode"] == "freespin":
        expect("wheelMode", h.get("wheelMode") == "freespin")
    expect("smartShiftThreshold", h.get("smartShiftThreshold") is not None)
    expect("supportsTunableTorque", h["supportsTunableTorque"] == bool(wheel["tunableTorque"]))
    if wheel["tunableTorque"]:
        expect("wheelTorque", h.get("wheelTorque") == wheel["torque"])
if 0x2121 in features:
    expect("hiResScroll", h.get("hiResScroll") is not None)
expect("supportsAdjustableReportRate", h["supportsAdjustableReportRate"] == (0x8060 in features))
if 0x1B04 in features:
    expect("supportsReprogControls", h["supportsReprogControls"] is True)
    expect("controls", len(h["controls"]) == len(device["controls"]))
if 0x0003 in features:
    expect("appFirmware", bool(h.get("appFirmware")))
if receiver_pid == 0xC548:
    expect("receiverFirmware", bool(h.get("receiverFirmware")))
    expect("receiverSerial", bool(h.get("receiverSerial")))
    expect("boltPairedDevices", any(d["slot"] == device["slot"] for d in h["boltPairedDevices"]))

if problems:
    print("probe fields wrong or missing:\n  " + "\n  ".join(problems))
    print("device state: " + json.dumps(device))
    sys.exit(1)
print(f"probe fields ok: {h['deviceName']} behind {h['receiverName']} (0x{h['productID']:04X}), "
      f"{h['featureCount']} features, DPI {h.get('currentDPI')}, wheel {h.get('wheelMode')}, "
      f"hi-res {h.get('hiResScroll')}, battery {h.get('batteryPercent')}%")

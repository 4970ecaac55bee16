# Compares the agent's hardware snapshot with the virtual receiver's live device state:
#
#   jq -n -r --argjson status STATUS_JSON --argjson device DEVICE_STATE_JSON \
#     --argjson pid RECEIVER_PID --arg name RECEIVER_NAME -f probe-fields.jq
#
# Prints one line per field that is missing or disagrees with the device; nothing when all
# agree. jq rather than python: under emulation a python start costs seconds.

def hex: ltrimstr("0x") | ascii_downcase | explode
  | reduce .[] as $c (0; . * 16 + (if $c >= 97 then $c - 87 else $c - 48 end));

$status.hardware as $h
| $device as $d
| ($d.features | map(hex)) as $features
| def has($id): any($features[]; . == $id);
  ($pid == 50504) as $bolt
| ($d.firmware | map(select(.type == 0)) | first // null) as $app
| [
    ["connected", $h.connected == true],
    ["vendorID", $h.vendorID == 1133],
    ["productID", $h.productID == $pid],
    ["isBoltReceiver", $h.isBoltReceiver == $bolt],
    # hidapi names a uhid device by the name it was created with.
    ["receiverName", $h.receiverName == $name],
    ["deviceIndex", $h.deviceIndex == $d.slot],
    ["deviceName", $h.deviceName == $d.name],
    ["protocolVersion", $h.protocolVersion == "\($d.protocolMajor).\($d.protocolMinor)"],
    # Only the features of the probe order are counted (at most 13).
    ["featureCount", $h.featureCount >= 1 and $h.featureCount <= ([13, ($features | length)] | min)],
    ["batteryPercent", $h.batteryPercent == $d.battery.percent],
    ["chargingStatus", if $d.battery.status == 0 then $h.chargingStatus == "discharging"
                       else ($h.chargingStatus | type) == "string" and $h.chargingStatus != "" end],
    (if has(8705) then  # 0x2201
      ["currentDPI", $h.currentDPI == $d.dpi.current],
      (if $d.dpi.min then
        ["minDPI", $h.minDPI == $d.dpi.min], ["maxDPI", $h.maxDPI == $d.dpi.max], ["dpiStep", $h.dpiStep == $d.dpi.step]
      else empty end)
    else ["currentDPI", $h.currentDPI == null] end),
    (if has(8464) or has(8465) then  # 0x2110, 0x2111
      # The device model knows free-spin and ratchet; SmartShift is ratchet with a threshold.
      ["wheelMode", if $d.wheel.mode == "freespin" then $h.wheelMode == "freespin"
                    else $h.wheelMode == "ratchet" or $h.wheelMode == "smartshift" end],
      ["smartShiftThreshold", $h.smartShiftThreshold == $d.wheel.autoDisengage],
      ["supportsTunableTorque", $h.supportsTunableTorque == $d.wheel.tunableTorque],
      (if $d.wheel.tunableTorque then ["wheelTorque", $h.wheelTorque == $d.wheel.torque] else empty end)
    else ["wheelMode", $h.wheelMode == null] end),
    (if has(8481) then ["hiResScroll", $h.hiResScroll == $d.hiResScroll] else empty end),  # 0x2121
    ["supportsAdjustableReportRate", $h.supportsAdjustableReportRate == has(32864)],  # 0x8060
    (if has(32864) then ["hardwareReportRateHz", $h.hardwareReportRateHz == (1000 / $d.reportRate.intervalMs)]
     elif $bolt then ["hardwareReportRateHz", $h.hardwareReportRateHz == 133]
     else empty end),
    (if has(6916) then  # 0x1B04
      ["supportsReprogControls", $h.supportsReprogControls == true],
      ["controls", ($h.controls | map(.cid)) == ($d.controls | map(.cid | hex))]
    else empty end),
    (if has(3) and $app then ["appFirmware", (($h.appFirmware // "") | startswith($app.prefix))] else empty end),
    (if $bolt then
      ["receiverFirmware", ($h.receiverFirmware // "") != ""],
      ["receiverSerial", ($h.receiverSerial // "") != ""],
      ["boltPairedDevices", any($h.boltPairedDevices[];
          .slot == $d.slot and .name == $d.name and .serial == $d.serial and .isActiveSlot == true)]
    else empty end)
  ]
| map(select(.[1] | not) | .[0]) | unique
| .[] | "\(.): got \($h[.] | tojson)"

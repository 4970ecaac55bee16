#!/usr/bin/env bash
# Renders every popover picture from the fixture statuses and checks that each PNG was
# written and is not blank. OUT keeps them for looking at (default: a scratch folder).
set -euo pipefail
app=$1 check=$2 fixtures=$3 out=${4:-$(mktemp -d)}
rm -f "$out"/*.png
shoot() { "$app" --screenshot "$out" --status "$fixtures/$1.json" "${@:2}" >/dev/null; }
shoot connected                                     # every tab
shoot no-permission --tab Mouse --doctor "$fixtures/doctor-no-input-access.json" &&
  mv "$out/no-permission-mouse.png" "$out/no-permission-doctor-mouse.png"  # the banner with the doctor's remedies
shoot no-permission --tab Mouse                     # the permission banner
shoot default-mode                                  # the system-default card
for phase in scanning passkey-keyboard passkey-mouse succeeded failed; do
  shoot bolt-$phase --tab "Logi Bolt"
done
shoot no-device --tab Mouse --tab "Logi Bolt"
# Receivers that pair through their lock, and one that cannot pair: the tab takes the kind's title.
for state in idle lock-open device-found paired timeout; do
  shoot unifying-$state --tab Unifying
done
shoot lightspeed-lock-open --tab Lightspeed
shoot lightspeed-full --tab Lightspeed
shoot nano --tab "Nano receiver"
shoot sleeping --tab Mouse
shoot no-top-button --tab Mouse --tab Buttons            # a slot the mouse lacks, fixed torque
shoot gaming-mouse --tab Mouse                      # level-only battery, no wheel, rates, unsupported DPI
shoot connected --tab "Logi Bolt" --confirm-unpair 2 && mv "$out/connected-logibolt.png" "$out/unpair-armed-logibolt.png"
shoot connected --tab "Logi Bolt"
shoot per-application --tab "Scroll & Aim" --application-target && mv "$out/per-application-scrollaim.png" "$out/per-application-own-scrollaim.png"
shoot per-application --tab "Scroll & Aim"                 # the selector, all applications chosen
expected=(connected-mouse connected-scrollaim connected-buttons connected-logibolt no-permission-mouse default-mode
  bolt-scanning-logibolt bolt-passkey-keyboard-logibolt bolt-passkey-mouse-logibolt bolt-succeeded-logibolt
  bolt-failed-logibolt no-device-mouse no-device-logibolt sleeping-mouse unpair-armed-logibolt
  no-top-button-mouse no-top-button-buttons no-permission-doctor-mouse per-application-scrollaim
  per-application-own-scrollaim gaming-mouse-mouse unifying-idle-unifying unifying-lock-open-unifying unifying-device-found-unifying
  unifying-paired-unifying unifying-timeout-unifying lightspeed-lock-open-lightspeed lightspeed-full-lightspeed
  nano-nanoreceiver)
files=()
for name in "${expected[@]}"; do files+=("$out/$name.png"); done
"$check" "${files[@]}"
echo "${#files[@]} pictures in $out"

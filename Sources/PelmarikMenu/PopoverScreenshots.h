#pragma once
// `pelmarik --screenshot DIR [--status FILE.json] [--tab NAME]...`: renders the popover
// offscreen for a given status, one PNG per tab, so the screens can be looked at and
// checked without a display.

#include <optional>
#include <string>
#include <vector>

#include "PelmarikCore/Support/PlatformTexts.h"

namespace pelmarik {

struct ScreenshotRequest {
  std::string directory;
  std::optional<std::string> statusFile;  // absent: the placeholder shown before the first status
  std::vector<std::string> tabs;          // tab raw values; empty: every tab
  std::optional<long long> confirmUnpairSlot;
  std::optional<std::string> doctorFile;  // `pelmarikctl doctor --json` output for the no-permission screen
  // The Scroll & Aim tab edits the application in focus instead of all applications.
  bool applicationTarget = false;
  PlatformTexts::DesktopWording wording = PlatformTexts::DesktopWording::other;  // the session's
};

// Returns the process exit code; prints each written file on stdout.
int renderScreenshots(const ScreenshotRequest& request);

}  // namespace pelmarik

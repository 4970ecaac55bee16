/*
 * Renders the popover to PNG files without a live agent. A status is read from JSON, or a
 * placeholder is used, and an engine that drops commands serves it through the same MenuViewModel,
 * MenuBridge and popover view the tray app uses. The bridge's clock is pinned to the status
 * timestamp, and an optional doctor JSON replaces the bridge's findings. Each requested tab is
 * then selected, grabbed and saved, and its path is printed.
 */
#include "PelmarikMenu/PopoverScreenshots.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QQuickItem>
#include <QQuickView>

#include <chrono>
#include <fstream>
#include <iostream>

#include <nlohmann/json.hpp>

#include "PelmarikMenu/MenuBridge.h"
#include "PelmarikMenu/Model/ReceiverTabView.h"
#include "PelmarikMenu/QtMenuScheduler.h"
#include "PelmarikMenu/TrayShell.h"

namespace pelmarik {

namespace {

// Serves one fixed status and drops commands: the screens are drawn as they would be
// for that status.
class FixedStatusEngine final : public EngineFacade {
 public:
  // Holds its own status; currentStatus returns that same value on every call, start, enqueue and
  // stop do nothing, and it never reports being attached.
  explicit FixedStatusEngine(MouseAgentStatus status) : status(std::move(status)) {}
  void start(std::function<void()>) override {}
  void enqueue(const AgentCommand&) override {}
  MouseAgentStatus currentStatus() override { return status; }
  bool stop(std::chrono::milliseconds) override { return true; }
  bool isAttached() const override { return false; }

 private:
  MouseAgentStatus status;
};

// An unopenable file, and JSON that fails to parse or convert to a MouseAgentStatus, both put the
// reason in error and return nothing.
std::optional<MouseAgentStatus> readStatus(const std::string& path, std::string& error) {
  std::ifstream in(path);
  if (!in) {
    error = "cannot read " + path;
    return std::nullopt;
  }
  try {
    return nlohmann::json::parse(in).get<MouseAgentStatus>();
  } catch (const std::exception& e) {
    error = path + ": " + e.what();
    return std::nullopt;
  }
}

// Output names come from the status file's name minus its last suffix, so "pairing.lock.json"
// gives "pairing.lock". Without a status file the name is "placeholder".
std::string fileStem(const std::optional<std::string>& path) {
  return path ? QFileInfo(QString::fromStdString(*path)).completeBaseName().toStdString() : "placeholder";
}

// Keeps only letters and digits, lowercased: "Scroll & Aim" gives "scrollaim" and "Logi Bolt"
// gives "logibolt".
std::string tabFileName(const std::string& tab) {
  std::string name;
  for (const char c : tab)
    if (std::isalnum(static_cast<unsigned char>(c))) name += static_cast<char>(std::tolower(c));
  return name;
}

}  // namespace

// Exit codes are 2 for an unreadable status, a bad doctor file or an unknown tab name, and 1 for a
// QML load or image write failure.
int renderScreenshots(const ScreenshotRequest& request) {
  MouseAgentStatus status;
  if (request.statusFile) {
    std::string error;
    auto read = readStatus(*request.statusFile, error);
    if (!read) {
      std::cerr << "pelmarik: " << error << "\n";
      return 2;
    }
    status = *read;
  } else {
    // The placeholder status differs from a default-constructed one only in this flag.
    status.reverseScrollActive = true;
  }
  std::vector<std::string> tabs = request.tabs;
  // No tabs asked for means all four, by their raw values.
  if (tabs.empty())
    for (const auto tab : allPopoverTabs) tabs.emplace_back(rawValue(tab));
  // Outside custom mode there are no tabs: one picture.
  if (status.controlMode != ControlMode::custom) tabs.resize(1);

  // A directory that cannot be made shows up later as a failed save.
  QDir().mkpath(QString::fromStdString(request.directory));
  auto scheduler = std::make_shared<QtMenuScheduler>();
  auto model = MenuViewModel::create(std::make_shared<FixedStatusEngine>(status), scheduler, status.settings);
  model->desktopWording = request.wording;
  MenuBridge bridge(model, false);
  // The countdown of a pairing lock as it stood when the status was taken.
  const auto taken = std::chrono::duration_cast<std::chrono::milliseconds>(status.timestamp.time_since_epoch()).count();
  // For example, a status taken 20 s before its lock closes shows "Closes in 20 s" on every run,
  // however old the file is.
  bridge.nowUnixMs = [taken] { return static_cast<std::int64_t>(taken); };
  bridge.rebuild();
  if (request.doctorFile) {
    std::ifstream in(*request.doctorFile);
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    auto findings = doctorFindingsFromJSON(text);
    if (!findings) {
      std::cerr << "pelmarik: " << *request.doctorFile << " is not the output of pelmarikctl doctor --json\n";
      return 2;
    }
    // The findings are copied into the lambda and the bridge is rebuilt again so its view carries
    // them.
    bridge.doctor = [findings = *findings] { return findings; };
    bridge.rebuild();
  }
  auto view = makePopoverView(bridge);
  // A QML load failure prints each error and stops before any file is written.
  if (view->status() != QQuickView::Ready) {
    for (const auto& e : view->errors()) std::cerr << e.toString().toStdString() << "\n";
    return 1;
  }
  // The same width TrayShell gives the popover, so the pictures match the tray popover.
  view->setWidth(416);
  view->show();
  model->popoverDidOpen();
  model->refreshPopoverNow();  // a second value so the sparkline shows
  // Before any tab body exists, so its switches are made in place rather than animated there.
  if (request.applicationTarget) model->selectScrollTarget(true);
  int written = 0;
  for (const auto& tab : tabs) {
    // The receiver tab also answers to the title it shows for the receiver at hand.
    const auto parsed = tab == receiverTabTitle(status.hardware) ? PopoverTab::bolt : fromRaw<PopoverTab>(tab);
    if (!parsed) {
      std::cerr << "pelmarik: no tab named " << tab << "\n";
      return 2;
    }
    model->selectTab(*parsed);
    // Armed again after each tab switch.
    if (request.confirmUnpairSlot) model->armUnpair(*request.confirmUnpairSlot);
    // Lets the events queued by the selection and the arming run before the window is grabbed.
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    const QImage image = view->grabWindow();
    // Only custom mode names files per tab: status "bolt.json" with tab "Buttons" gives
    // DIR/bolt-buttons.png, and other modes write DIR/bolt.png.
    const std::string suffix = status.controlMode == ControlMode::custom ? "-" + tabFileName(tab) : "";
    const std::string path = request.directory + "/" + fileStem(request.statusFile) + suffix + ".png";
    // A failure stops the run with 1; files already written stay, and their paths were already
    // printed.
    if (image.isNull() || !image.save(QString::fromStdString(path))) {
      std::cerr << "pelmarik: could not write " << path << "\n";
      return 1;
    }
    std::cout << path << "\n";
    ++written;
  }
  model->shutdown();
  return written ? 0 : 1;
}

}  // namespace pelmarik

/*
 * Implements `receiver list` and `receiver use`. Both first ask the agent socket for its status,
 * to learn which settings file is live and whether an agent answers. The list side turns
 * HidapiTransport::enumerate() into text and stars the interface that chooseReceiverInterface
 * picks for the saved choice. The use side checks the choice, saves it into the settings file and
 * asks an answering agent to reload it.
 */
#include "PelmarikCtl/CtlReceivers.h"

#include <fmt/format.h>

#include <vector>

#include "PelmarikCore/DaemonIPC/AgentSocketClient.h"
#include "PelmarikCore/HIDPlusPlus/HIDPP.h"
#include "PelmarikCore/HIDPlusPlus/ReceiverKind.h"
#include "PelmarikCore/Settings/SettingsStore.h"
#include "PelmarikCtl/CtlApp.h"

namespace pelmarik {

namespace {

// An interface counts as a receiver only when it has both the Logitech vendor ID and the vendor
// usage page.
bool isReceiver(const HidInterfaceCandidate& ids) {
  return ids.vendorID == HIDPP::logitechVendorID && ids.usagePage == kVendorUsagePage;
}

// Builds the parallel ID and path lists the chooser takes, so index k in its answer is
// interfaces[k]. That interface need not pass isReceiver.
std::optional<std::size_t> chosenIndex(std::span<const HidapiTransport::Interface> interfaces,
                                       std::string_view choice) {
  std::vector<HidInterfaceCandidate> candidates;
  std::vector<std::string> paths;
  for (const auto& i : interfaces) {
    candidates.push_back(i.ids);
    paths.push_back(i.path);
  }
  return chooseReceiverInterface(candidates, paths, choice);
}

// The choice names a receiver plugged in now.
bool choicePresent(std::span<const HidapiTransport::Interface> interfaces, std::string_view choice) {
  // An unparsable choice is never present. A parsed product ID is matched against each receiver's
  // ID; otherwise the parsed path is matched against each receiver's node path.
  const auto wanted = parseReceiverChoice(choice);
  if (!wanted) return false;
  for (const auto& i : interfaces)
    if (isReceiver(i.ids) && (wanted->productID ? i.ids.productID == *wanted->productID : i.path == wanted->path))
      return true;
  return false;
}

// Sends a default AgentCommand. Any answer sets running, even one without a status, but only a
// status carries the path. With no answer the result is nullopt, which the callers treat as the
// default file.
std::optional<std::string> agentConfigPath(const CtlReceiverOptions& options, bool& running) {
  const auto response = AgentSocketClient::send(AgentCommand{}, options.socketPath, options.timeoutSeconds);
  running = response.has_value();
  if (response && response->status) return response->status->configPath;
  return std::nullopt;
}

}  // namespace

// The star compares the chooser's index over all interfaces, so it shows only when the chosen one
// is also a receiver.
std::string receiverListText(std::span<const HidapiTransport::Interface> interfaces, std::string_view choice) {
  const auto chosen = chosenIndex(interfaces, choice);
  std::string text;
  for (std::size_t i = 0; i < interfaces.size(); ++i) {
    const auto& iface = interfaces[i];
    if (!isReceiver(iface.ids)) continue;
    const auto kind = receiverKindForProductID(iface.ids.productID);
    text += fmt::format("{} {:04X}  {:<10}  {}  {}\n", chosen == i ? '*' : ' ', iface.ids.productID,
                        receiverKindTitle(kind), iface.path, iface.productName);
  }
  if (text.empty()) {
    text = "no Logitech receiver is plugged in\n";
    // With no receiver lines, a chosen index can only be a non-receiver interface.
    if (chosen) text += fmt::format("the agent opens the Bluetooth mouse at {}\n", interfaces[*chosen].path);
  } else {
    text += "* the one the agent opens\n";
  }
  if (choice.empty()) {
    text += "chosen: none (Logi Bolt first); choose another with: pelmarikctl receiver use PRODUCTID|PATH\n";
  } else {
    text += fmt::format("chosen: {}{}; forget it with: pelmarikctl receiver use auto\n", choice,
                        choicePresent(interfaces, choice) ? "" : " (not plugged in: Logi Bolt first)");
  }
  return text;
}

int runReceiverList(const CtlReceiverOptions& options, std::ostream& out, std::ostream& err) {
  // The running agent's own settings file, else the default one.
  bool running = false;
  // A rejected settings file is reported, but the list still prints with the settings
  // loadOrDefault returned, and the exit stays OK.
  const auto loaded = SettingsStore::loadOrDefault(agentConfigPath(options, running));
  if (loaded.rejected) err << "pelmarikctl: " << loaded.rejected->description() << "\n";
  out << receiverListText(HidapiTransport::enumerate(), loaded.settings.receiver.value_or(""));
  return ctlExitOK;
}

int runReceiverUse(const CtlReceiverOptions& options, std::ostream& out, std::ostream& err) {
  // "auto" is tested before parsing, so it clears the choice rather than failing validation.
  const bool forget = options.choice == "auto";
  if (!forget && !parseReceiverChoice(options.choice)) {
    err << "pelmarikctl: receiver use: '" << options.choice
        << "' is neither a receiver's product ID (e.g. C52B, as 'pelmarikctl receiver list' shows it) nor a node "
           "path (e.g. /dev/hidraw3); 'auto' forgets the choice\n";
    return ctlExitUsage;
  }
  bool running = false;
  const std::optional<std::string> configPath = agentConfigPath(options, running);
  // Uses load rather than loadOrDefault: a file that fails to load refuses the change instead of
  // being replaced.
  auto loaded = SettingsStore::load(configPath);
  if (!loaded.ok()) {
    // Saving over it would lose what the user wrote there.
    err << "pelmarikctl: " << loaded.error->description() << "; mend it before choosing a receiver\n";
    return ctlExitRefused;
  }
  MouseSettings settings = loaded.loaded.settings;
  if (forget) {
    settings.receiver.reset();
  } else {
    settings.receiver = options.choice;
  }
  if (const auto failure = SettingsStore::save(settings, configPath)) {
    err << "pelmarikctl: cannot save the choice: " << *failure << "\n";
    return ctlExitRefused;
  }
  out << (forget ? std::string("forgot the receiver choice (Logi Bolt first)") : "chose receiver " + options.choice)
      << " in " << configPath.value_or(SettingsStore::defaultPath()) << "\n";
  if (!forget && !choicePresent(HidapiTransport::enumerate(), options.choice))
    out << "it is not plugged in now; until it is, the usual order holds (Logi Bolt first)\n";
  if (running) {
    // The agent saves its settings whole: it has to hold the choice too, or its next save drops it.
    AgentCommand reload;
    reload.action = AgentCommand::Action::reloadConfig;
    // The file is already saved at this point; only the agent's copy is stale.
    if (!AgentSocketClient::send(reload, options.socketPath, options.timeoutSeconds)) {
      err << "pelmarikctl: the agent did not answer the reload; restart it to keep the choice\n";
      return ctlExitNotRunning;
    }
    out << "the agent opens it the next time it opens a receiver: systemctl --user restart pelmarik-agent\n";
  }
  return ctlExitOK;
}

}  // namespace pelmarik

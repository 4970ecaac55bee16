/*
 * Splits Hyprland's event stream into lines that may arrive across several feed() calls, keeping
 * the partial line between calls. It takes the window class from each activewindow line. Two
 * helpers parse the request socket's answer and find the sockets folder.
 */
#include "PelmarikDesktop/Backends/HyprlandEventDecoder.h"

#include <filesystem>
#include <nlohmann/json.hpp>

namespace pelmarik {

namespace {

constexpr std::string_view kActiveWindow = "activewindow>>";

}  // namespace

bool HyprlandEventDecoder::feed(std::string_view bytes, std::vector<std::string>& ids) {
  while (!bytes.empty()) {
    const auto end = bytes.find('\n');
    const auto piece = bytes.substr(0, end);
    if (!skipping) {
      // Example: a 70000-byte title pushes the line past maxLine, so it is dropped and the rest up
      // to its newline is skipped, and no id comes from it.
      if (line.size() + piece.size() > maxLine) {
        skipping = true;
        line.clear();
      } else {
        line.append(piece);
      }
    }
    // No newline yet: the piece stays in line for the next feed().
    if (end == std::string_view::npos) break;
    bytes.remove_prefix(end + 1);
    if (!skipping && std::string_view(line).substr(0, kActiveWindow.size()) == kActiveWindow) {
      const auto data = std::string_view(line).substr(kActiveWindow.size());
      // Only the text before the first comma is kept: "activewindow>>kitty,~" gives "kitty", and
      // "activewindow>>," gives "".
      ids.emplace_back(data.substr(0, data.find(',')));
    }
    line.clear();
    skipping = false;
  }
  return true;
}

std::string hyprlandActiveWindowClass(std::string_view reply) {
  // Parses without exceptions; malformed input becomes a discarded value, which is not an object,
  // so the result is "".
  const auto json = nlohmann::json::parse(reply, nullptr, false);
  if (!json.is_object()) return "";
  const auto windowClass = json.find("class");
  return windowClass != json.end() && windowClass->is_string() ? windowClass->get<std::string>() : "";
}

std::optional<std::string> hyprlandSocketFolder(const std::string& runtimeDir, const std::string& signature) {
  // The signature is a path component: one that climbs out is no signature.
  if (signature.empty() || signature.find('/') != std::string::npos || signature == "." || signature == "..")
    return std::nullopt;
  std::vector<std::string> candidates;
  if (!runtimeDir.empty()) candidates.push_back(runtimeDir + "/hypr/" + signature);
  candidates.push_back("/tmp/hypr/" + signature);
  for (const auto& folder : candidates) {
    std::error_code error;
    // The error_code overload makes an unreadable folder count as absent instead of throwing.
    if (std::filesystem::exists(folder + "/.socket2.sock", error)) return folder;
  }
  return std::nullopt;
}

}  // namespace pelmarik

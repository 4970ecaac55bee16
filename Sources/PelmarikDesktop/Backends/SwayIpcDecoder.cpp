/*
 * Decodes sway's i3-compatible IPC stream into focused application ids. greeting subscribes to
 * window and workspace events and asks for the tree once, for the focus at connection time. feed
 * splits the buffered bytes into framed messages, each a magic string, a 32-bit length and a
 * 32-bit type in host byte order. decode turns each relevant message into zero or one ids, where
 * an empty id means no application has the focus, and buffer keeps an incomplete message across
 * calls.
 */
#include "PelmarikDesktop/Backends/SwayIpcDecoder.h"

#include <cstring>
#include <nlohmann/json.hpp>

namespace pelmarik {

namespace {

constexpr std::string_view kMagic = "i3-ipc";
// 6 magic bytes plus 4 of length and 4 of type: 14.
constexpr std::size_t kHeader = kMagic.size() + 8;

// A non-empty app_id wins, then window_properties.class, then an empty string.
std::string applicationOf(const nlohmann::json& container) {
  if (const auto appID = container.find("app_id"); appID != container.end() && appID->is_string())
    if (!appID->get_ref<const std::string&>().empty()) return appID->get<std::string>();
  if (const auto properties = container.find("window_properties");
      properties != container.end() && properties->is_object())
    if (const auto windowClass = properties->find("class");
        windowClass != properties->end() && windowClass->is_string())
      return windowClass->get<std::string>();
  return "";
}

bool isFocused(const nlohmann::json& node) {
  const auto focused = node.find("focused");
  return focused != node.end() && focused->is_boolean() && focused->get<bool>();
}

// sway nests outputs, workspaces and split containers a few levels deep.
constexpr int kMaxTreeDepth = 256;

// The focused node's application; nullopt when no node of the tree has the
// focus.
std::optional<std::string> focusedIn(const nlohmann::json& node, int depth = 0) {
  // Depth is capped so a deeply nested tree cannot recurse without bound. Tiled nodes are searched
  // before floating ones, and the first focused node ends the search even when its application is
  // empty.
  if (!node.is_object() || depth > kMaxTreeDepth) return std::nullopt;
  if (isFocused(node)) return applicationOf(node);
  for (const char* children : {"nodes", "floating_nodes"}) {
    const auto list = node.find(children);
    if (list == node.end() || !list->is_array()) continue;
    for (const auto& child : *list)
      if (auto found = focusedIn(child, depth + 1)) return found;
  }
  return std::nullopt;
}

}  // namespace

std::string SwayIpcDecoder::message(std::uint32_t type, const std::string& payload) {
  std::string bytes(kMagic);
  const auto length = static_cast<std::uint32_t>(payload.size());
  // Raw bytes of the integers, in the host's byte order, which is how the i3 IPC framing carries
  // them.
  bytes.append(reinterpret_cast<const char*>(&length), 4);
  bytes.append(reinterpret_cast<const char*>(&type), 4);
  return bytes + payload;
}

std::string SwayIpcDecoder::greeting() const {
  return message(subscribe, R"(["window","workspace"])") + message(getTree, "");
}

bool SwayIpcDecoder::feed(std::string_view bytes, std::vector<std::string>& ids) {
  buffer.append(bytes);
  std::size_t used = 0;
  // Example: a 14-byte header plus 10 bytes of payload, then 5 more bytes. The first message is
  // decoded and used becomes 24; the 5 left are too few for a header and are kept after the erase.
  while (buffer.size() - used >= kHeader) {
    const char* header = buffer.data() + used;
    if (std::string_view(header, kMagic.size()) != kMagic) return false;
    std::uint32_t length = 0, type = 0;
    std::memcpy(&length, header + kMagic.size(), 4);
    std::memcpy(&type, header + kMagic.size() + 4, 4);
    // Checked before waiting for the payload, so an oversized length fails at once instead of
    // growing buffer.
    if (length > maxPayload) return false;
    if (buffer.size() - used - kHeader < length) break;
    decode(type, std::string_view(header + kHeader, length), ids);
    used += kHeader + length;
  }
  buffer.erase(0, used);
  return true;
}

void SwayIpcDecoder::decode(std::uint32_t type, std::string_view payload, std::vector<std::string>& ids) const {
  if (type != getTree && type != windowEvent && type != workspaceEvent) return;
  // Parsing without exceptions yields a discarded value on bad JSON, which is not an object and is
  // ignored.
  const auto json = nlohmann::json::parse(payload, nullptr, false);
  if (!json.is_object()) return;
  if (type == getTree) {
    ids.push_back(focusedIn(json).value_or(""));
    return;
  }
  // Events without a string change get an empty one and match neither case below.
  const auto change = json.value("change", std::string());
  if (type == windowEvent) {
    const auto container = json.find("container");
    if (container == json.end() || !container->is_object()) return;
    if (change == "focus") ids.push_back(applicationOf(*container));
    // The last window of a workspace closed: the workspace has the focus now.
    if (change == "close" && isFocused(*container)) ids.push_back("");
    return;
  }
  // A workspace that takes the focus itself is empty; one with windows gives
  // it to a window, which sends its own event.
  const auto current = json.find("current");
  if (change == "focus" && current != json.end() && current->is_object() && isFocused(*current)) ids.push_back("");
}

}  // namespace pelmarik

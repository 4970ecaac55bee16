// Whatever bytes a socket peer sends, decoding either fails cleanly or yields a command
// that encodes and decodes back to itself.

#include "PelmarikCore/DaemonIPC/AgentJSON.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace pelmarik;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::optional<AgentCommand> command = AgentJSON::decode<AgentCommand>(text);
  if (!command) {
    return 0;
  }
  std::optional<AgentCommand> again = AgentJSON::decode<AgentCommand>(AgentJSON::encode(*command));
  if (!again || !(*again == *command)) {
    std::abort();
  }
  return 0;
}
